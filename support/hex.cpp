// Hexadecimal text; see hex.h.
#include "hex.h"

#include <cstdio>

// Formats integers through snprintf and raw bytes through a digit table; the form without a prefix
// is cut from the prefixed one, so both give the same digits.
std::string hex(uint64_t value) {
    // Prefix, 16 digits for 64 bits, terminating null.
    char text[2 + 16 + 1];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

std::string hexDigits(uint64_t value) {
    return hex(value).substr(2);
}

std::string hexBytes(const unsigned char* bytes, std::size_t count) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * count);
    for (std::size_t i = 0; i < count; ++i) {
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0xF]);
    }
    return text;
}
