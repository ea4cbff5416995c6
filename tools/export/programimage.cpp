// Machine names and reading values from a program image.
#include "programimage.h"

// Gives machines their message text and builds numbers from the bytes a concrete image returns.
const char* machineName(EMachine machine) {
    switch (machine) {
    case EMachine::X86_64:
        return "x86-64";
    case EMachine::X86_32:
        return "x86-32";
    case EMachine::AARCH64:
        return "AArch64";
    }
    return "?";
}

bool CProgramImage::readValue(uint64_t address, unsigned size, uint64_t& value) const {
    const auto [bytes, available] = bytesAt(address);
    if (bytes == nullptr || available < size) {
        return false;
    }
    // Cleared only after the length check, so a failed read leaves the caller's value alone. Bytes
    // 34 12 give 0x1234.
    value = 0;
    for (unsigned i = 0; i < size; ++i) {
        value |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    }
    return true;
}
