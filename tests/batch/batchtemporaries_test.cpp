// The temporaries a stopped batch run left: which a later run removes (those
// of its own pairs, whose process is gone) and which it leaves.
#include "batchtemporaries.h"
#include "pendingfile.h"
#include "testsupport/testutil.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = boost::filesystem;

namespace {

// The id of a process that has ended.
long endedProcess() {
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

std::string temporaryName(const std::string& name, long process, int serial = 0) {
    return "." + name + "." + std::to_string(process) + "-" + std::to_string(serial) + ".tmp";
}

} // namespace

TEST(BatchTemporariesTest, TemporaryNamesAreReadBackAsMade) {
    const std::string made = temporarySiblingPath("out/a vs b.json");
    ASSERT_EQ(made.rfind("out/", 0), 0u) << made;
    const std::optional<CTemporaryName> read = parseTemporaryName(made.substr(4));
    ASSERT_TRUE(read) << made;
    EXPECT_EQ(read->m_Name, "a vs b.json");
    EXPECT_EQ(read->m_Process, static_cast<long>(::getpid()));
    EXPECT_EQ(parseTemporaryName(".x.5-1.2-3.tmp")->m_Name, "x.5-1");
    for (const std::string other : {"a.json.1-2.tmp", ".a.json.1-.tmp", ".a.json.-2.tmp",
                                    ".a.json.12.tmp", ".a.json.1-2x.tmp", "..1-2.tmp",
                                    ".a.json.1-2.tmpx", ".a.json.99999999999-1.tmp", ".tmp"}) {
        EXPECT_FALSE(parseTemporaryName(other)) << other;
    }
}

TEST(BatchTemporariesTest, OnlyTemporariesOfTheRunsOwnPairsWhoseProcessEndedAreRemoved) {
    const long ended = endedProcess();
    const long live = ::getppid(); // not this process, and alive while it runs
    CTempDir directory;
    const std::string longName(190, 'l');
    const CNameSet names = {"a", "b", "c", "a vs b", "b.json", longName};
    const CPairList pairs = {{"a", "b"}, {"a", "b.json"}, {longName, "a"}};
    const std::vector<std::string> removed = {
        temporaryName("a vs b.Tavrel", ended),
        // Read as (a, b)'s JSON file and as (a, b.json)'s XML folder: both ours.
        temporaryName("a vs b.json", ended, 1),
        temporaryName("a vs b.html", ::getpid()), // a stopped run's id, reused
        temporaryName("a vs b.json.names.json", ended),
        temporaryName("batch-pairs-1-of-2.jsonl", ended)};
    const std::vector<std::string> kept = {
        // Also read as the pair (a vs b, c), which is not ours.
        temporaryName("a vs b vs c.Tavrel", ended), temporaryName("b vs a.Tavrel", ended),
        temporaryName("a vs b.results", live), temporaryName("a vs b.Tavrel", 0),
        temporaryName("x vs y.Tavrel", ended), temporaryName("a vs b.unknown", ended),
        temporaryName("batch-pairs-2-of-2.jsonl", ended),
        // Cut: the 200 bytes could stand for other pairs' names too.
        temporaryName((longName + " vs a.Tavrel").substr(0, TEMPORARY_NAME_KEPT), ended),
        ".a vs b.Tavrel.tmp", "a vs b.Tavrel"};
    for (const std::string& name : removed) {
        writeTextFile(directory.file(name), "partial");
    }
    for (const std::string& name : kept) {
        writeTextFile(directory.file(name), "partial");
    }
    // A report folder, and a link to a folder elsewhere, which is not followed.
    const std::string report = temporaryName("a vs b.files", ended, 2);
    fs::create_directory(directory.file(report));
    writeTextFile(directory.file(report + "/detail.js"), "x");
    CTempDir elsewhere;
    writeTextFile(elsewhere.file("keep"), "x");
    const std::string link = temporaryName("a vs b.md", ended, 3);
    fs::create_directory_symlink(elsewhere.path(), directory.file(link));
    // The XML folder of (a, b) is that pair's alone.
    fs::create_directory(directory.file("a vs b"));
    for (const std::string& name : std::vector<std::string>{
             "cgiso.xml", temporaryName("cgiso.xml", ended), temporaryName("f1.xml", live)}) {
        writeTextFile(directory.file("a vs b/" + name), "x");
    }

    EXPECT_EQ(
        removeStaleTemporaries(directory.path(), pairs, names, {"batch-pairs-1-of-2.jsonl"}, true),
        removed.size() + 3);
    std::vector<std::string> left = kept;
    left.push_back("a vs b");
    std::sort(left.begin(), left.end());
    EXPECT_EQ(namesIn(directory.path()), left);
    EXPECT_EQ(namesIn(directory.file("a vs b")),
              (std::vector<std::string>{temporaryName("f1.xml", live), "cgiso.xml"}));
    EXPECT_EQ(namesIn(elsewhere.path()), std::vector<std::string>{"keep"});

    // Without -x the XML folders are not looked into.
    writeTextFile(directory.file("a vs b/" + temporaryName("cgiso.xml", ended)), "x");
    EXPECT_EQ(removeStaleTemporaries(directory.path(), pairs, names, {}, false), 0u);
}
