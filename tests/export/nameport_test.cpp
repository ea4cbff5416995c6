// Names carried over from a program's unstripped build to its stripped one,
// end to end: the named copy as nm, gdb and the loader see it, and the
// inputs that get no named copy or cannot be written.
#include "exportedprogram.h"

#include <algorithm>
#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = boost::filesystem;

namespace {

// Runs velmora on a program that still has its symbols and on one that lacks them, then reads the
// results back with nm, gdb and by running the copy. The fixture compiles this source, strips a
// second copy and prepares the output folder before each test, so a test body only picks inputs
// and options. Symbol maps taken from the unstripped build serve as the truth against which the
// named copy is compared by address and size. The later tests cover the reverse and batch modes,
// secondaries that get scripts but no copy, an output that cannot be written, refused options and
// a 32-bit program.
const char* const SOURCE =
    "#include <stdio.h>\n"
    "#include <stdlib.h>\n"
    "__attribute__((noinline)) int sum_to(int n) {\n"
    "    int s = 0;\n"
    "    for (int i = 0; i < n; ++i) s += (i * i) ^ i;\n"
    "    return s;\n"
    "}\n"
    "__attribute__((noinline)) static int collatz(long n) {\n"
    "    int steps = 0;\n"
    "    while (n != 1) { n = (n % 2) ? 3 * n + 1 : n / 2; ++steps; }\n"
    "    return steps;\n"
    "}\n"
    "__attribute__((noinline)) const char *classify(int v) {\n"
    "    return v < 10 ? \"small\" : v < 100 ? \"medium\" : \"large\";\n"
    "}\n"
    "int main(int argc, char **argv) {\n"
    "    int n = argc > 1 ? atoi(argv[1]) : 27;\n"
    "    printf(\"%d %d %s\\n\", sum_to(n), collatz(n), classify(collatz(n)));\n"
    "    return 0;\n"
    "}\n";

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Function symbols as `nm -S --defined-only` lists them: name -> (address,
// size); symbols without a size are left out.
std::map<std::string, std::pair<uint64_t, uint64_t>> functionSymbols(const std::string& path) {
    // A failing nm is recorded without stopping the helper, which then returns whatever could be
    // parsed, possibly an empty map; a caller's at() throws on a name that is not there.
    const CRunResult nm = runProgram({programPath("nm"), "-S", "--defined-only", path});
    EXPECT_EQ(nm.m_ExitCode, 0) << nm.m_Stderr;
    std::map<std::string, std::pair<uint64_t, uint64_t>> symbols;
    std::istringstream lines(nm.m_Stdout);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string address;
        std::string size;
        std::string type;
        std::string name;
        // A line such as "0000000000001189 0000000000000026 T main" fills all four fields and is
        // stored as main -> (0x1189, 0x26). Without a size, "T" lands in size and the name in
        // type, so the fourth read fails and the line is dropped. Lower-case t has to be accepted
        // because collatz is static and therefore a local symbol.
        if ((fields >> address >> size >> type >> name) && (type == "T" || type == "t")) {
            symbols[name] = {std::stoull(address, nullptr, 16), std::stoull(size, nullptr, 16)};
        }
    }
    return symbols;
}

// A built program, its stripped copy and a configuration, in a directory
// of their own, and velmora run there with its own export cache.
class CNamePortFixture : public ::testing::Test {
protected:
    // A failed ASSERT in here keeps the test body from running, so the tests can rely on prog,
    // prog.debug, Corvane.xml and out being there.
    void SetUp() override {
        writeTextFile(m_Dir.file("prog.c"), SOURCE);
        ASSERT_EQ(compileProgram("gcc", {"-O2"}, m_Dir.file("prog.c"), m_Dir.file("prog.debug")),
                  "");
        // With -o the input stays untouched, which leaves both builds side by side. Stripping
        // drops symbols but moves no code, so an address from prog.debug is also valid in prog.
        const CRunResult strip =
            runProgram({programPath("strip"), "-o", m_Dir.file("prog"), m_Dir.file("prog.debug")});
        ASSERT_EQ(strip.m_ExitCode, 0) << strip.m_Stderr;
        fs::copy_file(std::string(VELMORA_SOURCE_DIR) + "/config/Corvane.xml",
                      m_Dir.file("Corvane.xml"));
        fs::create_directories(m_Dir.file("out"));
    }

