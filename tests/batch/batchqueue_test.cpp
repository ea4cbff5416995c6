// The directory scan, the pair list, the worker count bound and log messages
// written from several threads.
#include "batch.h"
#include "logging.h"
#include "testsupport/testutil.h"

#include <boost/thread/thread.hpp>
#include <gtest/gtest.h>
#include <iomanip>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using CPairs = std::vector<std::pair<std::string, std::string>>;

// Copies the pairs into a vector, so that a comparison covers their order as well as their values.
CPairs pairsOf(const CBatchQueues& queues) {
    return CPairs(queues.m_Pairs.begin(), queues.m_Pairs.end());
}

// Captures what is written to std::clog while it lives.
class CLogCapture {
public:
    CLogCapture() : m_Previous(std::clog.rdbuf(m_Buffer.rdbuf())) { std::clog.clear(); }
    ~CLogCapture() {
        // Must happen before the members are destroyed, or std::clog would keep a pointer to a
        // dead buffer. No other thread may be logging while the buffers are swapped.
        std::clog.rdbuf(m_Previous);
        std::clog.clear();
    }
    std::string text() const { return m_Buffer.str(); }

private:
    // Declared before m_Previous, because members are built in this order and the initializer of
    // m_Previous already uses this buffer.
    std::ostringstream m_Buffer;
    std::streambuf* m_Previous;
};

} // namespace

TEST(BatchQueueTest, EveryOrderedPairOnceInNameOrder) {
    CTempDir directory;
    // The files are created out of order to show that the result is sorted. Three names give 3 * 2
    // = 6 ordered pairs; the flow graphs file adds no name of its own and the last two files are
    // ignored.
    for (const char* name : {"c.exe.callGraph", "a.exe.callGraph", "b.exe.callGraph",
                             "a.exe.flowGraphs", "notes.txt", "noextension"}) {
        writeTextFile(directory.file(name), "x");
    }
    const CPairs expected = {{"a.exe", "b.exe"}, {"a.exe", "c.exe"}, {"b.exe", "a.exe"},
                             {"b.exe", "c.exe"}, {"c.exe", "a.exe"}, {"c.exe", "b.exe"}};
    EXPECT_EQ(pairsOf(scanBatchDirectory(directory.path(), "")), expected);

    // The filter is a queue name, or the call graph file's name.
    const CPairs filtered = {{"b.exe", "a.exe"}, {"b.exe", "c.exe"}};
    // A filter fixes the primary side, so b.exe keeps its two pairs as primary and loses those as
    // secondary. The extension may be in any case.
    for (const std::string filter : {"b.exe", "b.exe.callGraph", "b.exe.CALLGRAPH"}) {
        EXPECT_EQ(pairsOf(scanBatchDirectory(directory.path(), filter)), filtered) << filter;
    }
    // The name itself is compared exactly: a full path or another case is an error that lists the
    // names to choose from, not an empty queue.
    for (const std::string& filter : {directory.file("b.exe"), std::string("B.exe")}) {
        try {
            scanBatchDirectory(directory.path(), filter);
            ADD_FAILURE() << "no error for the filter " << filter;
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()),
                      "-j " + filter + ": no executable of that name in " + directory.path() +
                          " (it holds a.exe, b.exe, c.exe)");
        }
    }
}

TEST(BatchQueueTest, ProgramsAreExecutablesUnlessAnExportHasTheirName) {
    CTempDir directory;
    // The literal is split because a hex escape takes in every hex digit that follows: written in
    // one piece, the E would become part of the escape.
    const std::string elf = "\x7f"
                            "ELF";
    // Programs are told by their first bytes, not by their extension. The script has the wrong
    // ones, "M" is too short for the two-byte mark, and the hidden file is passed over in spite of
    // its ELF mark.
    writeTextFile(directory.file("tool"), elf + "rest");
    writeTextFile(directory.file("setup.exe"), "MZ\x90");
    writeTextFile(directory.file("lib.so"), elf);
    writeTextFile(directory.file("lib.so.callGraph"), "export");
    writeTextFile(directory.file(".hidden"), elf);
    writeTextFile(directory.file("script.sh"), "#!/bin/sh\n");
    writeTextFile(directory.file("M"), "M");
    const CBatchQueues queues = scanBatchDirectory(directory.path(), "");
    // An executable with an export is queued under its name but is not listed as a program, so
    // lib.so appears in m_Names alone. Three names again give six pairs.
    EXPECT_EQ(queues.m_Programs, (CPathMap{{"setup.exe", directory.file("setup.exe")},
                                           {"tool", directory.file("tool")}}));
    EXPECT_EQ(queues.m_Names, (CNameSet{"lib.so", "setup.exe", "tool"}));
    EXPECT_EQ(queues.m_Pairs.size(), 6u);
}

TEST(BatchQueueTest, OneExecutableOrNoneGivesNoPair) {
    CTempDir directory;
    EXPECT_TRUE(scanBatchDirectory(directory.path(), "").m_Names.empty());
    writeTextFile(directory.file("only.exe.callGraph"), "x");
    // An executable is not paired with itself: n names give n * (n - 1) pairs, which is 0 for one
    // name.
    const CBatchQueues queues = scanBatchDirectory(directory.path(), "");
    EXPECT_EQ(queues.m_Names, CNameSet{"only.exe"});
    EXPECT_TRUE(queues.m_Pairs.empty());
}

