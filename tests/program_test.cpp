// Start-up, configuration checks, input checks and dispatch of the program,
// run as a user would run it: what each command exits with and says first on
// standard error.
#include "syntheticprogram.h"
#include "testsupport/testutil.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace fs = boost::filesystem;

namespace {

// Plain, case-sensitive substring search, used where log lines may surround the text a test looks
// for.
bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Text without a newline comes back whole, because find() then gives npos and substr() takes that
// as "to the end"; empty output gives an empty line. A case that expects "" therefore passes when
// nothing was written.
std::string firstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

// Whether `line` is `pattern`, where one "..." in the pattern stands for any
// text.
bool matches(const std::string& line, const std::string& pattern) {
    // Only the first "..." is a wildcard; a second one would be compared literally as part of the
    // tail. An empty pattern has none, so it matches an empty line and nothing else.
    const std::size_t gap = pattern.find("...");
    if (gap == std::string::npos) {
        return line == pattern;
    }
    const std::string tail = pattern.substr(gap + 3);
    // The length test comes first so that head and tail can't share characters. With the pattern
    // "ab...bc" the line "abc" starts with "ab" and ends with "bc", but its 3 characters are fewer
    // than 2 + 2, so it is refused.
    return line.size() >= gap + tail.size() && line.starts_with(pattern.substr(0, gap)) &&
           line.ends_with(tail);
}

// A sandbox for running the program: its own per-user and all-users
// configuration bases and cache, so the default configuration file is under
// control.
class CProgramTest : public testing::Test {
protected:
    // Must lie under the directory that run() passes as XDG_CONFIG_HOME, or an installed file
    // would not be found.
    std::string userConfig() const { return m_Root.path() + "/user/Halvorn/Tavrel/Corvane.xml"; }
    // The all-users counterpart, under the directory that run() passes as XDG_CONFIG_DIRS.
    std::string commonConfig() const {
        return m_Root.path() + "/common/Halvorn/Tavrel/Corvane.xml";
    }
    // Fixed at build time and outside the sandbox, so a test can neither create nor remove it; a
    // test that needs no configuration at all has to look whether it exists.
    static std::string installedConfig() {
        return std::string(VELMORA_INSTALLED_CONFIG_DIR) + "/Corvane.xml";
    }

    // Read from the source tree rather than from an installed copy, so the tests exercise the
    // configuration that belongs to this checkout.
    static std::string shippedConfig() {
        return readTextFile(std::string(VELMORA_SOURCE_DIR) + "/config/Corvane.xml");
    }

    // The parent directories are created first because a new sandbox holds none of the
    // configuration folders.
    void install(const std::string& path, const std::string& text) {
        fs::create_directories(fs::path(path).parent_path());
        writeTextFile(path, text);
    }

    // The argument list is taken by value since the program is put in front of it as argv[0]. The
    // environment points the configuration, cache and home directories into the sandbox, which
    // keeps the user's own files out of the result.
    CRunResult run(const std::string& program, std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), program);
        return runProgram(arguments,
                          {{"XDG_CONFIG_HOME", m_Root.path() + "/user"},
                           {"XDG_CONFIG_DIRS", m_Root.path() + "/common"},
                           {"XDG_CACHE_HOME", m_Root.path() + "/cache"},
                           {"HOME", m_Root.path()}},
                          m_Root.path());
    }

    CRunResult velmora(std::vector<std::string> arguments) {
        return run(VELMORA_BINARY, std::move(arguments));
    }

    // googletest builds a new fixture object for each test, so files written by one test are not
    // there for the next.
    CTempDir m_Root;
};

} // namespace

