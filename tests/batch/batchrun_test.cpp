// Batch mode run as a user would run it: the export phase with a stand-in
// disassembler, the diff phase on worker threads, the summary and the
// results, and the same results for any number of threads.
#include "syntheticprogram.h"
#include "testsupport/testutil.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <vector>

namespace fs = boost::filesystem;

namespace {

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The messages of log lines ("<date> <time> \"message\"\n"), in order.
std::vector<std::string> logMessages(const std::string& log, const std::string& start) {
    std::vector<std::string> messages;
    const std::regex line("[0-9]+-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} \"(" +
                          start + "[^\"\n]*)\"\n");
    for (std::sregex_iterator match(log.begin(), log.end(), line), end; match != end; ++match) {
        messages.push_back((*match)[1]);
    }
    return messages;
}

class CBatchRunTest : public testing::Test {
protected:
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
        std::string config = readTextFile(std::string(VELMORA_SOURCE_DIR) + "/config/Corvane.xml");
        config = std::regex_replace(config, std::regex("<Threads use=\"[^\"]*\""),
                                    "<Threads use=\"" + threads + "\"");
        config = std::regex_replace(config, std::regex("<Ida [^>]*>"),
                                    "<Ida directory=\"" + idaDirectory +
                                        "\" executable=\"fake-ida\" executable64=\"" +
                                        executable64 + "\" />");
        writeTextFile(m_Root.file("Corvane.xml"), config);
    }

    void addProgram(const std::string& name, uint64_t seed) {
        writeProgram(generateProgram(30, seed, name), inputFile(name));
    }

    CRunResult velmora(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {VELMORA_BINARY, "-c", m_Root.file("Corvane.xml")});
        arguments.push_back("-v");
        return runProgram(arguments,
                          {{"XDG_CONFIG_HOME", m_Root.file("user")},
                           {"XDG_CONFIG_DIRS", m_Root.file("common")},
                           {"HOME", m_Root.path()}},
                          m_Root.path());
    }

    // The counts of the summary line; fails the test without one.
    std::pair<std::string, std::string> summary(const CRunResult& result) {
        std::smatch match;
        const std::regex line("\n[0-9-]+ [0-9:.]+ \"([0-9]+) files exported in [0-9]+\\.[0-9]{2} "
                              "seconds\n([0-9]+) pairs diffed in [0-9]+\\.[0-9]{2} seconds\"\n");
        EXPECT_TRUE(std::regex_search(result.m_Stderr, match, line)) << result.m_Stderr;
        return {match[1], match[2]};
    }

    CTempDir m_Root;
};

} // namespace

TEST_F(CBatchRunTest, ExportOnlyRunsTheDisassemblerPerDatabaseAndDiffsNothing) {
    writeTextFile(inputFile("a.idb"), "first database");
    writeTextFile(inputFile("b.i64"), "second database");
    writeTextFile(inputFile("b.idb.txt"), "not a database");
    const CRunResult result = velmora({"-i", input(), "-e"});
    EXPECT_EQ(result.m_ExitCode, 0) << result.m_Stderr;
    EXPECT_EQ(summary(result), std::make_pair(std::string("2"), std::string("0")));
    EXPECT_TRUE(logMessages(result.m_Stderr, "diffing ").empty());
    EXPECT_FALSE(fs::exists(inputFile("runIda.idc")));

    for (const std::string name : {"a", "b"}) {
        EXPECT_TRUE(fs::is_regular_file(inputFile(name + ".callGraph"))) << name;
        EXPECT_TRUE(fs::is_regular_file(inputFile(name + ".flowGraphs"))) << name;
    }
    const std::string script = "script:\n#include <idc.idc>\nstatic main()\n{\n\tBatch(0);\n"
                               "\tWait();\n\tExit( 1 - RunPlugin(\"exporter\", 4));\n}\n";
    EXPECT_EQ(readTextFile(inputFile("a.idb.received")),
              "argv[0]=" + std::string(FAKE_IDA_BINARY) +
                  "\nargv[1]=-A\nargv[2]=-OExporterModule:" + input() + "\nargv[3]=-S" + input() +
                  "/runIda.idc\nargv[4]=" + input() + "/a.idb\nTVHEADLESS=1\n" + script);
    EXPECT_TRUE(contains(readTextFile(inputFile("b.i64.received")),
                         "\nargv[4]=" + input() + "/b.i64\nTVHEADLESS=1\n"));
}

