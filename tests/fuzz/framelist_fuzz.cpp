// Fuzz target: bytes as the call frame section of a program, listed entry by
// entry. The first byte says which section and address size (bit 0: .eh_frame
// rather than .debug_frame, bit 1: 8-byte addresses), the next eight the
// section's address; the rest are the section. A refusal is expected; a
// crash or a read outside the bytes is a finding.
#include "framedescriptionlist.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 9) {
        return 0;
    }
    uint64_t address = 0;
    for (unsigned byte = 8; byte > 0; --byte) {
        address = (address << 8) | data[byte];
    }
    std::vector<CAddressRange> ranges;
    listCallFrameSection(
        data + 9, size - 9, address, (data[0] & 1) != 0, (data[0] & 2) != 0,
        [](uint64_t) { return true; }, ranges);
    return 0;
}
