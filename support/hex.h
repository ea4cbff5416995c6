// Hexadecimal text: addresses for messages, and digests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// "0x" followed by the value in lower-case hexadecimal digits, no padding.
std::string hex(uint64_t value);

// The value in lower-case hexadecimal digits, no prefix and no padding.
std::string hexDigits(uint64_t value);

// Two lower-case hexadecimal digits per byte, in order, without a prefix.
std::string hexBytes(const unsigned char* bytes, std::size_t count);
