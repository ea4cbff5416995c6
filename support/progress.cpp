// The status line on standard error; see progress.h.
#include "progress.h"

#include "terminaltext.h"

#include <cstdio>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

// Static initialisation runs on the main thread.
const std::thread::id g_MainThread = std::this_thread::get_id();

std::mutex& lineMutex() {
    static std::mutex mutex;
    return mutex;
}

// Whether a line is on the screen now; guarded by lineMutex.
bool g_LineShown = false;

// Carriage return and "erase to the end of the line".
constexpr char ERASE[] = "\r\x1b[K";

} // namespace

CProgress::CProgress(std::string phase, uint64_t total)
    : m_Phase(std::move(phase)), m_Total(total),
      m_Active(std::this_thread::get_id() == g_MainThread && ::isatty(STDERR_FILENO) == 1),
      m_Start(std::chrono::steady_clock::now()), m_LastDraw(m_Start) {}

CProgress::~CProgress() {
    if (m_Drawn) {
        clearProgressLine();
    }
}

std::string CProgress::formatLine(const std::string& phase, uint64_t done, uint64_t total,
                                  double seconds) {
    char counts[64];
    if (total > 0) {
        std::snprintf(counts, sizeof counts, "%llu/%llu", static_cast<unsigned long long>(done),
                      static_cast<unsigned long long>(total));
    } else {
        std::snprintf(counts, sizeof counts, "%llu", static_cast<unsigned long long>(done));
    }
    char elapsed[32];
    std::snprintf(elapsed, sizeof elapsed, "%.1f s", seconds);
    return phase + ": " + counts + ", " + elapsed;
}

void CProgress::redraw(uint64_t done) noexcept {
    const auto now = std::chrono::steady_clock::now();
    // The first draw waits too: work that ends within a second shows nothing.
    if (now - m_LastDraw < std::chrono::milliseconds(100) ||
        now - m_Start < std::chrono::seconds(1)) {
        return;
    }
    m_LastDraw = now;
    try {
        const double seconds = std::chrono::duration<double>(now - m_Start).count();
        // The phase may name an input file.
        const std::string line =
            ERASE + escapeForTerminal(formatLine(m_Phase, done, m_Total, seconds));
        std::lock_guard<std::mutex> lock(lineMutex());
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
        g_LineShown = true;
        m_Drawn = true;
    } catch (...) {
        // A status line that cannot be drawn is no reason to stop the work.
    }
}

void clearProgressLine() noexcept {
    std::lock_guard<std::mutex> lock(lineMutex());
    if (g_LineShown) {
        std::fwrite(ERASE, 1, sizeof ERASE - 1, stderr);
        std::fflush(stderr);
        g_LineShown = false;
    }
}
