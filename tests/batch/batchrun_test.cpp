// Batch mode run as a user would run it: the export phase with a stand-in
// disassembler, the diff phase on worker threads, the summary and the
// results, and the same results for any number of threads.
#include "syntheticprogram.h"
#include "testsupport/gunzip.h"
#include "testsupport/testutil.h"

#include <algorithm>
#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = boost::filesystem;

namespace {

// Starts the built program in batch mode on small input folders and checks what a user can
// observe: exit code, log, standard output and files. The fixture creates an input folder and a
// configuration below a temporary root. A test fills the folder with databases to export or
// generated programs to diff, may call setThreads to replace the configuration, and then runs
// velmora. Afterwards logMessages and summary take the log apart, and outputsOf collects the
// written files so that runs can be compared. With n executables an unfiltered run has n * (n - 1)
// ordered pairs, from which the expected pair counts follow.
bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The messages of log lines ("<date> <time> \"message\"\n"), in order.
std::vector<std::string> logMessages(const std::string& log, const std::string& start) {
    std::vector<std::string> messages;
    // `start` goes into the expression as it is, so callers may pass a pattern such as "[ab] vs "
    // and must mind characters with a special meaning. Groups inside it are numbered after the
    // outer one, so group 1 remains the whole message. A message with a line break does not match,
    // which is why summary has an expression of its own.
    const std::regex line("[0-9]+-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} \"(" +
                          start + "[^\"\n]*)\"\n");
    for (std::sregex_iterator match(log.begin(), log.end(), line), end; match != end; ++match) {
        messages.push_back((*match)[1]);
    }
    return messages;
}

// Every file written into `directory` and below, the inputs left out, by
// path relative to it: the compressed results file unpacked with its date
// masked (the only thing that may differ between two diffs of a pair), every
// other file as it is.
std::map<std::string, std::string> outputsOf(const std::string& directory) {
    std::map<std::string, std::string> outputs;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(directory)) {
        const std::string extension = entry.path().extension().string();
        // Folders are left out as entries, but the iteration still descends into them. Databases
        // are not skipped, so a test with .idb files finds them among the outputs.
        if (!fs::is_regular_file(entry.status()) || extension == ".callGraph" ||
            extension == ".flowGraphs") {
            continue;
        }
        std::string content = readTextFile(entry.path().string());
        if (extension == ".Tavrel") {
            // The results file is unpacked first because a date inside compressed data cannot be
            // masked.
            content =
                std::regex_replace(gunzip(content), std::regex("<Date>[^<]*</Date>"), "<Date/>");
        }
        // Relative paths let the outputs of different folders be compared as maps.
        outputs[fs::relative(entry.path(), directory).string()] = std::move(content);
    }
    return outputs;
}

class CBatchRunTest : public testing::Test {
protected:
    // The input folder and a configuration with one thread exist before each test starts. With one
    // thread the log messages come in a fixed order, which several tests compare.
    CBatchRunTest() {
        fs::create_directories(input());
        setThreads("1");
    }

    std::string input() const { return m_Root.file("in"); }
    std::string inputFile(const std::string& name) const { return input() + "/" + name; }

    // The shipped configuration with the thread count and the stand-in
    // disassembler (both executables in `idaDirectory`).
    void
    setThreads(const std::string& threads,
               const std::string& idaDirectory = fs::path(FAKE_IDA_BINARY).parent_path().string(),
               const std::string& executable64 = "fake-ida") {
        // Each call starts from the shipped file and not from the last written one. A call that
        // gives just the thread count therefore also puts the disassembler back to its default.
        std::string config = readTextFile(std::string(VELMORA_SOURCE_DIR) + "/config/Corvane.xml");
        config = std::regex_replace(config, std::regex("<Threads use=\"[^\"]*\""),
                                    "<Threads use=\"" + threads + "\"");
        config = std::regex_replace(config, std::regex("<Ida [^>]*>"),
                                    "<Ida directory=\"" + idaDirectory +
                                        "\" executable=\"fake-ida\" executable64=\"" +
                                        executable64 + "\" />");
        writeTextFile(m_Root.file("Corvane.xml"), config);
    }

    // The seed decides the content of the program, so tests use different seeds where the programs
    // should differ. Both graph files are written into the input folder under the given name.
    void addProgram(const std::string& name, uint64_t seed) {
        writeProgram(generateProgram(30, seed, name), inputFile(name));
    }

    // Runs velmora in the sandbox, with -c and -v added.
    CRunResult velmora(std::vector<std::string> arguments) {
        // -c keeps the run on the configuration of this test, and -v brings the messages that
        // logMessages and summary read to standard error.
        arguments.insert(arguments.begin(), {VELMORA_BINARY, "-c", m_Root.file("Corvane.xml")});
        arguments.push_back("-v");
        return runProgram(arguments, userEnvironment(m_Root), m_Root.path());
    }

    // The counts of the summary line ("2" for "2 files exported", "0 of 2, 2
    // failed" for "0 of 2 pairs diffed, 2 failed"); fails the test without one.
    std::pair<std::string, std::string> summary(const CRunResult& result) {
        std::smatch match;
        const std::string counts = "([0-9]+(?: of [0-9]+)?) ";
        const std::string failed = "(, [0-9]+ failed)? in [0-9]+\\.[0-9]{2} seconds";
        // The summary is one log message of two lines, the first for exports and the second for
        // pairs. Groups 1 and 2 hold the count and the failures of the exports, groups 3 and 4
        // those of the pairs.
        const std::regex line("\n[0-9-]+ [0-9:.]+ \"" + counts + "files exported" + failed + "\n" +
                              counts + "pairs diffed" + failed + "\"\n");
        EXPECT_TRUE(std::regex_search(result.m_Stderr, match, line)) << result.m_Stderr;
        // A part without failures adds nothing, because an unmatched group gives an empty string.
        // "2 of 6 pairs diffed, 4 failed" becomes "2 of 6, 4 failed". If the line was not found
        // all groups are empty, and the check above has already failed the test.
        return {match.str(1) + match.str(2), match.str(3) + match.str(4)};
    }

    CTempDir m_Root;
};

} // namespace