TEST(BatchQueueTest, ExtensionsInAnyCaseAndDatabasesCountedOnce) {
    CTempDir directory;
    for (const char* name : {"x.idb", "x.callGraph", "y.I64", "z.exe.CALLGRAPH", "w.IdB"}) {
        writeTextFile(directory.file(name), "database");
    }
    writeTextFile(directory.file("empty.idb"), "");
    CBatchQueues queues;
    std::string log;
    {
        // The inner scope ends the capture before the checks run, and the text has to be read
        // while the capture still lives.
        CLogCapture capture;
        queues = scanBatchDirectory(directory.path(), "");
        log = capture.text();
    }
    // x has both a database and a call graph: it stays in m_Databases but is one name in m_Names.
    // Four names give 4 * 3 = 12 pairs, and the empty file is in neither set.
    EXPECT_EQ(queues.m_Databases, (CNameSet{"w", "x", "y"}));
    EXPECT_EQ(queues.m_Names, (CNameSet{"w", "x", "y", "z.exe"}));
    EXPECT_EQ(queues.m_Pairs.size(), 12u);
    const std::string warning =
        " \"Warning: skipping empty file " + directory.file("empty.idb") + "\"\n";
    // The line starts with a prefix that changes from run to run, so just its end is compared. The
    // size check comes first because the subtraction would wrap around on a shorter log; the
    // newline check proves that there is exactly one line.
    EXPECT_TRUE(log.size() > warning.size() &&
                log.compare(log.size() - warning.size(), warning.size(), warning) == 0 &&
                log.find('\n') == log.size() - 1)
        << log;
}

TEST(BatchQueueTest, InputFilesSpelledOtherwiseAreKeptAsListed) {
    CTempDir directory;
    // The spellings of "both" differ in case alone, so the test needs a file system that keeps
    // such names apart.
    for (const char* name :
         {"usual.callGraph", "usual.flowGraphs", "UP.CALLGRAPH", "UP.FLOWGRAPHS", "both.callgraph",
          "both.CALLGRAPH", "both.flowGraphs", "both.FLOWGRAPHS", "alone.CallGraph"}) {
        writeTextFile(directory.file(name), "x");
    }
    const CBatchQueues queues = scanBatchDirectory(directory.path(), "");
    EXPECT_EQ(queues.m_Names, (CNameSet{"UP", "alone", "both", "usual"}));
    // Of two spellings the usual one, else the smaller, whatever the listing
    // order; a missing flow graphs file is looked for under the usual name.
    const std::map<std::string, std::pair<std::string, std::string>> expected = {
        {"UP", {"UP.CALLGRAPH", "UP.FLOWGRAPHS"}},
        {"alone", {"alone.CallGraph", "alone.flowGraphs"}},
        {"both", {"both.CALLGRAPH", "both.flowGraphs"}}};
    std::map<std::string, std::pair<std::string, std::string>> listed;
    for (const auto& [name, files] : queues.m_InputFiles) {
        listed[name] = {files.m_CallGraph, files.m_FlowGraphs};
    }
    EXPECT_EQ(listed, expected);
}

TEST(BatchQueueTest, PairsWhoseResultsShareANameAreTakenOut) {
    using CPair = std::pair<std::string, std::string>;
    struct CCase {
        CPairs m_Pairs;
        CPairs m_Kept;
        std::vector<std::pair<CPair, CPair>> m_Collisions; // pair, the other named
    };
    // Result files are named by joining both names with " vs ", so a name that contains this text
    // can make two pairs meet: "A vs B" with "C" and "A" with "B vs C" both give "A vs B vs C".
    const CPair ab_c = {"A vs B", "C"};
    const CPair a_bc = {"A", "B vs C"};
    const CPair ab_cd = {"A vs B", "C vs D"};
    const CPair a_bcd = {"A", "B vs C vs D"};
    const CPair abc_d = {"A vs B vs C", "D"};
    const std::vector<CCase> cases = {
        {{{"a", "b"}, {"b", "a"}}, {{"a", "b"}, {"b", "a"}}, {}},
        {{{"a", "b"}, ab_c, {"c", "d"}, a_bc},
         {{"a", "b"}, {"c", "d"}},
         {{ab_c, a_bc}, {a_bc, ab_c}}},
        // Three of one name: each names the first other one.
        {{abc_d, ab_cd, {"x", "y"}, a_bcd},
         {{"x", "y"}},
         {{abc_d, ab_cd}, {ab_cd, abc_d}, {a_bcd, abc_d}}},
    };
    for (const CCase& test : cases) {
        CPairList pairs(test.m_Pairs.begin(), test.m_Pairs.end());
        std::vector<std::pair<CPair, CPair>> collisions;
        // The call shortens the list in place and returns what it took out. Every pair of a
        // colliding group goes, not just the later ones, and the rest keep their order.
        for (const CPairCollision& collision : removeCollidingPairs(pairs)) {
            collisions.emplace_back(collision.m_Pair, collision.m_Other);
        }
        EXPECT_EQ(CPairs(pairs.begin(), pairs.end()), test.m_Kept);
        EXPECT_EQ(collisions, test.m_Collisions);
    }
    EXPECT_EQ(collisionMessage({ab_c, a_bc}),
              "skipped: the results of primary [A vs B] and secondary [C] would have the names "
              "of those of primary [A] and secondary [B vs C] (A vs B vs C.*); rename one of "
              "the executables");
}

