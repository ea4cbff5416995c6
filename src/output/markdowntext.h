// Text from the inputs made safe for Markdown: every character that Markdown
// or HTML could read as markup is escaped, so that a name stays text in any
// CommonMark viewer.
#pragma once

#include <string>
#include <string_view>

// `text` as inline Markdown text: invalid UTF-8 and control characters
// become U+FFFD, ASCII punctuation is escaped with a backslash (a table's
// "|" too).
std::string markdownText(std::string_view text);

// `text` as the content of a code block line: invalid UTF-8 and control
// characters become U+FFFD, nothing else changes.
std::string codeLineText(std::string_view text);

// A fence of backticks longer than any run of backticks in `content`, and
// at least three.
std::string codeFence(std::string_view content);
