// Resolving the jump tables that gcc and clang emit for switch statements on
// x86 (position-independent or not, optimised or not), from the instructions
// that lead to the indirect jump and the bounds check among them.
#pragma once

#include "disassembler.h"
#include "programimage.h"

#include <cstdint>
#include <vector>

class CJumpTableResolver {
public:
    // Uses its own disassembler for `image`'s machine (throws what
    // CDisassembler throws).
    explicit CJumpTableResolver(const CProgramImage& image);

    // `path`: the addresses of the instructions through which control reaches
    // the indirect jump, oldest first, the jump last. Fills `targets` with the
    // table's entries in table order and returns true when the path loads the
    // jump target from a table indexed by a register that a bounds check
    // (cmp and an unsigned branch, or an and-mask) limits, and every entry
    // points into an executable section. Returns false otherwise (always on
    // AArch64).
    bool resolve(const std::vector<uint64_t>& path, std::vector<uint64_t>& targets);

    // The largest number of entries accepted from a bounds check.
    static constexpr uint64_t MAXIMUMENTRIES = 65536;

private:
    const CProgramImage& m_Image;
    CDisassembler m_Disassembler;
};