    CRunResult velmora(std::vector<std::string> arguments) const {
        // The program and its configuration go in front of the caller's options. The vector is
        // taken by value, so the insertion does not show in the caller.
        arguments.insert(arguments.begin(), {VELMORA_BINARY, "-c", m_Dir.file("Corvane.xml")});
        return runProgram(arguments, {{"XDG_CACHE_HOME", m_Dir.file("cache")}}, m_Dir.path());
    }

    // GoogleTest constructs a new fixture for each test, so files one test leaves in out are not
    // seen by another.
    CTempDir m_Dir;
};

} // namespace

TEST_F(CNamePortFixture, TheNamedCopyShowsThePortedNamesAndRunsAsTheOriginal) {
    const CRunResult run = velmora({"-i", m_Dir.file("prog.debug"), "-j", m_Dir.file("prog"), "-o",
                                    m_Dir.file("out"), "--port-names"});
    ASSERT_EQ(run.m_ExitCode, 0) << run.m_Stderr;
    // The named copy is called after the program that receives the names, while the scripts below
    // carry both names of the pair, primary first.
    const std::string named = m_Dir.file("out/prog.named");
    ASSERT_TRUE(fs::is_regular_file(named));
    for (const std::string file : {"prog.debug vs prog.names.json", "prog.debug vs prog.ghidra.txt",
                                   "prog.debug vs prog.idc", "prog.debug vs prog.r2"}) {
        EXPECT_TRUE(fs::is_regular_file(m_Dir.file("out/" + file))) << file;
    }

    const auto truth = functionSymbols(m_Dir.file("prog.debug"));
    const auto ported = functionSymbols(named);
    for (const std::string name : {"main", "sum_to", "collatz", "classify"}) {
        // The counts are asserted first so that a missing name is reported by name; at() would
        // otherwise end the test with a bare out_of_range exception.
        ASSERT_EQ(truth.count(name), 1u) << name;
        ASSERT_EQ(ported.count(name), 1u) << name;
        EXPECT_EQ(ported.at(name), truth.at(name)) << name;
    }
    // This is the opposite direction of the loop above: the copy may lack some names of the
    // unstripped build but must not contain a function name that is unknown there.
    for (const auto& [name, place] : ported) {
        EXPECT_EQ(truth.count(name), 1u) << name << " was not in the unstripped build";
    }

    std::ostringstream inside;
    // The address lies four bytes past the start, so gdb has to resolve a place inside the
    // function and not just an exact symbol value. With collatz at 0x11a0 the command would be
    // "info symbol 0x11a4".
    inside << "info symbol 0x" << std::hex << truth.at("collatz").first + 4;
    const CRunResult gdb = runProgram({programPath("gdb"), "-batch", "-ex", inside.str(), named});
    EXPECT_EQ(gdb.m_ExitCode, 0) << gdb.m_Stderr;
    EXPECT_TRUE(contains(gdb.m_Stdout, "collatz + 4 in section .text")) << gdb.m_Stdout;

    const CRunResult original = runProgram({m_Dir.file("prog"), "31"});
    const CRunResult copy = runProgram({named, "31"});
    EXPECT_EQ(copy.m_ExitCode, 0);
    EXPECT_EQ(copy.m_Stdout, original.m_Stdout);
    // Without this check, two runs that both print nothing would pass as equal.
    EXPECT_FALSE(original.m_Stdout.empty());
}