TEST_F(CBatchRunTest, ExportOnlyRunsTheDisassemblerPerDatabaseAndDiffsNothing) {
    writeTextFile(inputFile("a.idb"), "first database");
    writeTextFile(inputFile("b.i64"), "second database");
    // The name contains .idb but does not end with it, so the file must not be counted as a
    // database.
    writeTextFile(inputFile("b.idb.txt"), "not a database");
    const CRunResult result = velmora({"-i", input(), "-e"});
    EXPECT_EQ(result.m_ExitCode, 0) << result.m_Stderr;
    EXPECT_EQ(summary(result), std::make_pair(std::string("2"), std::string("0")));
    EXPECT_TRUE(logMessages(result.m_Stderr, "diffing ").empty());
    // The script for the disassembler is written for the run and must be gone when the run ends.
    EXPECT_FALSE(fs::exists(inputFile("runIda.idc")));

    for (const std::string name : {"a", "b"}) {
        EXPECT_TRUE(fs::is_regular_file(inputFile(name + ".callGraph"))) << name;
        EXPECT_TRUE(fs::is_regular_file(inputFile(name + ".flowGraphs"))) << name;
    }
    const std::string script = "script:\n#include <idc.idc>\nstatic main()\n{\n\tBatch(0);\n"
                               "\tWait();\n\tExit( 1 - RunPlugin(\"exporter\", 4));\n}\n";
    // The received file lists what the disassembler was given: its arguments, an environment
    // variable and the text of the script. The whole text is compared, so an additional argument
    // or another order fails as well.
    EXPECT_EQ(readTextFile(inputFile("a.idb.received")),
              "argv[0]=" + std::string(FAKE_IDA_BINARY) +
                  "\nargv[1]=-A\nargv[2]=-OExporterModule:" + input() + "\nargv[3]=-S" + input() +
                  "/runIda.idc\nargv[4]=" + input() + "/a.idb\nTVHEADLESS=1\n" + script);
    // For the second database it is enough that its own path is passed; the other arguments were
    // checked above.
    EXPECT_TRUE(contains(readTextFile(inputFile("b.i64.received")),
                         "\nargv[4]=" + input() + "/b.i64\nTVHEADLESS=1\n"));
}

TEST_F(CBatchRunTest, ExportProgressCountsDownInNameOrder) {
    setThreads("2");
    // The databases are created out of order, so the sorted messages cannot come from the order of
    // creation.
    for (const std::string name : {"e", "c", "a", "d", "b"}) {
        writeTextFile(inputFile(name + ".idb"), "database " + name);
    }
    const CRunResult result = velmora({"-i", input(), "-e"});
    EXPECT_EQ(result.m_ExitCode, 0) << result.m_Stderr;
    // The number counts the databases not yet taken: with five of them the first message says 4
    // left and the last 0. Two threads take them, so taking one and reporting it must not be
    // interleaved with the other thread.
    const std::vector<std::string> expected = {"exporting: a, 4 left", "exporting: b, 3 left",
                                               "exporting: c, 2 left", "exporting: d, 1 left",
                                               "exporting: e, 0 left"};
    EXPECT_EQ(logMessages(result.m_Stderr, "exporting: "), expected);
    EXPECT_EQ(summary(result).first, "5");
}

TEST_F(CBatchRunTest, DatabaseKindChoosesTheExecutable) {
    const std::string ida = m_Root.file("ida");
    fs::create_directories(ida);
    // Both names lead to the same program. It records the name it was started by, and this shows
    // which of the two executables was chosen.
    fs::create_symlink(FAKE_IDA_BINARY, ida + "/fake-ida");
    fs::create_symlink(FAKE_IDA_BINARY, ida + "/fake-ida64");
    setThreads("1", ida, "fake-ida64");
    writeTextFile(inputFile("a.idb"), "32-bit");
    // Both databases of a would be exported to the same files, so one of them has to give way. The
    // checks below expect the .idb to be used and the .i64 to be left alone, which makes 2 exports
    // from 3 databases.
    writeTextFile(inputFile("a.i64"), "64-bit, same queue name");
    writeTextFile(inputFile("b.i64"), "64-bit");
    const CRunResult result = velmora({"-i", input(), "-e"});
    EXPECT_EQ(result.m_ExitCode, 0) << result.m_Stderr;
    EXPECT_EQ(summary(result).first, "2");
    EXPECT_TRUE(
        contains(readTextFile(inputFile("a.idb.received")), "argv[0]=" + ida + "/fake-ida\n"));
    EXPECT_FALSE(fs::exists(inputFile("a.i64.received")));
    EXPECT_TRUE(
        contains(readTextFile(inputFile("b.i64.received")), "argv[0]=" + ida + "/fake-ida64\n"));
}

TEST_F(CBatchRunTest, MissingDisassemblerStopsTheExporterAndItsPairsFail) {
    setThreads("1", m_Root.file("no-ida-here"));
    writeTextFile(inputFile("a.idb"), "database a");
    writeTextFile(inputFile("b.idb"), "database b");
    const CRunResult result = velmora({"-i", input()});
    EXPECT_EQ(result.m_ExitCode, 4) << "finished, with pairs skipped\n" << result.m_Stderr;
    // The export stops at the first failed start, since the next one would fail in the same way.
    // Hence there is no message for b, with 1 still left.
    EXPECT_EQ(logMessages(result.m_Stderr, "exporting: "),
              std::vector<std::string>{"exporting: a, 1 left"});
    for (const std::string& report :
         {std::string("velmora: error: cannot start the disassembler to export a: No such file or "
                      "directory"),
          "velmora: error: a vs b: file not found: " + inputFile("a.callGraph")}) {
        EXPECT_TRUE(contains(result.m_Stderr, "\n" + report + "\n")) << result.m_Stderr;
    }
    EXPECT_EQ(
        logMessages(result.m_Stderr, "failed to spawn"),
        std::vector<std::string>{"failed to spawn IDA export process: No such file or directory"});
    // Each direction fails on the graph file of its own primary, which is the first file opened
    // for the pair.
    const std::vector<std::string> failures = {
        "a vs b : file not found: " + inputFile("a.callGraph"),
        "b vs a : file not found: " + inputFile("b.callGraph")};
    // The pattern finds messages that begin with a pair of names and leaves out those that begin
    // with "diffing".
    EXPECT_EQ(logMessages(result.m_Stderr, "[ab] vs "), failures);
    // a could not be started, b was never taken.
    EXPECT_EQ(summary(result),
              std::make_pair(std::string("0 of 2, 2 failed"), std::string("0 of 2, 2 failed")));
    // The script must also be removed when the export fails.
    EXPECT_FALSE(fs::exists(inputFile("runIda.idc")));
}

