// The frame descriptions (FDEs) that a call frame section lists, read entry
// by entry: their exact address ranges, without guessing from the rows.
#pragma once

#include "elfimage.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

struct CAddressRange {
    uint64_t m_Start = 0;
    uint64_t m_End = 0; // exclusive
};

// The address ranges of the FDEs of .eh_frame and .debug_frame (a program may
// describe its startup code in one and its own functions in the other) that
// start in an executable section, by ascending start, each start once (the longest
// range wins). Empty FDEs and FDEs of code the linker dropped (they start
// outside executable sections) are left out. Returns nothing when the
// program has neither section, or when an entry cannot be read: damaged,
// an unknown CIE augmentation before its pointer encoding, or an address
// encoding other than absolute or relative to the field (the caller then
// falls back to a weaker source of function starts).
std::optional<std::vector<CAddressRange>> listFrameDescriptions(const CElfImage& image);

// The FDEs of one call frame section (.eh_frame when `ehFrame`, else
// .debug_frame) given as its bytes, loaded at `address`, of a little-endian
// program with 8-byte (`wide`) or 4-byte addresses. Appends the non-empty
// ranges whose start `isCode` accepts to `ranges`; returns false when an
// entry cannot be read (as listFrameDescriptions, whose reader this is).
// Reads nothing outside the bytes.
bool listCallFrameSection(const uint8_t* bytes, uint64_t size, uint64_t address, bool ehFrame,
                          bool wide, const std::function<bool(uint64_t)>& isCode,
                          std::vector<CAddressRange>& ranges);
