// Text made safe for a terminal; see terminaltext.h.
#include "terminaltext.h"

#include "utf8.h"

namespace {

// The byte is unsigned so that the shift gives an index from 0 to 15: 0x9B gives 9 and 11, written
// \x9b.
void appendEscaped(std::string& out, unsigned char byte) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    out += "\\x";
    out += DIGITS[byte >> 4];
    out += DIGITS[byte & 0x0f];
}

} // namespace

// Bytes below 0x80 are judged one at a time, anything higher as a whole sequence measured by
// utf8SequenceLength. Every branch moves `at` forward by at least one, so malformed input cannot
// stall the loop.
std::string escapeForTerminal(std::string_view text, std::string_view kept) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte < 0x80) {
            if ((byte >= 0x20 && byte < 0x7f) || kept.find(text[at]) != std::string_view::npos) {
                out += text[at];
            } else {
                appendEscaped(out, byte);
            }
            ++at;
            continue;
        }
        const std::size_t length = utf8SequenceLength(text.substr(at));
        // U+0080 to U+009F are C2 80 to C2 9F.
        const bool control =
            length == 2 && byte == 0xC2 && static_cast<unsigned char>(text[at + 1]) <= 0x9F;
        // An invalid byte is escaped alone and reading resumes at the next one: E2 41 becomes \xe2
        // followed by a plain A.
        if (length == 0 || control) {
            const std::size_t count = length == 0 ? 1 : length;
            for (std::size_t i = 0; i < count; ++i) {
                appendEscaped(out, static_cast<unsigned char>(text[at + i]));
            }
            at += count;
        } else {
            out.append(text.substr(at, length));
            at += length;
        }
    }
    return out;
}