TEST_F(CBatchRunTest, ExportProgressCountsDownInNameOrder) {
    setThreads("2");
    for (const std::string name : {"e", "c", "a", "d", "b"}) {
        writeTextFile(inputFile(name + ".idb"), "database " + name);
    }
    const CRunResult result = velmora({"-i", input(), "-e"});
    EXPECT_EQ(result.m_ExitCode, 0) << result.m_Stderr;
    const std::vector<std::string> expected = {"exporting: a, 4 left", "exporting: b, 3 left",
                                               "exporting: c, 2 left", "exporting: d, 1 left",
                                               "exporting: e, 0 left"};
    EXPECT_EQ(logMessages(result.m_Stderr, "exporting: "), expected);
    EXPECT_EQ(summary(result).first, "5");
}

TEST_F(CBatchRunTest, DatabaseKindChoosesTheExecutable) {
    const std::string ida = m_Root.file("ida");
    fs::create_directories(ida);
    fs::create_symlink(FAKE_IDA_BINARY, ida + "/fake-ida");
    fs::create_symlink(FAKE_IDA_BINARY, ida + "/fake-ida64");
    setThreads("1", ida, "fake-ida64");
    writeTextFile(inputFile("a.idb"), "32-bit");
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
    EXPECT_EQ(result.m_ExitCode, 0) << result.m_Stderr;
    EXPECT_EQ(logMessages(result.m_Stderr, "exporting: "),
              std::vector<std::string>{"exporting: a, 1 left"});
    EXPECT_EQ(
        logMessages(result.m_Stderr, "failed to spawn"),
        std::vector<std::string>{"failed to spawn IDA export process: No such file or directory"});
    const std::vector<std::string> failures = {
        "a vs b : file not found: " + inputFile("a.callGraph"),
        "b vs a : file not found: " + inputFile("b.callGraph")};
    EXPECT_EQ(logMessages(result.m_Stderr, "[ab] vs "), failures);
    EXPECT_EQ(summary(result), std::make_pair(std::string("2"), std::string("2")));
    EXPECT_FALSE(fs::exists(inputFile("runIda.idc")));
}

TEST_F(CBatchRunTest, NoThreadsDoNothingButTheSummaryCountsTheQueues) {
    setThreads("0");
    writeTextFile(inputFile("a.idb"), "database a");
    addProgram("b.exe", 1);
    const CRunResult result = velmora({"-i", input()});
    EXPECT_EQ(result.m_ExitCode, 0) << result.m_Stderr;
    EXPECT_EQ(summary(result), std::make_pair(std::string("1"), std::string("2")));
    EXPECT_FALSE(fs::exists(inputFile("a.callGraph")));
    EXPECT_TRUE(logMessages(result.m_Stderr, "diffing ").empty());
    EXPECT_FALSE(fs::exists(inputFile("runIda.idc")));
}

TEST_F(CBatchRunTest, ConfigurationWithoutBatchKeysFailsToSaveAfterTheRun) {
    std::string config = readTextFile(m_Root.file("Corvane.xml"));
    config = std::regex_replace(config, std::regex("<Ida [^>]*>"), "");
    writeTextFile(m_Root.file("Corvane.xml"), config);
    writeTextFile(inputFile("a.idb"), "database a");
    const CRunResult result = velmora({"-i", input(), "-e"});
    EXPECT_EQ(result.m_ExitCode, 1);
    EXPECT_TRUE(logMessages(result.m_Stderr, "exporting: ").size() == 1) << result.m_Stderr;
    // The program path is "/" alone, a directory.
    EXPECT_EQ(logMessages(result.m_Stderr, "failed to spawn"),
              std::vector<std::string>{"failed to spawn IDA export process: Permission denied"});
    summary(result);
    const std::size_t error = result.m_Stderr.find(
        "\"an error occurred: Error saving config file to " + m_Root.file("Corvane.xml") + "\"\n");
    ASSERT_NE(error, std::string::npos) << result.m_Stderr;
    EXPECT_GT(error, result.m_Stderr.find(" files exported in ")) << "after the summary";
}
