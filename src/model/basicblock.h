// The record of one basic block of a flow graph.
#pragma once

#include <cstdint>

class CBasicBlockMatch;

// One basic block. The members are ordered by size so that the record has
// no padding: a large program holds millions of blocks.
struct BasicBlock {
    uint64_t m_Prime = 0;
    // The block's address as the input file gives it; for well-formed input
    // the address of its first instruction. Kept because a block may have no
    // instructions, and so that lookups by address agree with the order the
    // reader checked.
    uint64_t m_Address = 0;
    CBasicBlockMatch* m_BasicBlockMatch = nullptr; // not owned
    uint32_t m_Flags = 0;
    uint32_t m_StringReferences = 0;
    uint32_t m_ByteHash = 0;
    uint32_t m_FirstInstruction = 0xFFFFFFFF;
    uint32_t m_FirstCallTarget = 0xFFFFFFFF;
    uint16_t m_LevelTopDown = 0;
    uint16_t m_LevelBottomUp = 0;
};
static_assert(sizeof(BasicBlock) == 48);
