// Instruction alignment: pairs the instructions of two basic blocks along a
// longest common subsequence of their mnemonic primes, with fixed tie-breaks.
#pragma once

#include "instruction.h"

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

// A pair of positions: (index in the primary range, index in the secondary
// range).
using CAlignedPosition = std::pair<std::size_t, std::size_t>;

// Aligns `primary` with `secondary`: the common prefix, then the common
// suffix are paired first, then the middle is split recursively in
// Hirschberg's manner (the first half of the primary middle against the
// smallest best split of the secondary middle). Both position sequences of
// the result increase strictly. Memory is linear in the secondary range,
// time proportional to the product of the middle parts. Never fails.
std::vector<CAlignedPosition> alignInstructionPositions(std::span<const CInstruction> primary,
                                                        std::span<const CInstruction> secondary);

// The same alignment as pairs of references into the two ranges.
std::vector<std::pair<const CInstruction*, const CInstruction*>>
alignInstructions(std::span<const CInstruction> primary, std::span<const CInstruction> secondary);
