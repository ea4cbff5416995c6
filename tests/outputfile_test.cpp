// Results files that appear only when complete.
#include "outputfile.h"
#include "testsupport/testutil.h"

#include <boost/filesystem.hpp>
#include <csignal>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>

namespace fs = boost::filesystem;

namespace {

// Runs `action` with the file size limit of this process lowered to `bytes`
// and SIGXFSZ ignored, so that a longer write fails with EFBIG.
template <typename Action>
void withFileSizeLimit(rlim_t bytes, Action action) {
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process, so it is ignored before the limit drops.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = saved;
    // Only the soft limit changes: an unprivileged process could not raise a lowered hard limit
    // again.
    lowered.rlim_cur = bytes;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lowered), 0);
    // The action must not let an exception out, or the limit and the handler would stay changed
    // for the tests that follow.
    action();
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);
}

} // namespace

TEST(OutputFileTest, ContentAppearsUnderItsNameOnlyWhenCommitted) {
    CTempDir directory;
    const std::string path = directory.file("a vs b.results");
    writeTextFile(path, "previous run");
    {
        COutputFile file(path);
        file.stream() << "new content\n";
        // Without the flush the text could still sit in the stream's buffer, and the next check
        // would show little.
        file.stream().flush();
        EXPECT_EQ(readTextFile(path), "previous run") << "the old file stays until the commit";
        // A temporary file in the target's directory lies on the same file system, which a rename
        // needs.
        EXPECT_EQ(fs::path(file.getTemporaryPath()).parent_path(), fs::path(directory.path()));
        EXPECT_EQ(namesIn(directory.path()).size(), 2u);
        file.commit();
    }
    EXPECT_EQ(readTextFile(path), "new content\n");
    EXPECT_EQ(namesIn(directory.path()), std::vector<std::string>{"a vs b.results"});
}

TEST(OutputFileTest, AbandonedFileLeavesNothingBehind) {
    CTempDir directory;
    const std::string path = directory.file("a vs b.Tavrel");
    writeTextFile(path, "previous run");
    {
        COutputFile file(path);
        // More than a typical stream buffer holds, so part of it reaches the disk before the file
        // is dropped without a commit.
        file.stream() << std::string(200000, 'x');
    }
    EXPECT_EQ(readTextFile(path), "previous run");
    EXPECT_EQ(namesIn(directory.path()), std::vector<std::string>{"a vs b.Tavrel"});
}

TEST(OutputFileTest, FailuresNameThePathAndTheReason) {
    CTempDir directory;
    const std::string missing = directory.file("missing/cgiso.xml");
    try {
        COutputFile file(missing);
        FAIL() << "created a file in a missing directory";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()),
                  "cannot create " + missing + ": No such file or directory");
    }

    // A directory in the way of the rename.
    const std::string occupied = directory.file("a vs b.Tavrel");
    fs::create_directories(occupied + "/inside");
    try {
        COutputFile file(occupied);
        // Opening succeeds because the temporary file has another name; the directory gets in the
        // way only at the commit, after which the temporary file must be gone too.
        file.stream() << "content";
        file.commit();
        FAIL() << "replaced a directory";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "cannot write " + occupied + ": Is a directory");
    }
    EXPECT_EQ(namesIn(directory.path()), std::vector<std::string>{"a vs b.Tavrel"});
}

TEST(OutputFileTest, WriteErrorIsReportedByCommitAndRemovesTheFile) {
    CTempDir directory;
    const std::string path = directory.file("big.results");
    std::string message;
    withFileSizeLimit(100000, [&] {
        try {
            COutputFile file(path);
            for (int line = 0; line < 100000; ++line) {
                // 26 bytes a line make 2,600,000 in all, far above the limit of 100000. Once a
                // write fails the stream ignores further output, and the commit is where the error
                // surfaces.
                file.stream() << "a line of the results log\n";
            }
            file.commit();
        } catch (const std::runtime_error& error) {
            message = error.what();
        }
    });
    // Checked after the limit is restored, so the test's own output is not cut off.
    EXPECT_EQ(message, "cannot write " + path + ": File too large");
    EXPECT_TRUE(namesIn(directory.path()).empty());
}
