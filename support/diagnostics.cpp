// Error and warning reports on standard error; see diagnostics.h.
#include "diagnostics.h"

#include "deferredlog.h"
#include "terminaltext.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace {

std::mutex& reportMutex() {
    static std::mutex mutex;
    return mutex;
}

void report(CDeferredLog::EKind deferredKind, std::string_view kind, std::string_view message) {
    try {
        if (deferReport(deferredKind, message)) {
            return;
        }
        std::string flat(message);
        for (char& character : flat) {
            if (character == '\n' || character == '\r') {
                character = ' ';
            }
        }
        // Messages carry names from the inputs.
        const std::string line =
            "velmora: " + std::string(kind) + ": " + escapeForTerminal(flat) + "\n";
        const std::lock_guard<std::mutex> lock(reportMutex());
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    } catch (...) {
        // A report that cannot even be assembled is lost; the run's outcome
        // still shows in its exit code.
    }
}

} // namespace

void reportError(std::string_view message) {
    report(CDeferredLog::EKind::ERROR, "error", message);
}

void reportWarning(std::string_view message) {
    report(CDeferredLog::EKind::WARNING, "warning", message);
}