TEST_F(CNamePortFixture, ASymbolTableOfTheSecondaryKeepsItsSymbols) {
    // Only two names are removed here, so the secondary still has a symbol table that the named
    // copy must extend, not replace.
    const CRunResult strip =
        runProgram({programPath("objcopy"), "--strip-symbol=collatz", "--strip-symbol=sum_to",
                    m_Dir.file("prog.debug"), m_Dir.file("partial")});
    ASSERT_EQ(strip.m_ExitCode, 0) << strip.m_Stderr;
    const CRunResult run = velmora({"-i", m_Dir.file("prog.debug"), "-j", m_Dir.file("partial"),
                                    "-o", m_Dir.file("out"), "--port-names"});
    ASSERT_EQ(run.m_ExitCode, 0) << run.m_Stderr;
    const auto before = functionSymbols(m_Dir.file("partial"));
    const auto after = functionSymbols(m_Dir.file("out/partial.named"));
    const auto truth = functionSymbols(m_Dir.file("prog.debug"));
    // Confirms that the name was really gone beforehand, so finding it afterwards proves that it
    // was ported.
    EXPECT_EQ(before.count("collatz"), 0u);
    EXPECT_EQ(after.at("collatz"), truth.at("collatz"));
    EXPECT_EQ(after.at("sum_to"), truth.at("sum_to"));
    for (const auto& [name, place] : before) {
        EXPECT_EQ(after.at(name), place) << name;
    }
    // Every symbol listed once: the two ported ones are new.
    const auto lineCount = [](const std::string& path) {
        // Lines are counted because functionSymbols is keyed by name and would hide a symbol
        // listed twice. Plain nm also lists data and undefined symbols, so a loss or duplicate
        // among those changes the count too.
        const std::string text = runProgram({programPath("nm"), path}).m_Stdout;
        return std::count(text.begin(), text.end(), '\n');
    };
    EXPECT_EQ(lineCount(m_Dir.file("out/partial.named")), lineCount(m_Dir.file("partial")) + 2);
}

TEST_F(CNamePortFixture, ReverseAndBatchModeNameTheProgramTheNamesGoTo) {
    // The stripped program is now the primary, so names must flow from -j to -i. The copy is still
    // named after the receiver, prog, but the pair files become "prog vs prog.debug".
    const CRunResult reverse = velmora({"-i", m_Dir.file("prog"), "-j", m_Dir.file("prog.debug"),
                                        "-o", m_Dir.file("out"), "--port-names", "reverse"});
    ASSERT_EQ(reverse.m_ExitCode, 0) << reverse.m_Stderr;
    const auto truth = functionSymbols(m_Dir.file("prog.debug"));
    EXPECT_EQ(functionSymbols(m_Dir.file("out/prog.named")).at("collatz"), truth.at("collatz"));
    // The text is matched literally, so a space after the colon in the JSON output would already
    // fail this check.
    EXPECT_TRUE(contains(readTextFile(m_Dir.file("out/prog vs prog.debug.names.json")),
                         "\"direction\":\"secondary to primary\""));

    fs::create_directories(m_Dir.file("batch"));
    fs::create_directories(m_Dir.file("batchout"));
    fs::copy_file(m_Dir.file("prog"), m_Dir.file("batch/prog"));
    fs::copy_file(m_Dir.file("prog.debug"), m_Dir.file("batch/prog.debug"));
    // With a directory as -i, -j is a bare file name within it and selects the program that gives
    // the names; the other program, prog, receives them without "reverse".
    const CRunResult batch = velmora({"-i", m_Dir.file("batch"), "-j", "prog.debug", "-o",
                                      m_Dir.file("batchout"), "--port-names"});
    ASSERT_EQ(batch.m_ExitCode, 0) << batch.m_Stderr;
    EXPECT_EQ(functionSymbols(m_Dir.file("batchout/prog.named")).at("sum_to"), truth.at("sum_to"));
    EXPECT_TRUE(fs::is_regular_file(m_Dir.file("batchout/prog.debug vs prog.names.json")));

    // Every other program of the directory would be named from each one.
    const CRunResult all =
        velmora({"-i", m_Dir.file("batch"), "-o", m_Dir.file("batchout"), "--port-names"});
    EXPECT_NE(all.m_ExitCode, 0);
    EXPECT_TRUE(contains(all.m_Stderr, "name it with -j")) << all.m_Stderr;
}

