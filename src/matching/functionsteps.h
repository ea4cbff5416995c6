// The seventeen built-in function matching steps and the data reference step.
// Each keys the candidate functions (or the call graph edges touching them) it
// is given and hands the two key maps to the generic key matcher or to the
// edge matcher.
#pragma once

#include "matchingstep.h"

// Declares a step class whose constructor takes the configuration (for the
// confidence) and, for the parameterised steps, the parameter.
#define VELMORA_FUNCTION_STEP(CLASS)                                                               \
    class CLASS : public CMatchingStep {                                                           \
    public:                                                                                        \
        using CMatchingStep::CMatchingStep;                                                        \
        bool findMatches(const CFunctionStepCall& call) override;                                  \
    }

// The same for a step whose key of a function is the function's own.
#define VELMORA_FUNCTION_KEY_STEP(CLASS)                                                           \
    class CLASS : public CMatchingStep {                                                           \
    public:                                                                                        \
        using CMatchingStep::CMatchingStep;                                                        \
        bool findMatches(const CFunctionStepCall& call) override;                                  \
        bool keysFunctionsAlone() const override { return true; }                                  \
    }

// Key: (flow graph MD index of the caller, flow graph MD index of the callee).
VELMORA_FUNCTION_STEP(CMatchingStepEdgesFlowGraphMDIndex);
// Key: top-down MD index of the call graph edge.
VELMORA_FUNCTION_STEP(CMatchingStepEdgesCallGraphMDIndex);
// Key: proximity MD index of the call graph edge.
VELMORA_FUNCTION_STEP(CMatchingStepEdgesProximityMDIndex);
// Key: vertex MD index in the call graph; parameter 0 top-down, 1 bottom-up.
VELMORA_FUNCTION_KEY_STEP(CMatchingStepCallGraphMDindex);
// Key: flow graph MD index; parameter 0 top-down, 1 bottom-up (inverted).
VELMORA_FUNCTION_KEY_STEP(CMatchingStepFlowGraphMDindex);
// Key: call graph vertex MD index with the level terms dropped.
VELMORA_FUNCTION_KEY_STEP(CMatchingStepCallGraphMDindexRelaxed);
// Key: sdbm hash of the function name; library and trivial functions take part.
VELMORA_FUNCTION_KEY_STEP(CMatchingStepName);
// Key: number of loops, for functions with at least one.
VELMORA_FUNCTION_KEY_STEP(CMatchingStepLoops);
// Key: where the parent calls the candidate; parameter 0 exact position,
// 1 block level only, 2 rank in call order. Needs parents.
VELMORA_FUNCTION_STEP(CMatchingStepCallSequence);
// Key: prime signature (sum of the block primes).
VELMORA_FUNCTION_KEY_STEP(CMatchingStepPrime);
// Key: byte hash, for non-trivial functions.
VELMORA_FUNCTION_KEY_STEP(CMatchingStepHash);
// Key: string-reference value, for functions that reference strings.
VELMORA_FUNCTION_KEY_STEP(CMatchingStepFunctionStringReferences);
// Key: the data reference key the exporter stored for the function (what
// data holds beside its address), for functions that have one.
VELMORA_FUNCTION_KEY_STEP(CMatchingStepDataReferences);
// Key: position in the candidate set when both sets have the same size
// (restricted by the drill-down mask in the parameter), else 0.
VELMORA_FUNCTION_STEP(CMatchingStepSequence);

#undef VELMORA_FUNCTION_STEP
#undef VELMORA_FUNCTION_KEY_STEP
