// The texts of referenced strings in the Markdown diff and the report,
// read from the programs themselves: two versions of a small library built
// at test time, given directly, as exports with the program beside them, and
// as exports alone (then the export's hash stands for each string); imports
// of stripped Windows programs named library!name; the reader of program
// files on its own.
#include "exportedprogram.h"
#include "programstrings.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

namespace {

// `report` changes between its references to a distinctive string and to
// one made to break out of a code block or a script.
const char* const SOURCE = R"(
#include <stdio.h>
__attribute__((noinline)) int report(int x) {
    puts("A distinctive listing string");
#if VERSION
    x = x * 5 + 1;
#endif
    puts("```\n<script>alert(1)</script> and \"quotes\"");
    return x;
}
int entry(int x) { return report(x) + 1; }
)";

const std::string DISTINCTIVE = "\"A distinctive listing string\"";
const std::string HOSTILE = "\"```\\n<script>alert(1)</script> and \\\"quotes\\\"\"";

class ListingStringsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_Dir = new CTempDir;
        for (const char* version : {"0", "1"}) {
            const std::string source = s_Dir->file(std::string("v") + version + ".c");
            writeTextFile(source, SOURCE);
            ASSERT_EQ(compileProgram(
                          "gcc", {"-O1", "-fPIC", "-shared", std::string("-DVERSION=") + version},
                          source, s_Dir->file(std::string("v") + version + ".so")),
                      "");
        }
    }
    static void TearDownTestSuite() {
        delete s_Dir;
        s_Dir = nullptr;
    }

    // Runs velmora on `primary` and `secondary` into the folder `out`;
    // returns the Markdown file.
    static std::string diff(const std::string& primary, const std::string& secondary,
                            const std::string& out, const std::vector<std::string>& more = {}) {
        boost::filesystem::create_directories(s_Dir->file(out));
        std::vector<std::string> arguments = {
            VELMORA_BINARY, "-c",    std::string(VELMORA_SOURCE_DIR) + "/config/Corvane.xml",
            "-i",           primary, "-j",
            secondary,      "-o",    s_Dir->file(out),
            "--markdown"};
        arguments.insert(arguments.end(), more.begin(), more.end());
        const CRunResult run = runProgram(arguments, {{"XDG_CACHE_HOME", s_Dir->file("cache")}});
        EXPECT_EQ(run.m_ExitCode, 0) << run.m_Stderr;
        return readTextFile(s_Dir->file(out) + "/v0.so vs v1.so.md");
    }

    // Exports both programs into the folder `name`.
    static std::string exportBoth(const std::string& name) {
        const std::string folder = s_Dir->file(name);
        boost::filesystem::create_directories(folder);
        const CRunResult run =
            runExporter({"-o", folder, s_Dir->file("v0.so"), s_Dir->file("v1.so")});
        EXPECT_EQ(run.m_ExitCode, 0) << run.m_Stderr;
        return folder;
    }

    static CTempDir* s_Dir;
};

CTempDir* ListingStringsTest::s_Dir = nullptr;

TEST_F(ListingStringsTest, ProgramsGivenShowTheTextsSafely) {
    const std::string markdown = diff(s_Dir->file("v0.so"), s_Dir->file("v1.so"), "given", {"-r"});
    EXPECT_NE(markdown.find("    lea rdi, [rip + " + DISTINCTIVE + "]\n"), std::string::npos)
        << markdown;
    EXPECT_EQ(markdown.find("str_"), std::string::npos) << markdown;

    // The hostile text stays on its line, inside a fence its backticks
    // cannot close.
    const std::size_t hostile = markdown.find("[rip + " + HOSTILE + "]\n");
    ASSERT_NE(hostile, std::string::npos) << markdown;
    const std::size_t opening = markdown.rfind("\n```", hostile);
    ASSERT_NE(opening, std::string::npos);
    const std::string fence =
        markdown.substr(opening + 1, markdown.find("diff\n", opening) - opening - 1);
    EXPECT_GE(fence.size(), 4u) << markdown;
    EXPECT_EQ(markdown.find("\n" + fence + "\n", opening + 1),
              markdown.find("\n" + fence + "\n", hostile))
        << markdown;

    // In the report the text is JSON inside a script element: the markup
    // never appears as such.
    const std::string report = readTextFile(s_Dir->file("given") + "/v0.so vs v1.so.html");
    EXPECT_NE(report.find("A distinctive listing string"), std::string::npos);
    EXPECT_NE(report.find("\\u003cscript\\u003ealert(1)\\u003c/script\\u003e"), std::string::npos);
    EXPECT_EQ(report.find("<script>alert"), std::string::npos);
}

