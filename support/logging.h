// Log-line framing and the state of the process-wide log stream (std::clog).
//
// Every progress and diagnostic message goes to std::clog. The stream is
// detached during static initialisation, so by default everything written to
// it is discarded; `attachLogToStandardError` (the -v switch) makes it visible.
#pragma once

#include <sstream>
#include <string_view>

// Writes the local date and time with millisecond resolution, a blank and a
// double quotation mark ("2010-09-16 14:03:07.045 \""), then flushes. Leaves the
// stream's fill character at '0' and its integer base decimal.
std::ostream& logLinePrefix(std::ostream& stream);

// Writes a double quotation mark and a newline, then flushes.
std::ostream& logLineSuffix(std::ostream& stream);

// Gives std::clog a buffer that writes to standard error. Text is collected
// per thread and written line by line under a lock, so a line written by one
// thread is never split by another thread's output. Every byte a terminal
// would act on but line breaks and tabs is written as \xNN
// (escapeForTerminal).
void attachLogToStandardError();

// Writes out what the calling thread has collected but not yet written (a
// last line without its newline) and detaches std::clog again. Called before
// the process ends; harmless when the stream was never attached.
void detachLog();

// One message for the log stream, assembled in a private stream and written
// to std::clog with a single call under the log lock when the object goes
// away. Code that may run on several threads at once writes its messages
// this way: std::clog's formatting state (fill, width, precision) is shared,
// and two threads formatting into it directly would race on it.
//
//     CLogMessage().stream() << logLinePrefix << "reading " << name << logLineSuffix;
//
// The private stream starts with the default formatting, whatever earlier
// output left on std::clog. The message is written in one piece, so one
// thread's line is never interleaved with another's. Never throws from the
// destructor; a message that cannot be written is lost, as it would be on the
// detached stream.
class CLogMessage {
public:
    CLogMessage() = default;
    ~CLogMessage();
    CLogMessage(const CLogMessage&) = delete;
    CLogMessage& operator=(const CLogMessage&) = delete;

    std::ostream& stream() { return m_Text; }

private:
    std::ostringstream m_Text;
};

// Writes `text` to std::clog with one call, under the lock that CLogMessage
// takes; on a thread inside a CDeferredLogScope the text is held back there
// instead. May throw what the stream's buffer throws.
void writeLog(std::string_view text);
