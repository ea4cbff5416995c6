// The eighteen built-in basic block matching steps. Each keys the candidate
// blocks (or the control flow edges touching them) of one function pair and
// hands the two key maps to the generic block key matcher or to the block
// edge matcher.
#pragma once

#include "matchingstepflowgraph.h"

#define VELMORA_BASIC_BLOCK_STEP(CLASS)                                                            \
    class CLASS : public CMatchingStepFlowGraph {                                                  \
    public:                                                                                        \
        using CMatchingStepFlowGraph::CMatchingStepFlowGraph;                                      \
        bool findMatches(const CBasicBlockStepCall& call) override;                                \
    }

// Key: MD index of the edge; parameter 0 top-down, 1 bottom-up.
VELMORA_BASIC_BLOCK_STEP(CMatchingStepEdgesMdIndex);
// Key: source prime + target prime + 1 (wrapping).
VELMORA_BASIC_BLOCK_STEP(CMatchingStepEdgesPrimeProduct);
// Key: 1, for back edges.
VELMORA_BASIC_BLOCK_STEP(CMatchingStepEdgesLoop);
// Key: vertex MD index of the block; parameter 0 top-down, 1 bottom-up.
VELMORA_BASIC_BLOCK_STEP(CMatchingStepMDindex);
// Key: byte hash, for blocks with at least `parameter` instructions.
VELMORA_BASIC_BLOCK_STEP(CMatchingStepHashBasicBlock);
// Key: block prime, for blocks with at least `parameter` instructions.
VELMORA_BASIC_BLOCK_STEP(CMatchingStepPrimeBasicBlock);
// Key: the matched functions the block calls, weighted by call position.
VELMORA_BASIC_BLOCK_STEP(CMatchingStepCallReferences);
// Key: string-reference value, for blocks that reference strings.
VELMORA_BASIC_BLOCK_STEP(CMatchingStepStringReferences);
// Key: vertex MD index of the block with the level terms dropped.
VELMORA_BASIC_BLOCK_STEP(CMatchingStepMDindexRelaxed);
// Key: rank among the loop entry blocks.
VELMORA_BASIC_BLOCK_STEP(CMatchingStepLoopEntry);
// Key: number of edges from the block to itself, for blocks with one.
VELMORA_BASIC_BLOCK_STEP(CMatchingStepSelfLoops);
// Key: 1, for blocks without in-edges (parameter 0) or out-edges (1).
VELMORA_BASIC_BLOCK_STEP(CMatchingStepEntryNodes);
// Key: instruction count, for blocks carrying every drill-down bit of the
// mask in the parameter.
VELMORA_BASIC_BLOCK_STEP(CMatchingStepInstructionCount);
// Key: rank in address order, for blocks carrying every drill-down bit of the
// mask in the parameter.
VELMORA_BASIC_BLOCK_STEP(CMatchingStepJumpSequence);

#undef VELMORA_BASIC_BLOCK_STEP