TEST_F(CBatchRunTest, ThreadCountThatIsNoCountEndsTheRunBeforeAnything) {
    writeTextFile(inputFile("a.idb"), "database a");
    addProgram("b.exe", 1);
    addProgram("c.exe", 2);
    // The values are a word, zero, a negative number and a fraction. Each must be refused as a
    // whole; reading 2.5 as 2, for example, would hide the mistake.
    for (const std::string threads : {"abc", "0", "-1", "2.5"}) {
        setThreads(threads);
        const CRunResult result = velmora({"-i", input()});
        EXPECT_EQ(result.m_ExitCode, 1) << threads << "\n" << result.m_Stderr;
        EXPECT_TRUE(contains(result.m_Stderr, "\nvelmora: error: config file " +
                                                  m_Root.file("Corvane.xml") + ": Threads use=\"" +
                                                  threads + "\" is not a number of threads"))
            << result.m_Stderr;
        // The folder offers both kinds of work, a database to export and two programs to diff, so
        // the absence of these messages and files shows that the setting is checked before either
        // phase.
        EXPECT_TRUE(logMessages(result.m_Stderr, "(exporting|reading|diffing) ").empty());
        EXPECT_FALSE(contains(result.m_Stderr, " pairs diffed"));
        EXPECT_FALSE(fs::exists(inputFile("a.callGraph")));
        EXPECT_FALSE(fs::exists(inputFile("b.exe vs c.exe.Tavrel")));
        EXPECT_FALSE(fs::exists(inputFile("runIda.idc")));
    }
    // The forms the configuration reader takes stay valid.
    setThreads("0x2");
    const CRunResult result = velmora({"-i", input()});
    EXPECT_EQ(result.m_ExitCode, 0) << result.m_Stderr;
    // The refused runs left the database without its graph files, so this run exports it. The
    // export and the two generated programs are three executables, which makes 3 * 2 = 6 pairs.
    EXPECT_EQ(summary(result), std::make_pair(std::string("1"), std::string("6")));
}

TEST_F(CBatchRunTest, SummaryCountsFailedPairsAndTheExitCodeSaysSo) {
    struct CCase {
        std::vector<std::string> m_Broken; // call graph files that are not one
        std::string m_Diffed;
        int m_ExitCode;
    };
    // Two programs give two ordered pairs, and both contain each program. One broken file
    // therefore fails as many pairs as two broken files do.
    const std::vector<CCase> cases = {{{}, "2", 0},
                                      {{"b.exe"}, "0 of 2, 2 failed", 4},
                                      {{"a.exe", "b.exe"}, "0 of 2, 2 failed", 4}};
    for (const CCase& test : cases) {
        // The folder is emptied for each case, so that neither results nor broken files of the
        // case before take part.
        fs::remove_all(input());
        fs::create_directories(input());
        addProgram("a.exe", 1);
        addProgram("b.exe", 2);
        for (const std::string& name : test.m_Broken) {
            // This overwrites the call graph that addProgram has just written, so it has to come
            // after it. The flow graphs remain intact.
            writeTextFile(inputFile(name + ".callGraph"), "not a call graph");
        }
        const CRunResult result = velmora({"-i", input()});
        EXPECT_EQ(result.m_ExitCode, test.m_ExitCode) << result.m_Stderr;
        EXPECT_EQ(summary(result), std::make_pair(std::string("0"), test.m_Diffed));
    }
}

TEST_F(CBatchRunTest, PairsWhoseResultsWouldShareNamesFailAndNameEachOther) {
    // Results are named "primary vs secondary", which is ambiguous when a name itself contains "
    // vs ". The pairs (A vs B, C) and (A, B vs C) would both write A vs B vs C.
    for (const std::string name : {"A", "A vs B", "B vs C", "C"}) {
        addProgram(name, name.size());
    }
    const CRunResult result = velmora({"-i", input(), "-l"});
    EXPECT_EQ(result.m_ExitCode, 4) << result.m_Stderr;
    // Four executables make 12 pairs, of which the two with the shared name fail. Neither is
    // preferred, because whichever came second would overwrite the results of the first.
    EXPECT_EQ(summary(result).second, "10 of 12, 2 failed");
    const std::string first = "primary [A vs B] and secondary [C]";
    const std::string second = "primary [A] and secondary [B vs C]";
    const std::string shared = " (A vs B vs C.*); rename one of the executables";
    // The failures come in pair order, so the pair with primary A is reported first. Each message
    // names its own pair and then the other.
    const std::vector<std::string> failures = {
        "A vs B vs C : skipped: the results of " + second + " would have the names of those of " +
            first + shared,
        "A vs B vs C : skipped: the results of " + first + " would have the names of those of " +
            second + shared};
    EXPECT_EQ(logMessages(result.m_Stderr, "A vs B vs C : "), failures);
    EXPECT_TRUE(logMessages(result.m_Stderr, "diffing A vs B vs C").empty());
    EXPECT_FALSE(fs::exists(inputFile("A vs B vs C.results")));
    // Names with two separators are no problem as long as just one pair leads to them, so these
    // pairs are diffed as usual.
    EXPECT_TRUE(fs::is_regular_file(inputFile("A vs B vs A.results")));
    EXPECT_TRUE(fs::is_regular_file(inputFile("C vs B vs C.results")));
}

TEST_F(CBatchRunTest, InputFilesAreOpenedAsListedWhateverTheCaseOfTheirExtensions) {
    const std::vector<std::pair<std::string, std::string>> spellings = {
        {"UP.CALLGRAPH", "UP.FLOWGRAPHS"},
        {"mixed.CallGraph", "mixed.flowGraphs"},
        {"low.callgraph", "low.flowgraphs"},
        {"usual.callGraph", "usual.flowGraphs"}};
    for (const auto& files : spellings) {
        const std::string& callGraph = files.first;
        const std::string base = callGraph.substr(0, callGraph.find('.'));
        writeProgram(generateProgram(20, base.size(), base), m_Root.file(base));
        // The program is generated in the root folder with the usual extensions and moved into the
        // input folder under the listed spelling. On a file system that distinguishes case, a path
        // rebuilt from the name and a fixed extension would not be found.
        fs::rename(m_Root.file(base + ".callGraph"), inputFile(callGraph));
        fs::rename(m_Root.file(base + ".flowGraphs"), inputFile(files.second));
    }
    const CRunResult result = velmora({"-i", input()});
    EXPECT_EQ(result.m_ExitCode, 0) << result.m_Stderr;
    // Four programs make 4 * 3 = 12 pairs, so each spelling is read both as primary and as
    // secondary.
    EXPECT_EQ(summary(result).second, "12");
    EXPECT_TRUE(fs::is_regular_file(inputFile("UP vs low.Tavrel")));
    EXPECT_TRUE(fs::is_regular_file(inputFile("mixed vs UP.Tavrel")));
}

