// Messages held back on one thread and written later, in their order, by
// another.
#include "deferredlog.h"
#include "diagnostics.h"
#include "logging.h"
#include "testsupport/modelfixtures.h"

#include <gtest/gtest.h>
#include <thread>

namespace {

std::vector<std::string> describe(const CDeferredLog& log) {
    std::vector<std::string> result;
    for (const CDeferredLog::CEntry& entry : log.getEntries()) {
        const char* kind = entry.m_Kind == CDeferredLog::EKind::LOG     ? "log "
                           : entry.m_Kind == CDeferredLog::EKind::ERROR ? "error "
                                                                        : "warning ";
        result.push_back(kind + entry.m_Text);
    }
    return result;
}

} // namespace

TEST(DeferredLogTest, WorkerMessagesWaitAndComeOutInOrder) {
    CLogCapture capture;
    CDeferredLog held;
    std::thread worker([&held] {
        const CDeferredLogScope scope(held);
        CLogMessage().stream() << "first\n";
        reportWarning("second");
        writeLog("third\n");
        reportError("fourth");
    });
    worker.join();
    EXPECT_EQ(capture.text(), "") << "nothing reaches the log while held";
    EXPECT_EQ(describe(held), (std::vector<std::string>{"log first\n", "warning second",
                                                        "log third\n", "error fourth"}));

    // Replayed on a thread that is itself in a scope, the entries move there
    // in their order, after what that thread held already.
    CDeferredLog outer;
    {
        const CDeferredLogScope scope(outer);
        writeLog("own\n");
        held.replay();
    }
    EXPECT_TRUE(held.getEntries().empty());
    EXPECT_EQ(describe(outer),
              (std::vector<std::string>{"log own\n", "log first\n", "warning second", "log third\n",
                                        "error fourth"}));
    // Outside every scope the log lines reach the log stream.
    outer.replay();
    EXPECT_EQ(capture.text(), "own\nfirst\nthird\n");
}

TEST(DeferredLogTest, ScopesNestAndOtherThreadsWriteAsUsual) {
    CLogCapture capture;
    CDeferredLog outer;
    CDeferredLog inner;
    {
        const CDeferredLogScope outerScope(outer);
        writeLog("a\n");
        {
            const CDeferredLogScope innerScope(inner);
            writeLog("b\n");
            // Another thread is in no scope: its line is written at once.
            std::thread([] { writeLog("elsewhere\n"); }).join();
        }
        writeLog("c\n");
    }
    writeLog("d\n");
    EXPECT_EQ(describe(outer), (std::vector<std::string>{"log a\n", "log c\n"}));
    EXPECT_EQ(describe(inner), (std::vector<std::string>{"log b\n"}));
    EXPECT_EQ(capture.text(), "elsewhere\nd\n");
}