TEST_F(CNamePortFixture, SecondariesWithoutAnElfProgramGetTheScriptsAndAWarning) {
    // An export whose program is not beside it, and a PE program.
    fs::create_directories(m_Dir.file("exports"));
    // Only the export files of prog go into this folder, so the path exports/prog used below has
    // no program behind it.
    ASSERT_EQ(runExporter({"-o", m_Dir.file("exports"), m_Dir.file("prog")}).m_ExitCode, 0);
    writeTextFile(m_Dir.file("win.c"), SOURCE);
    ASSERT_EQ(compileProgram("x86_64-w64-mingw32-gcc", {"-O2"}, m_Dir.file("win.c"),
                             m_Dir.file("win.exe")),
              "");
    // m_Secondary is passed to -j, m_Pair is the stem of the result files, and m_Warning is a text
    // that must occur somewhere in stderr.
    struct CCase {
        std::string m_Secondary;
        std::string m_Pair;
        std::string m_Warning;
    };
    const std::vector<CCase> cases = {
        {m_Dir.file("exports/prog"), "prog.debug vs prog",
         "velmora: warning: no named copy written: the program the names go to is not known"},
        {m_Dir.file("win.exe"), "prog.debug vs win.exe",
         "velmora: warning: no named copy written: " + m_Dir.file("win.exe") +
             " is not an ELF program"},
    };
    for (const CCase& c : cases) {
        const CRunResult run = velmora({"-i", m_Dir.file("prog.debug"), "-j", c.m_Secondary, "-o",
                                        m_Dir.file("out"), "--port-names"});
        // A named copy that cannot be made is only a warning: the run still succeeds and the
        // scripts are still written.
        ASSERT_EQ(run.m_ExitCode, 0) << run.m_Stderr;
        EXPECT_TRUE(contains(run.m_Stderr, c.m_Warning)) << run.m_Stderr;
        for (const std::string suffix : {".names.json", ".ghidra.txt", ".idc", ".r2"}) {
            EXPECT_TRUE(fs::is_regular_file(m_Dir.file("out/" + c.m_Pair + suffix))) << suffix;
        }
        EXPECT_TRUE(contains(readTextFile(m_Dir.file("out/" + c.m_Pair + ".names.json")),
                             "\"namedCopy\":null"));
    }
    // Both cases write to the same folder, so it is counted after the loop. Ten entries leave no
    // room for a named copy or a leftover temporary file.
    EXPECT_EQ(namesIn(m_Dir.file("out")).size(), 2u * 5u); // four each and the .Tavrel file
}

TEST_F(CNamePortFixture, AFileThatCannotBeWrittenLeavesNoResults) {
    // A folder where the IDC script should go: its rename fails.
    fs::create_directories(m_Dir.file("out/prog.debug vs prog.idc"));
    const CRunResult run = velmora({"-i", m_Dir.file("prog.debug"), "-j", m_Dir.file("prog"), "-o",
                                    m_Dir.file("out"), "--port-names"});
    EXPECT_NE(run.m_ExitCode, 0);
    EXPECT_TRUE(contains(run.m_Stderr, "cannot write " + m_Dir.file("out/prog.debug vs prog.idc")))
        << run.m_Stderr;
    // The blocking folder must be the sole entry left, so results already finished when the rename
    // failed have to be gone as well.
    EXPECT_EQ(namesIn(m_Dir.file("out")), std::vector<std::string>{"prog.debug vs prog.idc"});
}

