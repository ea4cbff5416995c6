// Instruction alignment: common prefix and suffix, then Hirschberg's
// linear-space longest common subsequence on the middle.
#include "instructionalignment.h"

#include <algorithm>
#include <cstdint>

namespace {

using CRange = std::span<const CInstruction>;

// Scratch rows shared by every level of the recursion: each level needs its
// rows only until it has chosen its split.
struct CRows {
    std::vector<uint32_t> m_Forward;
    std::vector<uint32_t> m_Backward;
    std::vector<uint32_t> m_Previous;
};

// row[k] = length of the longest common subsequence of `a` and the first k
// elements of `b` (both read backwards when `reversed`).
void lcsLengths(CRange a, CRange b, bool reversed, std::vector<uint32_t>& row,
                std::vector<uint32_t>& previous) {
    const std::size_t m = b.size();
    row.assign(m + 1, 0);
    previous.assign(m + 1, 0);
    for (std::size_t i = 0; i < a.size(); ++i) {
        const uint32_t prime = (reversed ? a[a.size() - 1 - i] : a[i]).getPrime();
        row.swap(previous);
        row[0] = 0;
        for (std::size_t k = 1; k <= m; ++k) {
            const uint32_t other = (reversed ? b[m - k] : b[k - 1]).getPrime();
            row[k] = prime == other ? previous[k - 1] + 1 : std::max(row[k - 1], previous[k]);
        }
    }
}

void split(CRange a, std::size_t aOffset, CRange b, std::size_t bOffset, CRows& rows,
           std::vector<CAlignedPosition>& result) {
    const std::size_t n = a.size();
    const std::size_t m = b.size();
    if (n == 0 || m == 0) {
        return;
    }
    if (n == 1) {
        for (std::size_t k = 0; k < m; ++k) {
            if (b[k].getPrime() == a[0].getPrime()) {
                result.emplace_back(aOffset, bOffset + k);
                return;
            }
        }
        return;
    }
    const std::size_t mid = n / 2;
    lcsLengths(a.first(mid), b, false, rows.m_Forward, rows.m_Previous);
    lcsLengths(a.subspan(mid), b, true, rows.m_Backward, rows.m_Previous);
    std::size_t best = 0;
    uint32_t bestLength = 0;
    for (std::size_t k = 0; k <= m; ++k) {
        const uint32_t length = rows.m_Forward[k] + rows.m_Backward[m - k];
        if (k == 0 || length > bestLength) {
            best = k;
            bestLength = length;
        }
    }
    split(a.first(mid), aOffset, b.first(best), bOffset, rows, result);
    split(a.subspan(mid), aOffset + mid, b.subspan(best), bOffset + best, rows, result);
}

} // namespace

std::vector<CAlignedPosition> alignInstructionPositions(CRange primary, CRange secondary) {
    std::vector<CAlignedPosition> result;
    if (primary.empty() || secondary.empty()) {
        return result;
    }
    std::size_t p = 0;
    while (p < primary.size() && p < secondary.size() &&
           primary[p].getPrime() == secondary[p].getPrime()) {
        result.emplace_back(p, p);
        ++p;
    }
    if (p == primary.size() || p == secondary.size()) {
        return result;
    }
    // The suffix never reaches the first unmatched positions, so the middle
    // keeps at least one element on each side.
    std::size_t primaryEnd = primary.size();
    std::size_t secondaryEnd = secondary.size();
    while (primaryEnd - 1 > p && secondaryEnd - 1 > p &&
           primary[primaryEnd - 1].getPrime() == secondary[secondaryEnd - 1].getPrime()) {
        --primaryEnd;
        --secondaryEnd;
    }
    CRows rows;
    split(primary.subspan(p, primaryEnd - p), p, secondary.subspan(p, secondaryEnd - p), p, rows,
          result);
    for (std::size_t k = 0; primaryEnd + k < primary.size(); ++k) {
        result.emplace_back(primaryEnd + k, secondaryEnd + k);
    }
    return result;
}

std::vector<std::pair<const CInstruction*, const CInstruction*>>
alignInstructions(CRange primary, CRange secondary) {
    std::vector<std::pair<const CInstruction*, const CInstruction*>> result;
    for (const auto& [a, b] : alignInstructionPositions(primary, secondary)) {
        result.emplace_back(&primary[a], &secondary[b]);
    }
    return result;
}