TEST_F(CBatchRunTest, ConfigurationWithoutBatchKeysIsLeftAsItIsAfterTheRun) {
    std::string config = readTextFile(m_Root.file("Corvane.xml"));
    // Removes the entry that setThreads wrote, so the run has to use its built-in defaults for the
    // disassembler.
    config = std::regex_replace(config, std::regex("<Ida [^>]*>"), "");
    writeTextFile(m_Root.file("Corvane.xml"), config);
    writeTextFile(inputFile("a.idb"), "database a");
    const CRunResult result = velmora({"-i", input(), "-e"});
    // The failed export decides the exit code; the defaults used for the
    // missing Ida entry have no place in the file, which is no failure.
    EXPECT_EQ(result.m_ExitCode, 4) << result.m_Stderr;
    EXPECT_TRUE(logMessages(result.m_Stderr, "exporting: ").size() == 1) << result.m_Stderr;
    // The program path is "/" alone, a directory.
    EXPECT_EQ(logMessages(result.m_Stderr, "failed to spawn"),
              std::vector<std::string>{"failed to spawn IDA export process: Permission denied"});
    // Called for the check inside it: a summary line must be written even though the export
    // failed. The counts are not compared.
    summary(result);
    EXPECT_EQ(result.m_Stderr.find("Error saving config file"), std::string::npos)
        << result.m_Stderr;
    // Equal text shows that the run did not write its defaults into the configuration of the user.
    EXPECT_EQ(readTextFile(m_Root.file("Corvane.xml")), config);
}

TEST_F(CBatchRunTest, EveryOrderedPairIsDiffedOnceKeepingThePrimaryLoaded) {
    // The programs are added out of order, so the expected order of the pairs must come from
    // sorting the names.
    addProgram("c.exe", 3);
    addProgram("a.exe", 1);
    addProgram("b.exe", 2);
    const CRunResult result = velmora({"-i", input()});
    EXPECT_EQ(result.m_ExitCode, 0) << result.m_Stderr;
    EXPECT_EQ(summary(result), std::make_pair(std::string("0"), std::string("6")));
    const std::vector<std::string> pairs = {"a.exe vs b.exe", "a.exe vs c.exe", "b.exe vs a.exe",
                                            "b.exe vs c.exe", "c.exe vs a.exe", "c.exe vs b.exe"};
    std::vector<std::string> diffed;
    for (const std::string& pair : pairs) {
        diffed.push_back("diffing " + pair);
        EXPECT_TRUE(fs::is_regular_file(inputFile(pair + ".Tavrel"))) << pair;
    }
    EXPECT_EQ(logMessages(result.m_Stderr, "diffing "), diffed);
    // One thread: the primary is read once per name, the secondary per pair.
    const std::vector<std::string> reads = {"a.exe", "b.exe", "c.exe", "b.exe", "a.exe",
                                            "c.exe", "c.exe", "a.exe", "b.exe"};
    std::vector<std::string> expectedReads;
    for (const std::string& name : reads) {
        expectedReads.push_back("reading " + name);
    }
    EXPECT_EQ(logMessages(result.m_Stderr, "reading "), expectedReads);
    EXPECT_FALSE(fs::exists(inputFile("runIda.idc")));
}

TEST_F(CBatchRunTest, FilterKeepsThePairsOfOnePrimary) {
    for (const std::string name : {"a.exe", "b.exe", "c.exe"}) {
        // The first letter serves as the seed, which gives each program a different one.
        addProgram(name, name[0]);
    }
    const std::vector<std::string> diffed = {"diffing b.exe vs a.exe", "diffing b.exe vs c.exe"};
    // The primary may be given by its name or by the name of its call graph file. The second round
    // diffs both pairs again although their results exist, since --resume is not given.
    for (const std::string filter : {"b.exe", "b.exe.callGraph"}) {
        const CRunResult result = velmora({"-i", input(), "-j", filter});
        EXPECT_EQ(result.m_ExitCode, 0) << result.m_Stderr;
        EXPECT_EQ(logMessages(result.m_Stderr, "diffing "), diffed) << filter;
        EXPECT_EQ(summary(result).second, "2");
    }
    // In batch mode -j is a name and not a path, so even the path of an existing program is
    // refused instead of silently selecting no pairs.
    const CRunResult unknown = velmora({"-i", input(), "-j", inputFile("b.exe")});
    EXPECT_EQ(unknown.m_ExitCode, 1) << unknown.m_Stderr;
    EXPECT_TRUE(logMessages(unknown.m_Stderr, "diffing ").empty());
    EXPECT_TRUE(contains(unknown.m_Stderr, "\nvelmora: error: -j " + inputFile("b.exe") +
                                               ": no executable of that name in " + input()))
        << unknown.m_Stderr;
}

TEST_F(CBatchRunTest, OneExecutableOrNoneDiffsNothing) {
    // The first round runs on the empty folder and the second on a single program. Neither has a
    // pair, which counts as success, and the single program is not even read.
    for (int count = 0; count < 2; ++count) {
        if (count == 1) {
            addProgram("only.exe", 5);
        }
        const CRunResult result = velmora({"-i", input()});
        EXPECT_EQ(result.m_ExitCode, 0) << result.m_Stderr;
        EXPECT_EQ(summary(result), std::make_pair(std::string("0"), std::string("0")));
        EXPECT_TRUE(logMessages(result.m_Stderr, "reading ").empty());
    }
}