TEST_F(ListingStringsTest, ExportsFindTheirProgramOnlyByNameAndDigest) {
    // Alone: the export's hash form.
    const std::string alone = exportBoth("alone");
    std::string markdown = diff(alone + "/v0.so", alone + "/v1.so", "out-alone");
    EXPECT_EQ(markdown.find("distinctive"), std::string::npos) << markdown;
    EXPECT_NE(markdown.find("    lea rdi, [rip + str_"), std::string::npos) << markdown;

    // Beside the export under its recorded name: its strings.
    const std::string beside = exportBoth("beside");
    for (const char* name : {"v0.so", "v1.so"}) {
        boost::filesystem::copy_file(s_Dir->file(name), beside + "/" + name);
    }
    markdown = diff(beside + "/v0.so", beside + "/v1.so", "out-beside");
    EXPECT_NE(markdown.find("[rip + " + DISTINCTIVE + "]"), std::string::npos) << markdown;

    // Another file under that name (the two versions swapped): not trusted.
    const std::string swapped = exportBoth("swapped");
    boost::filesystem::copy_file(s_Dir->file("v1.so"), swapped + "/v0.so");
    boost::filesystem::copy_file(s_Dir->file("v0.so"), swapped + "/v1.so");
    markdown = diff(swapped + "/v0.so", swapped + "/v1.so", "out-swapped");
    EXPECT_EQ(markdown.find("distinctive"), std::string::npos) << markdown;
    EXPECT_NE(markdown.find("[rip + str_"), std::string::npos) << markdown;
}

// Stripped Windows programs (MinGW-w64, x86-64 and i386): calls through an
// import's slot and through an unnamed thunk both show library!name, and
// strings are read through the PE sections.
TEST(PeListingTest, StrippedProgramsNameImportsAndStrings) {
    const char* const source = R"(
#include <stdio.h>
__declspec(dllimport) unsigned long __stdcall GetTickCount(void);
void __stdcall Sleep(unsigned long milliseconds);
__attribute__((noinline)) int pause_briefly(int n) {
    Sleep((unsigned long)n + VERSION);
    puts(VERSION ? "PE listing string 1" : "PE listing string 0");
    return (int)(GetTickCount() & (0xff + VERSION));
}
int main(int argc, char **argv) { (void)argv; return pause_briefly(argc); }
)";
    const struct {
        const char* m_Prefix;
        const char* m_Slot; // the call through GetTickCount's slot
    } cases[] = {
        {"x86_64-w64-mingw32-", "call qword ptr [rip + KERNEL32.dll!GetTickCount]"},
        {"i686-w64-mingw32-", "call dword ptr [KERNEL32.dll!GetTickCount]"},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.m_Prefix);
        const std::string prefix = entry.m_Prefix;
        if (programPath(prefix + "gcc") == prefix + "gcc") {
            ADD_FAILURE() << prefix << "gcc is not installed";
            continue;
        }
        CTempDir dir;
        writeTextFile(dir.file("w.c"), source);
        for (const char* version : {"0", "1"}) {
            const std::string built = dir.file(std::string("built") + version + ".exe");
            ASSERT_EQ(compileProgram(prefix + "gcc", {"-O2", std::string("-DVERSION=") + version},
                                     dir.file("w.c"), built),
                      "");
            ASSERT_EQ(runProgram({programPath(prefix + "strip"), "-o",
                                  dir.file(std::string("w") + version + ".exe"), built})
                          .m_ExitCode,
                      0);
        }
        const CRunResult run = runProgram(
            {VELMORA_BINARY, "-c", std::string(VELMORA_SOURCE_DIR) + "/config/Corvane.xml", "-i",
             dir.file("w0.exe"), "-j", dir.file("w1.exe"), "-o", dir.path(), "--markdown"},
            {{"XDG_CACHE_HOME", dir.file("cache")}});
        ASSERT_EQ(run.m_ExitCode, 0) << run.m_Stderr;
        const std::string markdown = readTextFile(dir.file("w0.exe vs w1.exe.md"));
        for (const std::string& line :
             {std::string(entry.m_Slot), std::string("call KERNEL32.dll!Sleep"),
              std::string("call msvcrt.dll!puts"), std::string("\"PE listing string 1\"")}) {
            EXPECT_NE(markdown.find(line), std::string::npos) << line << "\n" << markdown;
        }
    }
}

