// The function steps that key functions (or the call graph edges touching
// them). Each keys the candidate functions it is given and hands the two key
// maps to the generic key matcher or to the edge matcher; whether a step's
// key is the function's own (keysFunctionsAlone) is a column of its row in
// functionstepregistry.cpp.
#pragma once

#include "matchingstep.h"

// Key: (flow graph MD index of the caller, flow graph MD index of the callee).
class CMatchingStepEdgesFlowGraphMDIndex : public CMatchingStep {
public:
    using CMatchingStep::CMatchingStep;
    bool findMatches(const CFunctionStepCall& call) override;
};

// Key: top-down MD index of the call graph edge.
class CMatchingStepEdgesCallGraphMDIndex : public CMatchingStep {
public:
    using CMatchingStep::CMatchingStep;
    bool findMatches(const CFunctionStepCall& call) override;
};

// Key: proximity MD index of the call graph edge.
class CMatchingStepEdgesProximityMDIndex : public CMatchingStep {
public:
    using CMatchingStep::CMatchingStep;
    bool findMatches(const CFunctionStepCall& call) override;
};

// Key: vertex MD index in the call graph; parameter 0 top-down, 1 bottom-up.
class CMatchingStepCallGraphMDindex : public CMatchingStep {
public:
    using CMatchingStep::CMatchingStep;
    bool findMatches(const CFunctionStepCall& call) override;
};

// Key: flow graph MD index; parameter 0 top-down, 1 bottom-up (inverted).
class CMatchingStepFlowGraphMDindex : public CMatchingStep {
public:
    using CMatchingStep::CMatchingStep;
    bool findMatches(const CFunctionStepCall& call) override;
};

// Key: call graph vertex MD index with the level terms dropped.
class CMatchingStepCallGraphMDindexRelaxed : public CMatchingStep {
public:
    using CMatchingStep::CMatchingStep;
    bool findMatches(const CFunctionStepCall& call) override;
};

// Key: sdbm hash of the function name; library and trivial functions take part.
class CMatchingStepName : public CMatchingStep {
public:
    using CMatchingStep::CMatchingStep;
    bool findMatches(const CFunctionStepCall& call) override;
};

// Key: number of loops, for functions with at least one.
class CMatchingStepLoops : public CMatchingStep {
public:
    using CMatchingStep::CMatchingStep;
    bool findMatches(const CFunctionStepCall& call) override;
};

// Key: where the parent calls the candidate; parameter 0 exact position,
// 1 block level only, 2 rank in call order. Needs parents.
class CMatchingStepCallSequence : public CMatchingStep {
public:
    using CMatchingStep::CMatchingStep;
    bool findMatches(const CFunctionStepCall& call) override;
};

// Key: prime signature (sum of the block primes).
class CMatchingStepPrime : public CMatchingStep {
public:
    using CMatchingStep::CMatchingStep;
    bool findMatches(const CFunctionStepCall& call) override;
};

// Key: byte hash, for non-trivial functions.
class CMatchingStepHash : public CMatchingStep {
public:
    using CMatchingStep::CMatchingStep;
    bool findMatches(const CFunctionStepCall& call) override;
};

// Key: string-reference value, for functions that reference strings.
class CMatchingStepFunctionStringReferences : public CMatchingStep {
public:
    using CMatchingStep::CMatchingStep;
    bool findMatches(const CFunctionStepCall& call) override;
};

// Key: the data reference key the exporter stored for the function (what
// data holds beside its address), for functions that have one.
class CMatchingStepDataReferences : public CMatchingStep {
public:
    using CMatchingStep::CMatchingStep;
    bool findMatches(const CFunctionStepCall& call) override;
};

// Key: position in the candidate set when both sets have the same size
// (for functions carrying every bit of the list's drill-down mask), else 0.
class CMatchingStepSequence : public CMatchingStep {
public:
    using CMatchingStep::CMatchingStep;
    bool findMatches(const CFunctionStepCall& call) override;
};