TEST_F(CBatchRunTest, FailingPairsAreReportedAndTheOthersWritten) {
    setThreads("2");
    for (const std::string name : {"a.exe", "b.exe", "c.exe"}) {
        addProgram(name, name[0]);
    }
    // The file has the extension of a call graph and is therefore listed as a fourth executable.
    // It takes part in 3 pairs as primary and 3 as secondary, so 6 of the 12 pairs fail.
    writeTextFile(inputFile("broken.exe.callGraph"), "not a call graph");
    const CRunResult result = velmora({"-i", input(), "-l"});
    EXPECT_EQ(result.m_ExitCode, 4) << result.m_Stderr;
    EXPECT_EQ(summary(result).second, "6 of 12, 6 failed");
    // Two threads may finish the pairs in any order, so the names are collected in a set.
    std::set<std::string> failed;
    for (const std::string& line : logMessages(result.m_Stderr, "[a-z.]+ vs [a-z.]+ : ")) {
        failed.insert(line.substr(0, line.find(" : ")));
    }
    const std::set<std::string> expectedFailures = {"a.exe vs broken.exe", "b.exe vs broken.exe",
                                                    "c.exe vs broken.exe", "broken.exe vs a.exe",
                                                    "broken.exe vs b.exe", "broken.exe vs c.exe"};
    EXPECT_EQ(failed, expectedFailures);
    std::set<std::string> reported;
    // On standard error a colon follows the pair directly, while the log has a blank before it.
    // The two expressions thus find two different reports of the same failure.
    const std::regex report("\nvelmora: error: ([a-z.]+ vs [a-z.]+): ");
    for (std::sregex_iterator match(result.m_Stderr.begin(), result.m_Stderr.end(), report), end;
         match != end; ++match) {
        reported.insert((*match)[1]);
    }
    EXPECT_EQ(reported, expectedFailures) << "each failure reported on standard error";
    for (const std::string pair : {"a.exe vs b.exe", "a.exe vs c.exe", "b.exe vs a.exe",
                                   "b.exe vs c.exe", "c.exe vs a.exe", "c.exe vs b.exe"}) {
        EXPECT_TRUE(fs::is_regular_file(inputFile(pair + ".results"))) << pair;
    }
}

TEST_F(CBatchRunTest, PairsAreReadFromTheOutputDirectory) {
    addProgram("a.exe", 1);
    // c and d are exported to the output folder, while the graph files of a.exe lie in the input
    // folder. Pairs are read from the output folder, so (c, d) and (d, c) succeed and the four
    // pairs with a.exe do not find its call graph.
    writeTextFile(inputFile("c.idb"), "database c");
    writeTextFile(inputFile("d.idb"), "database d");
    const std::string output = m_Root.file("out");
    fs::create_directories(output);
    const CRunResult result = velmora({"-i", input(), "-o", output});
    EXPECT_EQ(result.m_ExitCode, 4) << result.m_Stderr;
    EXPECT_EQ(summary(result), std::make_pair(std::string("2"), std::string("2 of 6, 4 failed")));
    EXPECT_EQ(logMessages(result.m_Stderr, "[a-z.]+ vs [a-z.]+ : file not found: ").size(), 4u)
        << result.m_Stderr;
    EXPECT_TRUE(contains(result.m_Stderr,
                         "\"a.exe vs c : file not found: " + output + "/a.exe.callGraph\"\n"));
    EXPECT_TRUE(fs::is_regular_file(output + "/c vs d.Tavrel"));
    EXPECT_TRUE(fs::is_regular_file(output + "/d vs c.Tavrel"));
    // Neither the script nor the exported graphs may end up in the wrong folder: the script is
    // removed from the output folder, and the input folder receives no call graph.
    EXPECT_FALSE(fs::exists(output + "/runIda.idc"));
    EXPECT_FALSE(fs::exists(inputFile("c.callGraph")));
}

TEST_F(CBatchRunTest, ResultsAreTheSameBytesForAnyThreadCountAndAsTheSingleDiff) {
    // Two families of versions, so that pairs range from close to unrelated.
    const CSyntheticProgram first = generateProgram(40, 5, "first");
    const CSyntheticProgram second = generateProgram(50, 9, "second");
    const std::map<std::string, CSyntheticProgram> programs = {
        {"p1.exe", first},
        {"p2.exe", mutateProgram(first, 1)},
        {"p3.exe", mutateProgram(mutateProgram(first, 1), 2, 30)},
        {"p4.exe", second},
        {"p5.exe", mutateProgram(second, 3)}};
    for (const auto& [name, program] : programs) {
        writeProgram(program, inputFile(name));
        // Functions without a name have to be told apart by something else in the results, and
        // that must not depend on which threads or earlier diffs came first. The test needs enough
        // of them to show a difference.
        const auto unnamed = std::count_if(
            program.m_Functions.begin(), program.m_Functions.end(),
            [](const CSyntheticFunction& function) { return function.m_Name.empty(); });
        ASSERT_GT(unnamed, 3) << name << ": unnamed functions are what this test is about";
    }
    const std::vector<std::string> writers = {"-l", "-x", "-b", "--json"};

    // What a batch run must write: each pair's single diff, its XML files in
    // the pair's folder.
    std::map<std::string, std::string> expected;
    // Finds quoted names that consist of digits alone, which is how unnamed functions appear in
    // the results log.
    const std::regex unnamedName("\t\"[0-9]+\"");
    std::size_t unnamedMatches = 0;
    for (const auto& [primary, unused1] : programs) {
        for (const auto& [secondary, unused2] : programs) {
            if (primary == secondary) {
                continue;
            }
            const std::string pair = primary + " vs " + secondary;
            // Each single diff gets a folder of its own, so the XML files of different pairs,
            // which have the same names, do not overwrite each other.
            const std::string directory = m_Root.file("single/" + pair);
            fs::create_directories(directory);
            std::vector<std::string> arguments = {
                "-i", inputFile(primary), "-j", inputFile(secondary), "-o", directory};
            arguments.insert(arguments.end(), writers.begin(), writers.end());
            const CRunResult result = velmora(arguments);
            ASSERT_EQ(result.m_ExitCode, 0) << result.m_Stderr;
            for (const auto& [file, content] : outputsOf(directory)) {
                // A single diff writes its XML files directly into its output folder, while a
                // batch run puts them into a folder for each pair. The prefix gives both the same
                // key.
                expected[file.ends_with(".xml") ? pair + "/" + file : file] = content;
            }
            const std::string results = readTextFile(directory + "/" + pair + ".results");
            unnamedMatches +=
                std::distance(std::sregex_iterator(results.begin(), results.end(), unnamedName),
                              std::sregex_iterator());
        }
    }
    // Five programs make 20 pairs, and each of the four writers leaves at least one file per pair.
    // This guards against comparing nothing.
    ASSERT_GE(expected.size(), 20u * 4u);
    ASSERT_GT(unnamedMatches, 20u) << "matches of unnamed functions are compared too";

    // The batch overview (with --json) has no single diff to compare with:
    // it must be the same for every thread count.
    std::map<std::string, std::string> firstOverview;
    for (const std::string threads : {"1", "2", "8"}) {
        setThreads(threads);
        // Pairs are read from the output directory: one copy per run.
        const std::string directory = m_Root.file("batch-" + threads);
        fs::create_directories(directory);
        for (const auto& [name, program] : programs) {
            writeProgram(program, directory + "/" + name);
        }
        std::vector<std::string> arguments = {"-i", directory};
        arguments.insert(arguments.end(), writers.begin(), writers.end());
        const CRunResult result = velmora(arguments);
        ASSERT_EQ(result.m_ExitCode, 0) << result.m_Stderr;
        EXPECT_EQ(summary(result).second, "20");
        std::map<std::string, std::string> outputs = outputsOf(directory);
        std::map<std::string, std::string> overview;
        // These three files belong to the batch as a whole and are taken out first, so that what
        // remains can be compared with the single diffs.
        for (const std::string name : {"batch-pairs.jsonl", "batch.json", "batch.html"}) {
            overview[name] = outputs[name];
            EXPECT_EQ(outputs.erase(name), 1u) << name;
        }
        // The run with one thread provides the overview with which the runs on 2 and 8 threads are
        // compared.
        if (firstOverview.empty()) {
            firstOverview = overview;
        }
        EXPECT_TRUE(overview == firstOverview) << threads << " threads";
        // The loop below looks up the expected files and would not notice additional ones; the
        // equal number rules them out.
        EXPECT_EQ(outputs.size(), expected.size()) << threads << " threads";
        for (const auto& [file, content] : expected) {
            const auto found = outputs.find(file);
            ASSERT_NE(found, outputs.end()) << file << " with " << threads << " threads";
            // The contents are compared inside EXPECT_TRUE, so a failure names the file instead of
            // printing both contents in full.
            EXPECT_TRUE(found->second == content)
                << file << " with " << threads << " threads differs from the single diff";
        }
    }
}