// Every command gives its exit code and, first on standard error, one line
// that says what went wrong: with a usable configuration unless the case says
// otherwise, without -v.
TEST_F(CProgramTest, CommandsExitCodesAndFirstLineOfStandardError) {
    // Paths under the root appear in the expected messages, so they are built from this value
    // rather than written out.
    const std::string root = m_Root.path();
    const std::string prog = m_Root.file("prog");
    // Writes the pair prog.callGraph and prog.flowGraphs; the good export that most cases use for
    // one or both sides.
    writeProgram(generateProgram(30, 1), prog);
    writeTextFile(m_Root.file("notes.txt"), "notes\n");
    // The call graph is empty, and the case for this pair expects the complaint about that file,
    // not about the equally empty flow graphs.
    writeTextFile(m_Root.file("broken.callGraph"), "");
    writeTextFile(m_Root.file("broken.flowGraphs"), "");
    // An export whose flow graphs end inside the second record.
    const CSyntheticProgram damagedProgram = generateProgram(30, 2);
    const std::string damaged = m_Root.file("damaged");
    writeCallGraphFile(damaged + ".callGraph", renderCallGraph(damagedProgram));
    const std::vector<CFlowGraphFileRecord> records = renderFlowGraphs(damagedProgram);
    // The encoded length of record 0 alone, which says where record 1 begins in the uncompressed
    // stream.
    const std::size_t firstRecord = encodeFlowGraphRecord(records[0]).size();
    // The text is cut before it is compressed, so the gzip layer stays valid and only the record
    // format is broken. Record 0 is whole and 30 bytes of the next remain, hence "stopped at
    // record 1" (counted from 0) and "1 record was read".
    writeGzipFile(damaged + ".flowGraphs", encodeFlowGraphs(records).substr(0, firstRecord + 30));
    // The call graph is complete, so it still names each function; with one record read, the
    // warning must count functions - 1 without a flow graph.
    const std::size_t functions = renderCallGraph(damagedProgram).m_Vertices.size();
    // Exports whose gzip trailer does not match: a CRC-32 or a length that
    // is wrong in the flow graphs, a wrong length in the call graph.
    const auto withTrailerByteChanged = [&](const std::string& base, const std::string& damagedIn,
                                            std::size_t fromEnd) {
        // Both files are copied to the new base, but only the one named by damagedIn is altered,
        // so the reported fault can come from that file alone.
        for (const std::string extension : {".callGraph", ".flowGraphs"}) {
            std::string bytes = readTextFile(prog + extension);
            if (extension == damagedIn) {
                // A gzip file ends in 8 bytes: the CRC-32 in bytes 8 to 5 from the end, then the
                // data length in bytes 4 to 1. The exclusive or flips a single bit, so the byte is
                // sure to differ whatever it held.
                bytes[bytes.size() - fromEnd] ^= 0x10;
            }
            writeTextFile(base + extension, bytes);
        }
    };
    // 7 from the end falls in the CRC-32.
    withTrailerByteChanged(m_Root.file("badcrc"), ".flowGraphs", 7);
    // 2 from the end falls in the length, leaving the CRC-32 correct, so the message must name the
    // length.
    withTrailerByteChanged(m_Root.file("badlength"), ".flowGraphs", 2);
    // 4 from the end is the lowest byte of the length, this time in the call graph. That is
    // refused with exit code 1, while the same damage in the flow graphs gives a warning and exit
    // code 4.
    withTrailerByteChanged(m_Root.file("badcalls"), ".callGraph", 4);
    // Uses the same generator arguments as prog, from which the damaged copies are made; change
    // the two together or the expected record count no longer fits.
    const std::string progRecords = std::to_string(renderFlowGraphs(generateProgram(30, 1)).size());
    // A batch directory of two exports.
    fs::create_directories(m_Root.file("batch"));
    // A directory that bears the name of a call graph file: the path exists, so a check for
    // existence alone would accept it as an export.
    fs::create_directories(m_Root.file("folder.callGraph"));
    // The base names keep ".exe", giving a.exe.callGraph and so on; the batch messages list them
    // as a.exe and b.exe.
    writeProgram(generateProgram(20, 3), m_Root.file("batch/a.exe"));
    writeProgram(generateProgram(20, 4), m_Root.file("batch/b.exe"));
    // velmora alone in a directory: no exporter beside it.
    fs::create_directories(m_Root.file("alone"));
    fs::copy_file(VELMORA_BINARY, m_Root.file("alone/velmora"));
    // The copy must be executable, as one case starts it as the program under test as well as
    // passing it as input.
    fs::permissions(m_Root.file("alone/velmora"), fs::owner_all);
    // Configuration files that name no usable step.
    writeTextFile(m_Root.file("unknown.xml"),
                  "<Corvane><FunctionMatching><Step algorithm=\"function: magic\"/>"
                  "</FunctionMatching></Corvane>");
    // The function step is valid here, so the run gets past the check for function steps and fails
    // on the basic block steps. unknown.xml lacks both kinds and reports the function steps, which
    // fixes the order of the two checks.
    writeTextFile(m_Root.file("noblocks.xml"),
                  "<Corvane><FunctionMatching><Step algorithm=\"function: hash matching\" "
                  "confidence=\"1\"/></FunctionMatching><BasicBlockMatching><Step "
                  "algorithm=\"basicBlock: magic\"/></BasicBlockMatching></Corvane>");
    // A misspelt step beside usable ones, and a confidence that is no share.
    const std::string usable = "<FunctionMatching><Step algorithm=\"function: hash matching\" "
                               "confidence=\"1\"/>%s</FunctionMatching><BasicBlockMatching><Step "
                               "algorithm=\"basicBlock: hash matching (4 instructions minimum)\" "
                               "confidence=\"1\"/></BasicBlockMatching>";
    // "%s" is only a marker that is replaced as text, not a printf format. The template is copied
    // first so that it can serve again, and an empty extra gives a valid configuration.
    const auto configuration = [&](const std::string& extra) {
        std::string text = usable;
        text.replace(text.find("%s"), 2, extra);
        return "<Corvane>" + text + "</Corvane>";
    };
    // One usable function step remains beside the misspelt one, so the run succeeds with a warning
    // instead of failing for want of steps.
    writeTextFile(m_Root.file("misspelt.xml"),
                  configuration("<Step algorithm=\"function: hash matchin\" confidence=\"1\"/>"));
    // Number parsers commonly accept "nan", and it compares false with both 0 and 1, so a test for
    // "below 0 or above 1" would let it through.
    writeTextFile(m_Root.file("nan.xml"),
                  configuration("<Step algorithm=\"function: loop count matching\" "
                                "confidence=\"nan\"/>"));
    // A thread count that is none.
    std::string threads = configuration("");
    // Inserted at offset 9, right after the opening root tag, which makes it a sibling of the
    // matching sections.
    threads.insert(std::string("<Corvane>").size(), "<Threads use=\"abc\"/>");
    writeTextFile(m_Root.file("threads.xml"), threads);
    // Flow graphs that are a FIFO: reading them would wait for ever.
    fs::copy_file(prog + ".callGraph", m_Root.file("fifo.callGraph"));
    // An assertion that ends the test, since the cases for -i and -c that use this path mean
    // nothing without the FIFO.
    ASSERT_EQ(::mkfifo(m_Root.file("fifo.flowGraphs").c_str(), 0600), 0);
    const std::string error = "velmora: error: ";

    // The last two members have defaults, so most rows give just arguments, exit code and first
    // line. A row that names another program must also spell out m_Configured, as it comes
    // earlier.
    struct CCase {
        std::vector<std::string> m_Arguments;
        int m_ExitCode;
        std::string m_FirstLine; // of standard error; "..." stands for any text
        bool m_Configured = true;
        std::string m_Program = VELMORA_BINARY;
    };
    // Exit code 0 covers help, finished runs and an ignored step; 1 is a refused run; 4 is a diff
    // made from damaged flow graphs. The row for the missing -c file runs with a good per-user
    // file in place, so it also shows that an explicit -c does not fall back. In batch mode -j may
    // carry the .callGraph extension, as the last row does, whereas a single diff refuses it.
    const std::vector<CCase> cases = {
        {{}, 0, "", false},
        {{"-h"}, 0, "", false},
        {{"-h", "-i", root}, 0, "", false},
        {{"-i", prog, "-j", prog},
         1,
         error + "config file invalid or not found: none of " + userConfig() + ", " +
             commonConfig() + ", " + installedConfig() +
             " exists; install the shipped one with 'cmake --install <build directory>', or give "
             "one with -c config/Corvane.xml",
         false},
        {{"-c", m_Root.file("missing.xml")}, 1, error + "File not found: " + root + "/missing.xml"},
        {{"-c", m_Root.file("batch"), "-i", prog, "-j", prog},
         1,
         error + "configuration file " + root + "/batch is a directory, not a file"},
        {{"-c", m_Root.file("fifo.flowGraphs"), "-i", prog, "-j", prog},
         1,
         error + "configuration file " + root +
             "/fifo.flowGraphs is not a regular file (a FIFO, a device or a socket)"},
        {{"-c", m_Root.file("unknown.xml"), "-i", prog, "-j", prog},
         1,
         error + "no function matching algorithms registered - is the config file valid?"},
        {{"-c", m_Root.file("noblocks.xml"), "-i", prog, "-j", prog},
         1,
         error + "no basic block matching algorithms registered - is the config file valid?"},
        {{"--bogus"}, 1, error + "unrecognised option '--bogus'"},
        {{"-o", m_Root.file("notes.txt"), "-i", prog, "-j", prog},
         1,
         error + "outpath parameter (-o) must be a directory and writeable! Supplied value: \"" +
             root + "/notes.txt\": it is a file, not a directory; give -o a directory"},
        {{"-o", m_Root.file("missing"), "-i", prog, "-j", prog},
         1,
         error + "outpath parameter (-o) must be a directory and writeable! Supplied value: \"" +
             root + "/missing\": no such directory; create it with mkdir first"},
        {{"-o", m_Root.file("missing/out"), "-i", prog, "-j", prog},
         1,
         error + "outpath parameter (-o) must be a directory and writeable! Supplied value: \"" +
             root + "/missing/out\": neither it nor its parent " + root +
             "/missing exists; create it with mkdir -p first"},
        {{"-l"},
         1,
         error + "nothing to diff: give -i and -j (two exports or two programs), or -i with a "
                 "directory for batch mode; velmora -h lists the options"},
        {{"-m"},
         1,
         error + "nothing to diff: give -i and -j (two exports or two programs), or -i "
                 "with a directory for batch mode; velmora -h lists the options"},
        {{"-i", m_Root.file("nothing.exe"), "-j", prog},
         1,
         error + "no such file: -i " + root + "/nothing.exe (nor an export " + root +
             "/nothing.exe.callGraph); -i takes an ELF or PE program, the base name of an "
             "export (prog for prog.callGraph and prog.flowGraphs), or a directory for batch "
             "mode"},
        {{"-i", prog, "-j", m_Root.file("nowhere/new.so")},
         1,
         error + "no such file: -j " + root + "/nowhere/new.so (the folder " + root +
             "/nowhere does not exist); -j takes an ELF or PE program, the base name of an "
             "export (prog for prog.callGraph and prog.flowGraphs)"},
        {{"-i", prog + ".callGraph", "-j", prog},
         1,
         error + "no such file: " + prog + ".callGraph.callGraph (give the base name " + prog +
             ", without the extension)"},
        {{"-i", prog},
         1,
         error + "-j is missing: a diff needs the secondary input (-j) beside "
                 "the primary (-i)"},
        {{"-i", prog, "-j", m_Root.file("notes.txt")},
         1,
         error + root +
             "/notes.txt is neither an export nor a program: -j takes the base name of "
             "an export (" +
             root + "/notes.txt for the files " + root + "/notes.txt.callGraph and " + root +
             "/notes.txt.flowGraphs), or an ELF or PE program"},
        {{"-i", prog, "-j", m_Root.file("folder")},
         1,
         error + root +
             "/folder.callGraph is a directory, not a call graph file: -j takes "
             "the base name of an export, or an ELF or PE program"},
        {{"-i", m_Root.file("missing/"), "-j", prog},
         1,
         error + "no such directory: " + root + "/missing/"},
        {{"-i", prog, "-j", m_Root.file("batch")},
         1,
         error + root +
             "/batch is a directory: -j names one export or program here (batch mode takes a "
             "directory with -i)"},
        {{"-i", m_Root.file("broken"), "-j", prog},
         1,
         error + "empty callGraph file. Did the disassembly and export yield any usable code? (" +
             root + "/broken.callGraph)"},
        {{"-c", m_Root.file("misspelt.xml"), "-i", prog, "-j", prog},
         0,
         "velmora: warning: " + root +
             "/misspelt.xml: unknown step \"function: hash matchin\" in FunctionMatching is "
             "ignored"},
        {{"-c", m_Root.file("nan.xml"), "-i", prog, "-j", prog},
         1,
         error + root +
             "/nan.xml: configuration: confidence \"nan\" of step \"function: loop count "
             "matching\" is not between 0 and 1"},
        // Only batch mode refuses it; a single diff runs on one thread.
        {{"-c", m_Root.file("threads.xml"), "-i", prog, "-j", prog}, 0, ""},
        {{"-i", m_Root.file("fifo"), "-j", prog},
         1,
         error + root + "/fifo.flowGraphs is not a regular file (a FIFO, a device or a socket)"},
        {{"-i", damaged, "-j", prog},
         4,
         "velmora: warning: reading " + damaged +
             ".flowGraphs stopped at record 1: truncated .flowGraphs record ...; 1 record "
             "was read (1 function has a flow graph, " +
             std::to_string(functions - 1) + " have none: results are incomplete)"},
        {{"-i", m_Root.file("badcrc"), "-j", prog},
         4,
         "velmora: warning: " + root +
             "/badcrc.flowGraphs is damaged: gzip error: the CRC-32 in the gzip trailer does not "
             "match the data; the " +
             progRecords + " records before it were read (" + progRecords +
             " functions have a flow graph), but any of them may be wrong (the results cannot be "
             "trusted)"},
        {{"-i", prog, "-j", m_Root.file("badlength")},
         4,
         "velmora: warning: " + root +
             "/badlength.flowGraphs is damaged: gzip error: the length in the gzip trailer does "
             "not match the data; the " +
             progRecords + " records before it were read (" + progRecords +
             " functions have a flow graph), but any of them may be wrong (the results cannot be "
             "trusted)"},
        {{"-i", m_Root.file("badcalls"), "-j", prog},
         1,
         error + "damaged callGraph file " + root +
             "/badcalls.callGraph: gzip error: the length in the gzip trailer does not match the "
             "data"},
        {{"-i", m_Root.file("batch"), "-j", "c.exe"},
         1,
         error + "-j c.exe: no executable of that name in " + root +
             "/batch (it holds a.exe, b.exe)"},
        {{"-i", m_Root.file("alone/velmora"), "-j", prog},
         1,
         error + root +
             "/alone/velmora is a program, not an export, and velmora-export, which exports "
             "programs, is not installed beside velmora: run velmora-export on it first and give "
             "the base name of its files",
         true,
         m_Root.file("alone/velmora")},
        {{"-i", prog, "-j", prog}, 0, ""},
        {{"-i", m_Root.file("batch"), "-j", "a.exe.callGraph"}, 0, ""},
    };
    // An installed file would be found by the runs meant to have no configuration, and the
    // expected "none of ... exists" would not appear.
    const bool installedConfiguration = fs::exists(installedConfig());
    for (const CCase& test : cases) {
        std::string command;
        // Only for the failure messages; the run itself gets the arguments as a list, so spaces in
        // a path do no harm.
        for (const std::string& argument : test.m_Arguments) {
            command += " " + argument;
        }
        if (!test.m_Configured && installedConfiguration) {
            std::cout << "skipped, as " << installedConfig() << " is installed:" << command << "\n";
            continue;
        }
        // Clears what the previous row left, so a row without configuration does not inherit one
        // and a configured row starts from the shipped text again. Removing a file that is not
        // there is no error.
        fs::remove(userConfig());
        if (test.m_Configured) {
            install(userConfig(), shippedConfig());
        }
        // Calls run() and not velmora(), because a row may name the copy that has no exporter
        // beside it.
        const CRunResult result = run(test.m_Program, test.m_Arguments);
        // Expectations rather than assertions, so one failing row does not hide the results of
        // those after it.
        EXPECT_EQ(result.m_ExitCode, test.m_ExitCode) << command << "\n" << result.m_Stderr;
        EXPECT_TRUE(matches(firstLine(result.m_Stderr), test.m_FirstLine))
            << command << "\n"
            << result.m_Stderr << "\nexpected first: " << test.m_FirstLine;
        // Only the usage text goes to standard output.
        EXPECT_EQ(contains(result.m_Stdout, "command line parameters:"),
                  test.m_Arguments.empty() || test.m_Arguments[0] == "-h")
            << command << "\n"
            << result.m_Stdout;
    }
}