// The address nm gives the symbol `name` of `path`; 0 when it has none.
uint64_t symbolAddress(const std::string& nm, const std::string& path, const std::string& name) {
    std::istringstream lines(runProgram({programPath(nm), path}).m_Stdout);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string address, type, symbol;
        if (fields >> address >> type >> symbol && symbol == name) {
            return std::stoull(address, nullptr, 16);
        }
    }
    return 0;
}

// The reader itself, on ELF and PE files of both widths: a text is given
// only for the hash of what is there, and long texts are cut.
TEST(ProgramStringsTest, ReadsThroughSegmentsAndSectionsAndChecksTheHash) {
    const std::string longText(150, 'x');
    const std::string source = "const char marker[] = \"tab\\there \\\"q\\\"\";\n"
                               "const char longer[] = \"" +
                               longText +
                               "\";\n"
                               "const char binary[] = \"ab\\001cd\";\n"
                               "int main(void) { return marker[0] + longer[0] + binary[0]; }\n";
    const struct {
        const char* m_Compiler;
        std::vector<std::string> m_Flags;
        const char* m_Nm;
        const char* m_Prefix; // of C symbols
    } cases[] = {
        {"gcc", {"-O1"}, "nm", ""},
        {"gcc", {"-O1", "-no-pie"}, "nm", ""},
        {"x86_64-w64-mingw32-gcc", {"-O1"}, "x86_64-w64-mingw32-nm", ""},
        {"i686-w64-mingw32-gcc", {"-O1"}, "i686-w64-mingw32-nm", "_"},
    };
    CTempDir dir;
    writeTextFile(dir.file("strings.c"), source);
    for (const auto& entry : cases) {
        SCOPED_TRACE(std::string(entry.m_Compiler) + " " + entry.m_Flags.back());
        if (programPath(entry.m_Compiler) == entry.m_Compiler) {
            ADD_FAILURE() << entry.m_Compiler << " is not installed";
            continue;
        }
        const std::string program = dir.file("strings-" + std::to_string(&entry - cases) + ".exe");
        ASSERT_EQ(compileProgram(entry.m_Compiler, entry.m_Flags, dir.file("strings.c"), program),
                  "");
        const std::string prefix = entry.m_Prefix;
        const uint64_t marker = symbolAddress(entry.m_Nm, program, prefix + "marker");
        const uint64_t longer = symbolAddress(entry.m_Nm, program, prefix + "longer");
        const uint64_t binary = symbolAddress(entry.m_Nm, program, prefix + "binary");
        ASSERT_NE(marker, 0u);
        const CProgramStrings strings(program);
        ASSERT_TRUE(strings.available());
        const std::string text = "tab\there \"q\"";
        EXPECT_EQ(strings.shownText(marker, stringHash(text)), "\"tab\\there \\\"q\\\"\"");
        // Inside a string: its tail, and only for the tail's hash.
        EXPECT_EQ(strings.shownText(marker + 4, stringHash(text.substr(4))), "\"here \\\"q\\\"\"");
        EXPECT_EQ(strings.shownText(marker + 4, stringHash(text)), "");
        EXPECT_EQ(strings.shownText(longer, stringHash(longText)),
                  "\"" + longText.substr(0, CProgramStrings::SHOWN_LENGTH) + "…\"");
        EXPECT_EQ(strings.shownText(binary, stringHash("ab\001cd")), "");
        EXPECT_EQ(strings.shownText(0x10, stringHash(text)), "");
    }
    // A header whose program header table (4 GiB) lies outside the file:
    // nothing is found, and only what the file holds is read.
    std::string header(64, '\0');
    header.replace(0, 6,
                   "\x7f"
                   "ELF\x02\x01");
    header[0x36] = header[0x37] = header[0x38] = header[0x39] = '\xff';
    writeTextFile(dir.file("huge-table"), header);
    EXPECT_FALSE(CProgramStrings(dir.file("huge-table")).available());
    EXPECT_FALSE(CProgramStrings("").available());
    EXPECT_FALSE(CProgramStrings(dir.file("strings.c")).available());
    EXPECT_FALSE(CProgramStrings(dir.file("missing")).available());
}

} // namespace
