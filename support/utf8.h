// Reading untrusted bytes as UTF-8: the one check shared by the writers that
// must put names from the inputs into text formats and by the messages shown
// on a terminal.
#pragma once

#include <cstddef>
#include <string_view>

// The length of the valid UTF-8 sequence at the start of `text` (non-empty),
// 0 when there is none (a stray continuation byte, an overlong form, a
// surrogate, a code point above U+10FFFF or a sequence cut short).
std::size_t utf8SequenceLength(std::string_view text);
