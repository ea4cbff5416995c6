// Messages held back per thread; see deferredlog.h.
#include "deferredlog.h"

#include "diagnostics.h"
#include "logging.h"

namespace {

// The log that holds the calling thread's messages, if any.
CDeferredLog*& currentLog() {
    thread_local CDeferredLog* log = nullptr;
    return log;
}

} // namespace

void CDeferredLog::replay() {
    std::vector<CEntry> entries;
    entries.swap(m_Entries);
    for (const CEntry& entry : entries) {
        switch (entry.m_Kind) {
        case EKind::LOG:
            try {
                writeLog(entry.m_Text);
            } catch (...) {
                // Lost, as the CLogMessage that made it would have lost it.
            }
            break;
        case EKind::ERROR:
            reportError(entry.m_Text);
            break;
        case EKind::WARNING:
            reportWarning(entry.m_Text);
            break;
        }
    }
}

CDeferredLogScope::CDeferredLogScope(CDeferredLog& log) : m_Outer(currentLog()) {
    currentLog() = &log;
}

CDeferredLogScope::~CDeferredLogScope() {
    currentLog() = m_Outer;
}

bool deferLogText(std::string_view text) {
    CDeferredLog* const log = currentLog();
    if (log == nullptr) {
        return false;
    }
    log->m_Entries.push_back({CDeferredLog::EKind::LOG, std::string(text)});
    return true;
}

bool deferReport(CDeferredLog::EKind kind, std::string_view message) {
    CDeferredLog* const log = currentLog();
    if (log == nullptr) {
        return false;
    }
    log->m_Entries.push_back({kind, std::string(message)});
    return true;
}