TEST_F(CBatchRunTest, ShardsTogetherWriteTheWholeRunAndTheirSummariesAddUp) {
    setThreads("2");
    const std::string sharded = m_Root.file("sharded");
    fs::create_directories(sharded);
    // Both folders get the same programs and the same database, one for the whole run and one for
    // the shards.
    for (const std::string& directory : {input(), sharded}) {
        for (const std::string name : {"a.exe", "b.exe", "c.exe"}) {
            writeProgram(generateProgram(30, name[0], name), directory + "/" + name);
        }
        writeTextFile(directory + "/d.idb", "database d");
    }
    ASSERT_EQ(velmora({"-i", input(), "-l", "-b"}).m_ExitCode, 0);

    // Run one after the other, so that shard 1 exports the database first.
    for (const std::string number : {"1", "2", "3"}) {
        const CRunResult result = velmora({"-i", sharded, "-l", "-b", "--shard", number + "/3"});
        EXPECT_EQ(result.m_ExitCode, 0) << result.m_Stderr;
        // Three programs and the exported database make 12 pairs, 4 for each of the 3 shards.
        // Shard 1 exports the database; shards 2 and 3 find its graph files in the folder and
        // export nothing.
        EXPECT_EQ(summary(result),
                  std::make_pair(std::string(number == "1" ? "1" : "0"), std::string("4")));
        EXPECT_EQ(logMessages(result.m_Stderr, "exporting: ").size(), number == "1" ? 1u : 0u);
        const std::string summaryFile = sharded + "/batch-summary-" + number + "-of-3.json";
        EXPECT_TRUE(contains(readTextFile(summaryFile),
                             "\n  \"shard\": " + number +
                                 ",\n  \"shards\": 3,\n  \"pairs\": 4,\n  \"diffed\": 4,\n  "
                                 "\"resumed\": 0,\n  \"failed\": 0,\n  \"failures\": [],\n"))
            << readTextFile(summaryFile);
    }
    // What the stand-in disassembler received names the folder.
    std::map<std::string, std::string> whole = outputsOf(input());
    std::map<std::string, std::string> shards = outputsOf(sharded);
    // The summaries exist in the folder of the shards alone, so erasing them from the other map
    // has no effect there.
    for (const std::string name : {"d.idb.received", "batch-summary-1-of-3.json",
                                   "batch-summary-2-of-3.json", "batch-summary-3-of-3.json"}) {
        EXPECT_EQ(shards.erase(name), 1u) << name;
        whole.erase(name);
    }
    // For each of the 12 pairs there are two files, one from -l and one from -b. The remaining
    // file is the database d.idb itself, which outputsOf does not leave out as an input.
    EXPECT_EQ(whole.size(), 12u * 2u + 1u);
    EXPECT_TRUE(whole == shards) << "the shards' results differ from those of the whole run";

    const CRunResult merged = velmora({"--merge-summaries", sharded});
    EXPECT_EQ(merged.m_ExitCode, 0) << merged.m_Stderr;
    EXPECT_EQ(merged.m_Stdout, "12 pairs in 3 of 3 shards: 12 diffed, 0 resumed, 0 failed\n");
    // The merge also writes the added counts to a file, not just to standard output.
    EXPECT_TRUE(contains(readTextFile(sharded + "/batch-summary.json"), "\n  \"pairs\": 12,\n"));
}