TEST(BatchQueueTest, ThreadCountIsAWholeNumberFromOne) {
    // hardware_concurrency returns 0 when the number is unknown; the bound makes that one
    // processor.
    const uint32_t processors = std::max(1u, boost::thread::hardware_concurrency());
    // The prefix chooses the base as in strtoul with base 0, so "010" is octal 8 and "0x10" is 16.
    // Values beyond 32 bits are held at the largest one instead of wrapping around.
    const std::vector<std::pair<std::string, uint32_t>> accepted = {
        {"", processors},
        {"1", 1},
        {"12", 12},
        {"0x10", 16},
        {"0X1f", 31},
        {"010", 8},
        {"4294967295", 0xFFFFFFFFu},
        {"99999999999999999999999", 0xFFFFFFFFu}};
    for (const auto& [value, count] : accepted) {
        EXPECT_EQ(threadCountOf(value, "c.xml"), count) << value;
    }
    // Stricter than strtoul, which would take signs, leading spaces and trailing text. "09" fails
    // because the leading zero makes it octal, where 9 is no digit, and zero is refused in every
    // base.
    for (const std::string value :
         {"abc", "0", "00", "0x0", "-1", "+2", " 2", "2 ", "2.5", "09", "0x", "4k"}) {
        try {
            threadCountOf(value, "c.xml");
            ADD_FAILURE() << "accepted " << value;
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()),
                      "config file c.xml: Threads use=\"" + value +
                          "\" is not a number of threads (give a whole number from 1 up, or "
                          "nothing for one per processor)");
        }
    }
}

TEST(BatchQueueTest, WorkerCountIsBounded) {
    const uint32_t processors = std::max(1u, boost::thread::hardware_concurrency());
    struct CCase {
        uint32_t m_Configured;
        std::size_t m_Queued;
        uint32_t m_Expected;
    };
    // The result is the smallest of the configured count, the queue length (at least one) and four
    // per processor. That last limit is 4 or more on any machine, so the small cases hold
    // everywhere.
    for (const CCase& test : std::vector<CCase>{
             {0, 100, 0},                                  // 0 starts no worker
             {1, 100, 1},                                  //
             {3, 2, 2},                                    // no more than queued items
             {5, 0, 1},                                    // an empty queue still gets one
             {0xFFFFFFFFu, 100000, 4 * processors},        // "-1" read as unsigned
             {4 * processors + 1, 100000, 4 * processors}, // four per processor
         }) {
        EXPECT_EQ(batchWorkerCount(test.m_Configured, test.m_Queued), test.m_Expected)
            << test.m_Configured << " threads, " << test.m_Queued << " queued";
    }
}

// Lines written at once from several threads come out whole, and none of
// them changes std::clog's own formatting.
TEST(BatchQueueTest, LogMessagesFromThreadsStayWhole) {
    constexpr int THREADS = 8;
    constexpr int LINES = 200;
    std::string log;
    {
        // Redirected before the first thread starts and read after join_all, so that nobody writes
        // to the buffer while it is swapped or copied.
        CLogCapture capture;
        boost::thread_group group;
        for (int thread = 0; thread < THREADS; ++thread) {
            // The number is captured by value, because the loop variable changes while the threads
            // run.
            group.create_thread([thread] {
                for (int line = 0; line < LINES; ++line) {
                    // The temporary lives until the end of the statement, so one object covers the
                    // whole line. The precision set here would persist on a stream, unlike the
                    // width, and must not reach std::clog.
                    CLogMessage().stream()
                        << logLinePrefix << "thread " << std::setw(3) << thread << " line "
                        << std::fixed << std::setprecision(2) << line / 100.0 << logLineSuffix;
                }
            });
        }
        group.join_all();
        log = capture.text();
    }
    // A space and 6 are the defaults of a stream; a leaked setprecision(2) would show up as 2.
    EXPECT_EQ(std::clog.fill(), ' ');
    EXPECT_EQ(std::clog.precision(), 6);
    // The whole line has to match, so two mixed lines fail; the extra blanks allow for the padding
    // to three columns. The count of 8 * 200 = 1600 then shows that no line was lost.
    const std::regex pattern(R"re([0-9-]+ [0-9:.]+ "thread  *([0-9]+) line ([0-9]+\.[0-9]{2})")re");
    std::istringstream lines(log);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        EXPECT_TRUE(std::regex_match(line, pattern)) << line;
        ++count;
    }
    EXPECT_EQ(count, THREADS * LINES);
}
