// The removal of registered temporary paths on a terminating signal, in a
// forked child so that the signal ends only the child.
#include "temporaryfiles.h"
#include "testsupport/testutil.h"

#include <boost/filesystem.hpp>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = boost::filesystem;

namespace {

// In the child: registers and creates a file, a folder with files and a
// file that is released again, installs the handlers and raises `signal`.
[[noreturn]] void runChild(const CTempDir& directory, int signal, bool ignoredBefore) {
    if (ignoredBefore) {
        std::signal(signal, SIG_IGN);
    }
    installTemporaryPathCleanup();
    const CTemporaryPath file(directory.file(".file.tmp"), CTemporaryPath::EKind::File);
    writeTextFile(directory.file(".file.tmp"), "partial");
    file.created();
    const CTemporaryPath folder(directory.file(".folder.tmp"), CTemporaryPath::EKind::Folder);
    fs::create_directory(directory.file(".folder.tmp"));
    folder.created();
    for (int i = 0; i < 300; ++i) {
        writeTextFile(directory.file(".folder.tmp/shard" + std::to_string(i) + ".js"), "x");
    }
    CTemporaryPath committed(directory.file("committed"), CTemporaryPath::EKind::File);
    writeTextFile(directory.file("committed"), "complete");
    committed.created();
    committed.release();
    raise(signal);
    _exit(0);
}

} // namespace

TEST(TemporaryPathTest, TerminatingSignalRemovesLivePathsAndEndsTheProcess) {
    const struct {
        int m_Signal;
        bool m_IgnoredBefore;
    } cases[] = {{SIGINT, false}, {SIGTERM, false}, {SIGHUP, false}, {SIGHUP, true}};
    for (const auto& testCase : cases) {
        SCOPED_TRACE(std::string(strsignal(testCase.m_Signal)) +
                     (testCase.m_IgnoredBefore ? ", ignored before" : ""));
        const CTempDir directory;
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            runChild(directory, testCase.m_Signal, testCase.m_IgnoredBefore);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (testCase.m_IgnoredBefore) {
            // An ignored signal stays ignored: the run goes on and cleans up
            // as it would without a signal.
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            EXPECT_EQ(namesIn(directory.path()),
                      (std::vector<std::string>{".file.tmp", ".folder.tmp", "committed"}));
        } else {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == testCase.m_Signal) << status;
            EXPECT_EQ(namesIn(directory.path()), std::vector<std::string>{"committed"});
        }
    }
}