TEST_F(CBatchRunTest, ShardSummaryNamesFailedPairsAndTheMergeNamesMissingShards) {
    addProgram("a.exe", 1);
    addProgram("b.exe", 2);
    writeTextFile(inputFile("broken.exe.callGraph"), "not a call graph");
    // Shard 2 of 2 takes (a, broken), (b, broken) and (broken, b).
    const CRunResult second = velmora({"-i", input(), "--shard", "2/2"});
    EXPECT_EQ(second.m_ExitCode, 4) << second.m_Stderr;
    EXPECT_EQ(summary(second).second, "0 of 3, 3 failed");
    const std::string shardSummary = readTextFile(inputFile("batch-summary-2-of-2.json"));
    for (const std::string pair :
         {"\"a.exe\", \"secondary\": \"broken.exe\"", "\"b.exe\", \"secondary\": \"broken.exe\"",
          "\"broken.exe\", \"secondary\": \"b.exe\""}) {
        EXPECT_TRUE(contains(shardSummary, "\n    {\"primary\": " + pair + ", \"reason\": \""))
            << pair << "\n"
            << shardSummary;
    }
    EXPECT_TRUE(contains(shardSummary, "\n  \"diffed\": 0,\n  \"resumed\": 0,\n  \"failed\": 3,"));

    const CRunResult missing = velmora({"--merge-summaries", input()});
    EXPECT_EQ(missing.m_ExitCode, 1) << missing.m_Stderr;
    // The merge reports what it has and names the absent shard. The exit code is 1 and not 4,
    // because an incomplete batch weighs more than failed pairs.
    EXPECT_EQ(missing.m_Stdout,
              "3 pairs in 1 of 2 shards: 0 diffed, 0 resumed, 3 failed; missing shards: 1\n");
    EXPECT_TRUE(contains(missing.m_Stderr, "\nvelmora: error: " + input() +
                                               ": no summary of shard 1 of 2 (run those shards "
                                               "again, with --resume)\n"))
        << missing.m_Stderr;

    // Shard 1 has (a, b), (b, a) and (broken, a). The last one fails, so even a shard with two
    // good pairs ends with 4. Together with shard 2 this gives 2 diffed and 4 failed.
    EXPECT_EQ(velmora({"-i", input(), "--shard", "1/2"}).m_ExitCode, 4);
    const CRunResult merged = velmora({"--merge-summaries", input()});
    EXPECT_EQ(merged.m_ExitCode, 4) << merged.m_Stderr;
    EXPECT_EQ(merged.m_Stdout, "6 pairs in 2 of 2 shards: 2 diffed, 0 resumed, 4 failed\n");
    const std::string mergedSummary = readTextFile(inputFile("batch-summary.json"));
    // The failure of (broken, a) comes from shard 1 and that of (broken, b) from shard 2. Next to
    // each other in pair order they show that the merge sorts by pair and does not depend on which
    // shard ran first.
    const std::size_t first =
        mergedSummary.find("{\"primary\": \"broken.exe\", \"secondary\": \"a.exe\"");
    const std::size_t last =
        mergedSummary.find("{\"primary\": \"broken.exe\", \"secondary\": \"b.exe\"");
    ASSERT_NE(last, std::string::npos) << mergedSummary;
    // If the first failure were not found its position would be npos, the largest value, and this
    // comparison would fail too. That is why just the other position needs a check of its own.
    EXPECT_LT(first, last) << "failures in pair order\n" << mergedSummary;
}

TEST_F(CBatchRunTest, ResumeLeavesOutPairsWhoseResultsAreComplete) {
    struct CCase {
        std::vector<std::string> m_Writers;
        std::string m_Damaged;  // a results file, relative to the folder
        bool m_MadeOlder;       // false: removed; true: older than the file committed before it
        std::string m_Rediffed; // the pair of the damaged file, none when empty
    };
    // With -l and -b the results log is committed before the compressed file. If the compressed
    // file is older than the log, it must stem from an earlier run and the pair is diffed again.
    // An older log is the normal order and changes nothing. The other cases remove a file, one of
    // them from the folder of a pair, or leave all as it is.
    const std::vector<CCase> cases = {
        {{"-b"}, "b.exe vs a.exe.Tavrel", false, "b.exe vs a.exe"},
        {{"-l", "-b"}, "a.exe vs c.exe.Tavrel", true, "a.exe vs c.exe"},
        {{"-l", "-b"}, "a.exe vs c.exe.results", true, ""},
        {{"-x"}, "c.exe vs b.exe/cgiso.xml", false, "c.exe vs b.exe"},
        {{"--json"}, "", false, ""}};
    for (const CCase& test : cases) {
        fs::remove_all(input());
        fs::create_directories(input());
        for (const std::string name : {"a.exe", "b.exe", "c.exe"}) {
            addProgram(name, name[0]);
        }
        std::vector<std::string> arguments = {"-i", input()};
        arguments.insert(arguments.end(), test.m_Writers.begin(), test.m_Writers.end());
        ASSERT_EQ(velmora(arguments).m_ExitCode, 0);
        // Taken before the damage, as the state that the resumed run has to restore.
        const std::map<std::string, std::string> whole = outputsOf(input());
        if (test.m_MadeOlder) {
            // An hour is far more than a run takes, so the file is certainly older than its
            // companion, whatever the resolution of file times.
            fs::last_write_time(inputFile(test.m_Damaged),
                                fs::last_write_time(inputFile(test.m_Damaged)) - 3600);
        } else if (!test.m_Damaged.empty()) {
            fs::remove(inputFile(test.m_Damaged));
        }
        const std::string label = test.m_Writers.front() + " " + test.m_Damaged;
        arguments.push_back("--resume");

        // The listing gets the same arguments as the real run below, so the two must agree on
        // which pairs are left to do.
        std::vector<std::string> listing = arguments;
        listing.push_back("--list-pairs");
        const CRunResult listed = velmora(listing);
        EXPECT_EQ(listed.m_ExitCode, 0) << listed.m_Stderr;
        const std::string& rediffed = test.m_Rediffed;
        std::string expectedListing;
        if (!rediffed.empty()) {
            const std::size_t vs = rediffed.find(" vs ");
            const std::vector<std::string> order = {"a.exe vs b.exe", "a.exe vs c.exe",
                                                    "b.exe vs a.exe", "b.exe vs c.exe",
                                                    "c.exe vs a.exe", "c.exe vs b.exe"};
            const auto index = std::find(order.begin(), order.end(), rediffed) - order.begin();
            // A line holds the index in the complete pair order and the two names, separated by
            // tabs. The pair b.exe vs a.exe is third, so its line begins with 2: pairs that are
            // left out do not shift the numbers. The 4 skips the separator " vs ".
            expectedListing = std::to_string(index) + "\t" + rediffed.substr(0, vs) + "\t" +
                              rediffed.substr(vs + 4) + "\n";
        }
        EXPECT_EQ(listed.m_Stdout, expectedListing) << label;

        const CRunResult result = velmora(arguments);
        EXPECT_EQ(result.m_ExitCode, 0) << result.m_Stderr;
        // That the pair is diffed here also shows that the listing before it did not write any
        // results.
        EXPECT_EQ(logMessages(result.m_Stderr, "diffing "),
                  rediffed.empty() ? std::vector<std::string>()
                                   : std::vector<std::string>{"diffing " + rediffed})
            << label;
        // Of the six pairs, five are left out when one was damaged and six when none needs another
        // diff.
        EXPECT_EQ(logMessages(result.m_Stderr, "resuming: "),
                  std::vector<std::string>{"resuming: " + std::to_string(rediffed.empty() ? 6 : 5) +
                                           " pairs have complete results and are left out"})
            << label;
        EXPECT_EQ(summary(result).second, rediffed.empty() ? "0" : "1") << label;
        EXPECT_TRUE(outputsOf(input()) == whole) << label << ": the results are those of the run";
    }
}

