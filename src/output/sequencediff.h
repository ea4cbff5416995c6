// The shortest edit script between two sequences of values (Myers' O(ND)
// difference), for counting changed instructions and for unified diffs of
// listings.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

enum class EEdit : uint8_t { Keep, Delete, Insert };

// One run of equal edits: `m_Count` elements kept, deleted from the first
// sequence or inserted from the second.
struct CEditRun {
    EEdit m_Edit = EEdit::Keep;
    uint32_t m_Count = 0;
};

// The edit script turning `left` into `right`, as runs in order. Where the
// sequences differ in more than `maxDifferences` elements (after their
// common start and end), the middle is given as one deletion and one
// insertion: the cost stays bounded by (size of both) × maxDifferences.
std::vector<CEditRun> diffSequences(std::span<const uint32_t> left, std::span<const uint32_t> right,
                                    uint32_t maxDifferences = 2000);

// The changed elements of a script: per change (deletions and insertions
// between two kept runs) the larger of its deleted and inserted counts, so
// that a replaced element counts once.
uint32_t countChanges(const std::vector<CEditRun>& script);
