// Log-line framing and the state of the process-wide log stream (std::clog).
//
// Every progress and diagnostic message goes to std::clog. The stream is
// detached during static initialisation, so by default everything written to
// it is discarded; `attachLogToStandardError` (the -v switch) makes it visible.
#pragma once

#include <iosfwd>

// Writes the local date and time with millisecond resolution, a blank and a
// double quotation mark ("2010-09-16 14:03:07.045 \""), then flushes. Leaves the
// stream's fill character at '0' and its integer base decimal.
std::ostream& logLinePrefix(std::ostream& stream);

// Writes a double quotation mark and a newline, then flushes.
std::ostream& logLineSuffix(std::ostream& stream);

// Gives std::clog a buffer that writes to standard error. Text is collected
// per thread and written line by line under a lock, so a line written by one
// thread is never split by another thread's output.
void attachLogToStandardError();

// Writes out what the calling thread has collected but not yet written (a
// last line without its newline) and detaches std::clog again. Called before
// the process ends; harmless when the stream was never attached.
void detachLog();