TEST_F(CNamePortFixture, BadPortingOptionsAreRefusedBeforeAnythingIsRead) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--port-names=sideways"}, "--port-names takes \"reverse\" or nothing, not \"sideways\""},
        {{"--port-names", "--port-min-confidence", "1.5"},
         "--port-min-confidence must lie between 0 and 1"},
        {{"--port-min-confidence", "0.5"}, "--port-min-confidence is for --port-names"},
    };
    for (const auto& [options, message] : cases) {
        // The primary does not exist. If the inputs were opened before the options were checked,
        // the error would be about that file and the expected message would be absent.
        std::vector<std::string> arguments = {"-i", m_Dir.file("missing"), "-j",
                                              m_Dir.file("prog")};
        arguments.insert(arguments.end(), options.begin(), options.end());
        const CRunResult run = velmora(arguments);
        EXPECT_NE(run.m_ExitCode, 0);
        EXPECT_TRUE(contains(run.m_Stderr, message)) << run.m_Stderr;
    }
}

TEST_F(CNamePortFixture, A32BitProgramGetsItsNamesAndRunsAsTheOriginal) {
    // Freestanding, so that no 32-bit C library is needed: _start exits
    // with a value the two functions compute.
    writeTextFile(m_Dir.file("tiny.c"),
                  "__attribute__((noinline)) int add3(int a, int b, int c) {\n"
                  "    return a * 3 + b * 5 + c;\n"
                  "}\n"
                  "__attribute__((noinline)) int loop(int n) {\n"
                  "    int s = 0;\n"
                  "    for (int i = 0; i < n; ++i) s += add3(i, s, n);\n"
                  "    return s;\n"
                  "}\n"
                  "void _start(void) {\n"
                  "    int r = loop(7) & 0x3f;\n"
                  "    __asm__ volatile(\"int $0x80\" :: \"a\"(1), \"b\"(r));\n"
                  "    for (;;) {}\n"
                  "}\n");
    // -nostdlib leaves out the usual start files, so the _start of the source becomes the entry
    // point.
    ASSERT_EQ(compileProgram("clang",
                             {"--target=i386-linux-gnu", "-O2", "-ffreestanding", "-fno-pic",
                              "-nostdlib", "-static", "-fuse-ld=lld"},
                             m_Dir.file("tiny.c"), m_Dir.file("tiny.debug")),
              "");
    const CRunResult strip =
        runProgram({programPath("strip"), "-o", m_Dir.file("tiny"), m_Dir.file("tiny.debug")});
    ASSERT_EQ(strip.m_ExitCode, 0) << strip.m_Stderr;
    const CRunResult run = velmora({"-i", m_Dir.file("tiny.debug"), "-j", m_Dir.file("tiny"), "-o",
                                    m_Dir.file("out"), "--port-names"});
    ASSERT_EQ(run.m_ExitCode, 0) << run.m_Stderr;
    const auto truth = functionSymbols(m_Dir.file("tiny.debug"));
    const auto ported = functionSymbols(m_Dir.file("out/tiny.named"));
    for (const std::string name : {"add3", "loop", "_start"}) {
        ASSERT_EQ(ported.count(name), 1u) << name;
        EXPECT_EQ(ported.at(name), truth.at(name)) << name;
    }
    // Where the kernel runs 32-bit programs, the copy exits as the original.
    CRunResult original;
    // An exception from starting the program turns into a skip. The symbol comparisons above have
    // run by then, so they count even on such a machine.
    try {
        original = runProgram({m_Dir.file("tiny")});
    } catch (const std::exception& error) {
        GTEST_SKIP() << "32-bit programs do not run here: " << error.what();
    }
    // Each round computes s = 6 * s + 3 * i + 7, giving 7, 52, 325, 1966, 11815, 70912 and 425497;
    // the last value masked with 0x3f is 25. The mask also keeps the result within the range of an
    // exit status.
    EXPECT_EQ(original.m_ExitCode, 25); // loop(7) & 0x3f
    EXPECT_EQ(runProgram({m_Dir.file("out/tiny.named")}).m_ExitCode, original.m_ExitCode);
}
