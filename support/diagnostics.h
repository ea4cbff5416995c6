// One-line error and warning reports on standard error, shown whether or not
// the log stream is attached: "velmora: error: ..." and "velmora: warning: ...".
#pragma once

#include <string_view>

// Writes "velmora: error: <message>\n" to standard error in one write, under
// a lock, so that lines of several threads never mix. A message of several
// lines is written on one line (line breaks become blanks), and every other
// byte a terminal would act on as \xNN (escapeForTerminal). On a thread
// inside a CDeferredLogScope the report is held back there instead. Never
// throws.
void reportError(std::string_view message);

// The same with "warning" for the kind.
void reportWarning(std::string_view message);
