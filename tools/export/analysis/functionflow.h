// One function's instructions, basic blocks and control-flow edges, found by
// recursive descent from its start.
#pragma once

#include "disassembler.h"
#include "functionindex.h"
#include "jumptables.h"
#include "programimage.h"
#include "stringreferences.h"

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// Edge kinds written into the flow graph file (the differ does not use them).
enum EEdgeKind : uint64_t {
    EDGE_TAKEN = 1,        // conditional branch, taken
    EDGE_NOT_TAKEN = 2,    // conditional branch, not taken
    EDGE_JUMP = 3,         // unconditional direct jump
    EDGE_FALL_THROUGH = 4, // into the next block, which starts at a branch target
    EDGE_SWITCH = 5,       // jump table entry
};

struct CFlowInstruction {
    uint64_t m_Address = 0;
    uint64_t m_Target = 0;      // direct branch or call target; 0 when none
    uint64_t m_CallTarget = 0;  // the function a direct call or tail jump goes to; 0 when none
    uint64_t m_Predecessor = 0; // the instruction the descent came from
    uint32_t m_StringReference = 0;
    uint32_t m_JumpTable = 0; // 1 + index into CFunctionFlow::m_JumpTables; 0 when none
    uint8_t m_Size = 0;
    EFlow m_Flow = EFlow::NEXT;
    bool m_HasPredecessor = false;
    bool m_TargetFollowed = false; // the direct target belongs to this function
    std::array<uint8_t, 16> m_Bytes{};
    std::string m_Mnemonic; // texts are kept only when asked for
    std::string m_Operands;
};

struct CFlowBlock {
    uint32_t m_First = 0; // index into m_Instructions
    uint32_t m_Count = 0;
};

struct CFlowEdge {
    uint32_t m_Source = 0; // block indices
    uint32_t m_Target = 0;
    uint64_t m_Kind = 0;
};

struct CFunctionFlow {
    uint64_t m_Address = 0;
    std::vector<CFlowInstruction> m_Instructions;    // by ascending address after analysis
    std::vector<std::vector<uint64_t>> m_JumpTables; // followed targets, ascending, distinct
    std::vector<CFlowBlock> m_Blocks;                // by ascending start address
    std::vector<CFlowEdge> m_Edges;                  // by source block, then as found
};

// Analyses functions of one program against a fixed set of function starts.
// Not thread-safe: use one analyser per thread.
class CFlowAnalyser {
public:
    // `keepText`: keep mnemonic and operand texts and find string references
    // (needed for the output, not for discovery). Throws what CDisassembler
    // throws.
    CFlowAnalyser(const CProgramImage& image, const CFunctionIndex& functions, bool keepText);

    // Recursive descent from `start`, then blocks and edges. The descent
    // follows branches and jump tables, stops at returns, unresolved indirect
    // jumps, calls to functions that never return, undecodable bytes and
    // addresses outside executable sections, and never enters another
    // function: a call or jump through an import's slot is a call of that
    // import; a branch to another function's start is a tail jump
    // (recorded as a call target, without an edge), a branch into another
    // function's known extent is not followed, and fall-through stops before
    // another function's start and at the end of the function's own extent.
    void analyse(uint64_t start, CFunctionFlow& flow);

private:
    void descend(uint64_t address, uint64_t predecessor, bool hasPredecessor);
    // Appends the instruction just decoded at `address`.
    CFlowInstruction& record(uint64_t address, uint64_t predecessor, bool hasPredecessor);
    // How the branch of instruction `index` to `target` is treated; pushes
    // the target when the descent follows it. True when followed.
    bool branchTo(std::size_t index, uint64_t target);
    bool leavesFunction(uint64_t address) const;
    bool neverReturns(uint64_t function) const;
    // The import whose slot the call or jump just decoded goes through; 0
    // when it goes through none.
    uint64_t importThroughSlot() const;
    void resolveJumpTable(std::size_t index);
    // Cuts the instructions into blocks and joins them by edges, in steps.
    void buildBlocks();
    void sortInstructions();
    std::unordered_set<uint64_t> findLeaders() const;
    std::vector<std::vector<uint32_t>>
    chainBlocks(const std::unordered_set<uint64_t>& leaders) const;
    std::unordered_map<uint64_t, uint32_t>
    layOutBlocks(const std::vector<std::vector<uint32_t>>& members);
    void addEdges(const std::unordered_map<uint64_t, uint32_t>& blockAt);

    const CProgramImage& m_Image;
    const CFunctionIndex& m_Functions;
    bool m_KeepText;
    CDisassembler m_Disassembler;
    CStringReferenceFinder m_Strings;
    CJumpTableResolver m_JumpTables;

    CFunctionFlow* m_Flow = nullptr;
    uint64_t m_Start = 0;
    uint64_t m_OwnEnd = 0;
    std::unordered_map<uint64_t, uint32_t> m_Decoded; // address → index in m_Instructions
    struct CPending {
        uint64_t m_Address;
        uint64_t m_Predecessor;
    };
    std::vector<CPending> m_Pending;
    std::vector<uint64_t> m_Path;
    std::vector<uint64_t> m_TableTargets;
};
