// The basic block steps that key blocks (or the control flow edges touching
// them). Each keys the candidate blocks of one function pair and hands the
// two key maps to the generic block key matcher.
#pragma once

#include "matchingstepflowgraph.h"

// Key: MD index of the edge; parameter 0 top-down, 1 bottom-up.
class CMatchingStepEdgesMdIndex : public CMatchingStepFlowGraph {
public:
    using CMatchingStepFlowGraph::CMatchingStepFlowGraph;
    bool findMatches(const CBasicBlockStepCall& call) override;
};

// Key: source prime + target prime + 1 (wrapping).
class CMatchingStepEdgesPrimeProduct : public CMatchingStepFlowGraph {
public:
    using CMatchingStepFlowGraph::CMatchingStepFlowGraph;
    bool findMatches(const CBasicBlockStepCall& call) override;
};

// Key: 1, for back edges.
class CMatchingStepEdgesLoop : public CMatchingStepFlowGraph {
public:
    using CMatchingStepFlowGraph::CMatchingStepFlowGraph;
    bool findMatches(const CBasicBlockStepCall& call) override;
};

// Key: vertex MD index of the block; parameter 0 top-down, 1 bottom-up.
class CMatchingStepMDindex : public CMatchingStepFlowGraph {
public:
    using CMatchingStepFlowGraph::CMatchingStepFlowGraph;
    bool findMatches(const CBasicBlockStepCall& call) override;
};

// Key: byte hash, for blocks with at least `parameter` instructions.
class CMatchingStepHashBasicBlock : public CMatchingStepFlowGraph {
public:
    using CMatchingStepFlowGraph::CMatchingStepFlowGraph;
    bool findMatches(const CBasicBlockStepCall& call) override;
};

// Key: block prime, for blocks with at least `parameter` instructions.
class CMatchingStepPrimeBasicBlock : public CMatchingStepFlowGraph {
public:
    using CMatchingStepFlowGraph::CMatchingStepFlowGraph;
    bool findMatches(const CBasicBlockStepCall& call) override;
};

// Key: the matched functions the block calls, weighted by call position.
class CMatchingStepCallReferences : public CMatchingStepFlowGraph {
public:
    using CMatchingStepFlowGraph::CMatchingStepFlowGraph;
    bool findMatches(const CBasicBlockStepCall& call) override;
};

// Key: string-reference value, for blocks that reference strings.
class CMatchingStepStringReferences : public CMatchingStepFlowGraph {
public:
    using CMatchingStepFlowGraph::CMatchingStepFlowGraph;
    bool findMatches(const CBasicBlockStepCall& call) override;
};

// Key: vertex MD index of the block with the level terms dropped.
class CMatchingStepMDindexRelaxed : public CMatchingStepFlowGraph {
public:
    using CMatchingStepFlowGraph::CMatchingStepFlowGraph;
    bool findMatches(const CBasicBlockStepCall& call) override;
};

// Key: rank among the loop entry blocks.
class CMatchingStepLoopEntry : public CMatchingStepFlowGraph {
public:
    using CMatchingStepFlowGraph::CMatchingStepFlowGraph;
    bool findMatches(const CBasicBlockStepCall& call) override;
};

// Key: number of edges from the block to itself, for blocks with one.
class CMatchingStepSelfLoops : public CMatchingStepFlowGraph {
public:
    using CMatchingStepFlowGraph::CMatchingStepFlowGraph;
    bool findMatches(const CBasicBlockStepCall& call) override;
};

// Key: 1, for blocks without in-edges (parameter 0) or out-edges (1).
class CMatchingStepEntryNodes : public CMatchingStepFlowGraph {
public:
    using CMatchingStepFlowGraph::CMatchingStepFlowGraph;
    bool findMatches(const CBasicBlockStepCall& call) override;
};

// Key: instruction count, for blocks carrying every bit of the list's
// drill-down mask.
class CMatchingStepInstructionCount : public CMatchingStepFlowGraph {
public:
    using CMatchingStepFlowGraph::CMatchingStepFlowGraph;
    bool findMatches(const CBasicBlockStepCall& call) override;
};

// Key: rank in address order, for blocks carrying every bit of the list's
// drill-down mask.
class CMatchingStepJumpSequence : public CMatchingStepFlowGraph {
public:
    using CMatchingStepFlowGraph::CMatchingStepFlowGraph;
    bool findMatches(const CBasicBlockStepCall& call) override;
};
