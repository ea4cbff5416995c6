// A wall-clock stopwatch for the progress and summary lines.
#pragma once

#include <chrono>

// Milliseconds of a monotonic wall clock; elapsed() is in seconds.
class CStopwatch {
public:
    CStopwatch() { restart(); }
    void restart() { m_Start = now(); }
    double elapsed() const { return static_cast<double>(now() - m_Start) / 1000.0; }

private:
    static long long now() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    long long m_Start = 0;
};
