// Log stream state and log-line framing; see logging.h.
#include "logging.h"

#include "deferredlog.h"
#include "progress.h"
#include "terminaltext.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <cstdio>
#include <iomanip>
#include <iostream>
#include <mutex>
#include <streambuf>
#include <string>

namespace {

// A stream buffer that keeps each thread's text apart and hands complete lines
// to standard error under one lock.
class CLineStreamBuffer : public std::streambuf {
public:
    // Writes out the calling thread's unfinished text, if any.
    void flushPending() {
        std::string& pending = threadBuffer();
        if (!pending.empty()) {
            writeOut(pending);
            pending.clear();
        }
    }

protected:
    int_type overflow(int_type character) override {
        if (traits_type::eq_int_type(character, traits_type::eof())) {
            return traits_type::not_eof(character);
        }
        append(std::string(1, traits_type::to_char_type(character)));
        return character;
    }

    std::streamsize xsputn(const char* text, std::streamsize count) override {
        append(std::string(text, static_cast<std::size_t>(count)));
        return count;
    }

    // A flush writes only complete lines: the log-line prefix flushes before
    // its message is written, and the line must stay whole.
    int sync() override { return 0; }

private:
    static std::string& threadBuffer() {
        thread_local std::string buffer;
        return buffer;
    }

    void append(const std::string& text) {
        std::string& pending = threadBuffer();
        pending += text;
        const std::size_t end = pending.rfind('\n');
        if (end != std::string::npos) {
            writeOut(pending.substr(0, end + 1));
            pending.erase(0, end + 1);
        }
    }

    void writeOut(const std::string& text) {
        // Log lines carry names from the inputs; line breaks and the tabs of
        // the pair summary are the log's own.
        const std::string shown = escapeForTerminal(text, "\n\t");
        std::lock_guard<std::mutex> lock(m_Mutex);
        clearProgressLine();
        std::fwrite(shown.data(), 1, shown.size(), stderr);
        std::fflush(stderr);
    }

    std::mutex m_Mutex;
};

// Serialises every write of a CLogMessage to std::clog.
std::mutex& logMutex() {
    static std::mutex mutex;
    return mutex;
}

CLineStreamBuffer& lineBuffer() {
    static CLineStreamBuffer buffer;
    return buffer;
}

// Detaches std::clog before main runs: from here on every write to it fails
// silently until the stream is attached again.
struct CDetachLogAtStartup {
    CDetachLogAtStartup() {
        static std::ios_base::Init iostreamInit;
        lineBuffer();
        std::clog.rdbuf(nullptr);
    }
} detachLogAtStartup;

} // namespace

std::ostream& logLinePrefix(std::ostream& stream) {
    const boost::posix_time::ptime now = boost::posix_time::microsec_clock::local_time();
    const boost::gregorian::date day = now.date();
    const boost::posix_time::time_duration time = now.time_of_day();
    const long milliseconds =
        static_cast<long>(time.fractional_seconds() / (time.ticks_per_second() / 1000));
    stream << std::dec << std::setfill('0') << static_cast<unsigned>(day.year()) << "-"
           << std::setw(2) << static_cast<unsigned>(day.month()) << "-" << std::setw(2)
           << static_cast<unsigned>(day.day()) << " " << std::setw(2) << time.hours() << ":"
           << std::setw(2) << time.minutes() << ":" << std::setw(2) << time.seconds() << "."
           << std::setw(3) << milliseconds << " \"" << std::flush;
    return stream;
}

std::ostream& logLineSuffix(std::ostream& stream) {
    stream << "\"\n" << std::flush;
    return stream;
}

void attachLogToStandardError() {
    std::clog.rdbuf(&lineBuffer());
    std::clog.clear();
}

void detachLog() {
    if (std::clog.rdbuf() != nullptr) {
        std::clog.flush();
        lineBuffer().flushPending();
        std::clog.rdbuf(nullptr);
    }
}

CLogMessage::~CLogMessage() {
    try {
        writeLog(m_Text.view());
    } catch (...) {
        // A lost message is no reason to end the process.
    }
}

void writeLog(std::string_view text) {
    if (deferLogText(text)) {
        return;
    }
    std::lock_guard<std::mutex> lock(logMutex());
    std::clog.write(text.data(), static_cast<std::streamsize>(text.size()));
    std::clog.flush();
}