// With -v the same error must show up twice: quoted inside a log line, and as the plain report
// line.
TEST_F(CProgramTest, VerboseKeepsTheLogLinesBesideTheReport) {
    install(userConfig(), shippedConfig());
    const std::string output = m_Root.file("missing");
    // No input is given either, yet the complaint is about -o, so the output directory is checked
    // before the inputs.
    const CRunResult result = velmora({"-o", output, "-v"});
    EXPECT_EQ(result.m_ExitCode, 1);
    const std::string message =
        "outpath parameter (-o) must be a directory and writeable! Supplied value: \"" + output +
        "\": no such directory; create it with mkdir first";
    // Matches only the end of the log line, from the space before the quoted message on; what the
    // logger puts in front is left open.
    EXPECT_TRUE(contains(result.m_Stderr, " \"an error occurred: " + message + "\"\n"))
        << result.m_Stderr;
    // The leading newline demands that the report starts a line of its own and that other output
    // comes before it.
    EXPECT_TRUE(contains(result.m_Stderr, "\nvelmora: error: " + message + "\n"))
        << result.m_Stderr;
}

// Runs twice over an empty batch directory, which needs a valid configuration but has nothing to
// diff, so the exit code depends on the configuration alone.
TEST_F(CProgramTest, PerUserConfigurationComesBeforeTheAllUsersOne) {
    const std::string empty = m_Root.file("empty");
    fs::create_directories(empty);
    install(commonConfig(), shippedConfig());
    EXPECT_EQ(velmora({"-i", empty}).m_ExitCode, 0) << "the all-users file serves when alone";
    // Well-formed but without a step, while the all-users file stays in place. Were that file
    // preferred, or used to fill the gap, the second run would succeed like the first.
    install(userConfig(), "<Corvane><FunctionMatching/></Corvane>");
    const CRunResult result = velmora({"-i", empty});
    EXPECT_EQ(result.m_ExitCode, 1);
    EXPECT_TRUE(contains(result.m_Stderr, "no function matching algorithms registered"))
        << result.m_Stderr;
}

