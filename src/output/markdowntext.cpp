// Markdown escapes; see markdowntext.h.
#include "markdowntext.h"

#include "utf8.h"

#include <algorithm>
#include <cctype>

namespace {

// Rewrites untrusted bytes as valid UTF-8 for Markdown. Both text functions share one loop, which
// replaces control characters and broken sequences and copies longer valid ones; they differ only
// in the callback for printable ASCII. The fence function works apart, on content already
// assembled.
constexpr const char* REPLACEMENT = "\xef\xbf\xbd";

// Appends the valid UTF-8 of `text`; `special` handles each ASCII byte.
template <typename Special>
std::string clean(std::string_view text, Special special) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const unsigned char c = static_cast<unsigned char>(text.front());
        if (c < 0x80) {
            if (c < 0x20 || c == 0x7f) {
                out += REPLACEMENT;
            } else {
                special(out, static_cast<char>(c));
            }
            text.remove_prefix(1);
            continue;
        }
        const std::size_t length = utf8SequenceLength(text);
        // Only one byte is dropped, so reading resumes at the very next one and a valid character
        // after a stray byte survives.
        if (length == 0) {
            out += REPLACEMENT;
            text.remove_prefix(1);
        } else {
            out.append(text.substr(0, length));
            text.remove_prefix(length);
        }
    }
    return out;
}

} // namespace

std::string markdownText(std::string_view text) {
    return clean(text, [](std::string& out, char c) {
        if (std::ispunct(static_cast<unsigned char>(c))) {
            out += '\\';
        }
        out += c;
    });
}

std::string codeLineText(std::string_view text) {
    return clean(text, [](std::string& out, char c) { out += c; });
}

std::string codeFence(std::string_view content) {
    std::size_t longest = 0;
    std::size_t run = 0;
    for (const char c : content) {
        run = c == '`' ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    // Content without backticks gets a fence of 3, a run of 4 gets 5.
    return std::string(std::max<std::size_t>(3, longest + 1), '`');
}
