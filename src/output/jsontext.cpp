// JSON strings, numbers and addresses; see jsontext.h.
#include "jsontext.h"

#include "utf8.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

namespace {

// Appends strings, numbers and addresses to a growing JSON text. Strings are walked byte by byte:
// multi-byte UTF-8 sequences are copied whole or replaced, and ASCII goes through a switch where
// the target decides about markup characters. The escape helper writes exactly four hex digits, so
// it serves only values up to 0xFFFF.
void appendEscape(std::string& out, unsigned value) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) {
        out += DIGITS[(value >> shift) & 0xF];
    }
}

} // namespace

void appendJsonString(std::string& out, std::string_view text, EJsonTarget target) {
    const bool html = target == EJsonTarget::HtmlScript;
    out += '"';
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const std::size_t length = utf8SequenceLength(text.substr(i));
            if (length == 0) {
                appendEscape(out, 0xFFFD);
                // Only one byte is skipped, so a valid sequence starting right behind a broken one
                // is still recognised.
                ++i;
                continue;
            }
            // U+2028 and U+2029 are E2 80 A8 and E2 80 A9.
            if (html && length == 3 && c == 0xE2 &&
                static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xA8) {
                // The mask 0xFE accepts both A8 and A9 as third byte, and the distance from A8
                // selects the code point: E2 80 A9 gives 0x2028 + 1 = 0x2029.
                appendEscape(out, 0x2028u + (static_cast<unsigned char>(text[i + 2]) - 0xA8u));
            } else {
                out.append(text.substr(i, length));
            }
            i += length;
            continue;
        }
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        case '<':
        case '>':
        case '&':
            if (html) {
                appendEscape(out, c);
            } else {
                out += static_cast<char>(c);
            }
            break;
        default:
            if (c < 0x20 || c == 0x7F) {
                appendEscape(out, c);
            } else {
                out += static_cast<char>(c);
            }
        }
        ++i;
    }
    out += '"';
}

void appendJsonNumber(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char text[32];
    // Without a precision argument to_chars yields the shortest text that reads back to the same
    // double, so 0.1 stays 0.1.
    const std::to_chars_result result = std::to_chars(text, text + sizeof text, value);
    out.append(text, result.ptr);
}

namespace {

void appendQuotedHex(std::string& out, uint64_t value, const char* prefix) {
    char text[24];
    const std::to_chars_result result = std::to_chars(text, text + sizeof text, value, 16);
    out += '"';
    out += prefix;
    out.append(text, result.ptr);
    out += '"';
}

} // namespace

void appendJsonKey(std::string& out, const char* key) {
    if (!out.ends_with('{')) {
        out += ',';
    }
    out += '"';
    out += key;
    out += "\":";
}

void appendJsonStringMember(std::string& out, const char* key, std::string_view value) {
    appendJsonKey(out, key);
    appendJsonString(out, value);
}

void appendJsonNumberMember(std::string& out, const char* key, double value) {
    appendJsonKey(out, key);
    appendJsonNumber(out, value);
}

void appendJsonAddress(std::string& out, uint64_t value) {
    appendQuotedHex(out, value, "0x");
}

void appendJsonHexDigits(std::string& out, uint64_t value) {
    appendQuotedHex(out, value, "");
}

uint64_t parseJsonAddress(const std::string& text) {
    uint64_t address = 0;
    const char* end = text.data() + text.size();
    const bool prefixed = text.starts_with("0x") && text.size() > 2;
    const std::from_chars_result result =
        prefixed ? std::from_chars(text.data() + 2, end, address, 16) : std::from_chars_result{};
    if (!prefixed || result.ec != std::errc() || result.ptr != end) {
        throw std::runtime_error("not an address: " + text);
    }
    return address;
}