// Guards against the program saving the configuration back after loading it, which could reformat
// a user's file.
TEST_F(CProgramTest, LoadedConfigurationIsLeftAsItIsWhenTheRunAddsNothing) {
    const std::string compact = "<Corvane><FunctionMatching><Step algorithm=\"function: hash "
                                "matching\" confidence=\"1\"/></FunctionMatching>"
                                "<BasicBlockMatching><Step algorithm=\"basicBlock: hash matching "
                                "(4 instructions minimum)\" confidence=\"1\"/>"
                                "</BasicBlockMatching></Corvane>";
    // The text has no line breaks or indentation, so a rewrite by an XML writer that lays out its
    // output would show as a difference.
    install(userConfig(), compact);
    const std::string prog = m_Root.file("prog");
    writeProgram(generateProgram(30, 1), prog);
    EXPECT_EQ(velmora({"-i", prog, "-m"}).m_ExitCode, 0);
    // Compares the exact text, not the parsed content.
    EXPECT_EQ(readTextFile(userConfig()), compact);
}

TEST_F(CProgramTest, MdIndexDumpsAreShownOnlyWithVerbose) {
    install(userConfig(), shippedConfig());
    // A directory of its own, so that the run over it finds just these two exports.
    const std::string directory = m_Root.file("programs");
    fs::create_directories(directory);
    writeProgram(generateProgram(30, 1), directory + "/first.exe");
    writeProgram(generateProgram(40, 2), directory + "/second.exe");

    const CRunResult quiet = velmora({"-i", directory + "/first.exe", "-m"});
    EXPECT_EQ(quiet.m_ExitCode, 0);
    // Joining both streams lets one comparison show that neither received anything, and prints
    // whatever did appear.
    EXPECT_EQ(quiet.m_Stdout + quiet.m_Stderr, "");

    const CRunResult single = velmora({"-i", directory + "/first.exe", "-m", "-v"});
    EXPECT_EQ(single.m_ExitCode, 0);
    EXPECT_EQ(single.m_Stdout, "");
    // The layout is the file name, a line with one number (exponents such as 1.5e-07 allowed),
    // then one or more lines of 0 or 1, a tab and a value with exactly 12 decimals. "1", tab,
    // "2.500000000000" fits; the same value written as 2.5 does not.
    const std::regex singleLayout(R"(\nfirst\.exe\n[0-9.e+-]+(\n[01]\t[0-9]+\.[0-9]{12})+\n)");
    // A search, not a full match, because the verbose log lines stand around the dump.
    EXPECT_TRUE(std::regex_search(single.m_Stderr, singleLayout)) << single.m_Stderr;

    // Given a directory, -m dumps each of the two exports; only the name lines are checked here,
    // as the layout was checked above.
    const CRunResult all = velmora({"-i", directory, "-m", "-v"});
    EXPECT_EQ(all.m_ExitCode, 0);
    EXPECT_TRUE(contains(all.m_Stderr, "\nfirst.exe\n")) << all.m_Stderr;
    EXPECT_TRUE(contains(all.m_Stderr, "\nsecond.exe\n")) << all.m_Stderr;
}