TEST_F(CBatchRunTest, BatchAdditionsAreRefusedWhereTheyDoNotApply) {
    addProgram("a.exe", 1);
    addProgram("b.exe", 2);
    // The rule is the common ending of all messages about a malformed shard, whether K is zero,
    // above N or not a number, or N is above the limit.
    const std::string shardRule =
        ": give K/N, whole numbers with 1 <= K <= N <= 1000000 (shard K of N, as 2/4)";
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"-i", input(), "--shard", "0/3"}, "--shard 0/3" + shardRule},
        {{"-i", input(), "--shard", "4/3"}, "--shard 4/3" + shardRule},
        {{"-i", input(), "--shard", "two/3", "--list-pairs"}, "--shard two/3" + shardRule},
        {{"-i", inputFile("a.exe"), "-j", inputFile("b.exe"), "--resume"},
         "--shard, --resume and --list-pairs are for batch mode: give -i a directory"},
        {{"-i", input(), "-m", "--list-pairs"},
         "--shard, --resume and --list-pairs diff nothing with -m"},
        {{"-i", input(), "--shard", "1/4294967295"}, "--shard 1/4294967295" + shardRule},
        {{"--merge-summaries", input(), "--shard", "1/2"},
         "--shard does not apply to --merge-summaries (give it alone, or with -v, -c)"},
        {{"-l", "--merge-summaries", input()},
         "--log does not apply to --merge-summaries (give it alone, or with -v, -c)"},
        {{"--overview", input(), "--shard", "1/2"},
         "--shard does not apply to --overview (give it alone, or with -v, -c)"},
        {{"--overview", input(), "-i", input()},
         "--sourcepath1 does not apply to --overview (give it alone, or with -v, -c)"}};
    // Each refusal has to come before any work: a message on its own line, nothing on standard
    // output, even with --list-pairs, and no program read. Options are named in their long form,
    // so -l is reported as --log.
    for (const auto& [arguments, error] : cases) {
        const CRunResult result = velmora(arguments);
        EXPECT_EQ(result.m_ExitCode, 1) << result.m_Stderr;
        EXPECT_TRUE(contains(result.m_Stderr, "\nvelmora: error: " + error + "\n"))
            << result.m_Stderr;
        EXPECT_TRUE(result.m_Stdout.empty()) << result.m_Stdout;
        EXPECT_TRUE(logMessages(result.m_Stderr, "(reading|diffing) ").empty());
    }
    // After all the cases the folder holds just the files written at the start, so no refused run
    // left a summary, a script or a result.
    EXPECT_EQ(namesIn(input()), (std::vector<std::string>{"a.exe.callGraph", "a.exe.flowGraphs",
                                                          "b.exe.callGraph", "b.exe.flowGraphs"}));
}

TEST_F(CBatchRunTest, LaterRunsRemoveTheTemporariesThatStoppedRunsLeftOfTheirOwnPairs) {
    for (const std::string name : {"a.exe", "b.exe", "c.exe"}) {
        addProgram(name, name[0]);
    }
    // A process that has ended, as after kill -9.
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(0);
    }
    ::waitpid(child, nullptr, 0);
    const auto temporary = [](const std::string& name, long process) {
        // The name of a temporary consists of a dot, the final name, the process number and a
        // counter. From it a later run can tell which pair the file belongs to and whether its
        // writer still runs.
        return "." + name + "." + std::to_string(process) + "-0.tmp";
    };
    const std::vector<std::string> other = {
        // Shard 2 of 2 takes (a, c), (b, c) and (c, b); shard 1 the others.
        temporary("a.exe vs c.exe.Tavrel", child), temporary("batch-summary-2-of-2.json", child),
        // A process of this machine that still runs.
        temporary("a.exe vs b.exe.json", ::getpid())};
    for (const bool resume : {false, true}) {
        // All of these belong to shard 1 of 2 and to a process that has ended. With the folder
        // created below they make the 5 that the run reports as removed.
        const std::vector<std::string> stale = {temporary("a.exe vs b.exe.Tavrel", child),
                                                temporary("b.exe vs a.exe.json", child),
                                                temporary("batch-summary-1-of-2.json", child),
                                                temporary("batch-pairs-1-of-2.jsonl", child)};
        for (const std::string& name : stale) {
            writeTextFile(inputFile(name), "partial");
        }
        const std::string report = inputFile(temporary("c.exe vs a.exe.files", child));
        // A temporary can also be a folder with files in it, which has to be removed with its
        // content.
        fs::create_directory(report);
        writeTextFile(report + "/detail.js", "partial");
        for (const std::string& name : other) {
            writeTextFile(inputFile(name), "partial");
        }
        std::vector<std::string> arguments = {"-i", input(), "--shard", "1/2", "--json"};
        if (resume) {
            arguments.push_back("--resume");
        }
        const CRunResult result = velmora(arguments);
        EXPECT_EQ(result.m_ExitCode, 0) << result.m_Stderr;
        EXPECT_EQ(logMessages(result.m_Stderr, "removed "),
                  std::vector<std::string>{"removed 5 hidden temporaries that stopped runs left"});
        std::vector<std::string> hidden;
        for (const std::string& name : namesIn(input())) {
            if (name.starts_with(".")) {
                hidden.push_back(name);
            }
        }
        // The hidden files that remain must be exactly those of the other shard and of the running
        // process. The expected names are sorted to match the order of the listing, since the
        // process numbers are not known in advance.
        std::vector<std::string> expected = other;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(hidden, expected) << (resume ? "--resume" : "plain");
    }

    // With -j the other primaries' pairs, and the pair records' name that
    // runs over them use as well, are left to those runs.
    for (const std::string& name : other) {
        // Clears what the rounds above left on purpose, so that the run with -j meets just the
        // files created next.
        fs::remove(inputFile(name));
    }
    const std::vector<std::string> left = {temporary("b.exe vs c.exe.json", child),
                                           temporary("batch-pairs.jsonl", child)};
    for (const std::string& name : left) {
        writeTextFile(inputFile(name), "partial");
    }
    // This is the one temporary that belongs to primary a.exe, so the filtered run removes 1 and
    // leaves the two above.
    writeTextFile(inputFile(temporary("a.exe vs c.exe.json", child)), "partial");
    const CRunResult filtered = velmora({"-i", input(), "-j", "a.exe"});
    EXPECT_EQ(filtered.m_ExitCode, 0) << filtered.m_Stderr;
    EXPECT_EQ(logMessages(filtered.m_Stderr, "removed "),
              std::vector<std::string>{"removed 1 hidden temporaries that stopped runs left"});
    std::vector<std::string> hidden;
    for (const std::string& name : namesIn(input())) {
        if (name.starts_with(".")) {
            hidden.push_back(name);
        }
    }
    EXPECT_EQ(hidden, left);
}
