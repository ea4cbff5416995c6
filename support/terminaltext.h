// Text from the inputs made safe for a terminal: names of files, functions
// and mnemonics reach standard error in messages, and a byte that a terminal
// acts on (an escape sequence, a carriage return, a bell) must not.
#pragma once

#include <string>
#include <string_view>

// `text` with every byte a terminal could act on written as \xNN (two
// lowercase hex digits): the C0 control characters and DEL, except those in
// `kept` (for example "\n\t" for text of several lines), each byte of a C1
// control character (U+0080 to U+009F, as UTF-8), and every byte that is not
// part of a valid UTF-8 sequence. Printable ASCII and the other characters
// of valid UTF-8 stay as they are, so ordinary text does not change.
std::string escapeForTerminal(std::string_view text, std::string_view kept = {});
