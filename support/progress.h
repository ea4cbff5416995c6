// One updating status line on standard error while long work runs: phase,
// done/total and elapsed time, erased when the work ends. Shown only when
// standard error is a terminal, so files, pipes and logs never see it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

// A phase of work with a known number of steps. While it exists, `update`
// redraws the line at most ten times a second. Only the process's main thread
// (the one that ran static initialisation) draws: worker threads of batch
// mode would fight over one line, so their phases stay silent. Never throws
// from `update` or the destructor.
class CProgress {
public:
    // `total` 0 shows the count without a total.
    CProgress(std::string phase, uint64_t total);
    // Erases the line when this phase drew it.
    ~CProgress();
    CProgress(const CProgress&) = delete;
    CProgress& operator=(const CProgress&) = delete;

    void update(uint64_t done) noexcept {
        if (m_Active) {
            redraw(done);
        }
    }

    // The text of the line for `done` after `seconds` ("matching: 12/57, 3.4 s").
    static std::string formatLine(const std::string& phase, uint64_t done, uint64_t total,
                                  double seconds);

private:
    void redraw(uint64_t done) noexcept;

    std::string m_Phase;
    uint64_t m_Total;
    bool m_Active;
    bool m_Drawn = false;
    std::chrono::steady_clock::time_point m_Start;
    std::chrono::steady_clock::time_point m_LastDraw;
};

// Erases the status line if one is shown; the log calls it before it writes
// to standard error, and the line comes back with the next update.
void clearProgressLine() noexcept;
