// Hexadecimal address text for messages.
#pragma once

#include <cstdint>
#include <string>

// "0x" followed by the value in lower-case hexadecimal digits, no padding.
std::string hex(uint64_t value);
