// Hexadecimal address text; see hex.h.
#include "hex.h"

#include <cstdio>

std::string hex(uint64_t value) {
    char text[2 + 16 + 1];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}
