// Holding back one thread's log messages and reports, to write them later in
// the order they were made: the second thread of a pair load writes its
// messages after the first thread's, as a load one after the other would.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The messages held back from a thread: log text handed to writeLog (every
// CLogMessage) and reports of reportError and reportWarning, in the order
// they were made. Text written to std::clog directly is not held back. Filled
// by the thread that a CDeferredLogScope routes into it; read, replayed or
// dropped by another thread only after that one has left the scope.
class CDeferredLog {
public:
    enum class EKind { LOG, ERROR, WARNING };
    struct CEntry {
        EKind m_Kind;
        std::string m_Text;
    };

    CDeferredLog() = default;
    CDeferredLog(const CDeferredLog&) = delete;
    CDeferredLog& operator=(const CDeferredLog&) = delete;

    const std::vector<CEntry>& getEntries() const { return m_Entries; }

    // Writes every held entry with writeLog, reportError or reportWarning on
    // the calling thread, in order, and empties the object. On a thread that
    // is itself inside a scope the entries are held back there instead. Never
    // throws except on exhausted memory; a log write that fails is lost, as
    // a CLogMessage's would be.
    void replay();

private:
    friend class CDeferredLogScope;
    friend bool deferLogText(std::string_view text);
    friend bool deferReport(CDeferredLog::EKind kind, std::string_view message);

    std::vector<CEntry> m_Entries;
};

// While it exists, the messages of the thread that made it go into `log`
// instead of the log stream and standard error. Scopes nest: the innermost
// one holds the messages, and the outer one is restored when it ends.
class CDeferredLogScope {
public:
    explicit CDeferredLogScope(CDeferredLog& log);
    ~CDeferredLogScope();
    CDeferredLogScope(const CDeferredLogScope&) = delete;
    CDeferredLogScope& operator=(const CDeferredLogScope&) = delete;

private:
    CDeferredLog* m_Outer;
};

// Called by writeLog and by reportError / reportWarning: holds `text` (or
// `message` of `kind`) back and returns true when the calling thread is in a
// scope; returns false, holding nothing, otherwise. Throws only on exhausted
// memory.
bool deferLogText(std::string_view text);
bool deferReport(CDeferredLog::EKind kind, std::string_view message);
