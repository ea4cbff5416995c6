// Compact storage of aligned instruction positions.
#include "instructionmatches.h"

#include <limits>
#include <stdexcept>

// Packs an alignment into one word: a first pass checks the 32-bit limits and looks for the
// identity, and only another alignment gets a heap array, allocated after the last length check.
CInstructionPositions::CInstructionPositions(const std::vector<CAlignedPosition>& aligned) {
    constexpr std::size_t limit = std::numeric_limits<uint32_t>::max();
    if (aligned.size() > limit) {
        throw std::length_error("too many aligned instructions in one block");
    }
    bool identity = true;
    for (std::size_t k = 0; k < aligned.size(); ++k) {
        if (aligned[k].first > limit || aligned[k].second > limit) {
            throw std::length_error("an aligned instruction position exceeds 32 bits");
        }
        identity = identity && aligned[k].first == k && aligned[k].second == k;
    }
    if (identity) {
        // Three identity pairs give (3 << 1) | 1 = 7; an empty list gives 1, the same as IDENTITY.
        m_Word = (uintptr_t{aligned.size()} << 1) | 1;
        return;
    }
    auto* const stored = new CInstructionPosition[aligned.size() + 1];
    stored[0] = {static_cast<uint32_t>(aligned.size()), 0};
    for (std::size_t k = 0; k < aligned.size(); ++k) {
        stored[k + 1] = {static_cast<uint32_t>(aligned[k].first),
                         static_cast<uint32_t>(aligned[k].second)};
    }
    // The array's alignment leaves the lowest bit clear, which isIdentity relies on.
    m_Word = reinterpret_cast<uintptr_t>(stored);
}
