// Base class of the function matching steps and the arguments of one call.
#pragma once

#include "flowgraphs.h"
#include "stepprototype.h"

#include <cstdint>
#include <pugixml.hpp>
#include <span>
#include <string>
#include <vector>

class CFlowGraph;
class CMatchingContext;
class CMatchingStep;

// A configured function step list: references to prototypes, in running order.
using CMatchingStepList = std::vector<CMatchingStep*>;
// The steps still to run, first element = the step being called. Every list a
// step sees is a tail of the configured list, so a view over it stands for the
// list: a step "removes itself from the front" by passing on `subspan(1)`, and
// drilling into the next step and coming back leaves the caller's view as it
// was.
using CMatchingStepRange = std::span<CMatchingStep* const>;

// One call of a function step: the candidate functions of both sides, the
// matched pair whose callees or callers they are (both null in the
// whole-program pass), the diff, and the steps still to run, starting with the
// step called.
struct CFunctionStepCall {
    CFlowGraph* m_PrimaryParent;
    CFlowGraph* m_SecondaryParent;
    const CFlowGraphs& m_PrimaryCandidates;
    const CFlowGraphs& m_SecondaryCandidates;
    CMatchingContext& m_Context;
    CMatchingStepRange m_Remaining;
};

// A function matching step: keys the candidate functions it is given and
// matches functions whose keys are unique on both sides. One prototype of each
// built-in step exists per process; steps hold no per-diff state.
class CMatchingStep : public CStepPrototype {
public:
    // Reads the step's confidence from `config` under "FunctionMatching" (see
    // readStepConfidence, which also says how it fails).
    CMatchingStep(std::string name, pugi::xml_node config, int32_t parameter = 0);

    // Matches functions of the primary candidates with functions of the
    // secondary candidates. Ambiguous groups are handed to the step after this
    // one in `call.m_Remaining`. Returns true when a function match was made
    // here or in a step drilled into.
    virtual bool findMatches(const CFunctionStepCall& call) = 0;
    // Whether the driver runs the step over the neighbourhoods of the
    // matches after its whole-program call (every matching step does).
    virtual bool sweepsNeighbourhoods() const { return true; }
    // Whether the step is a key step whose key of a function depends on the
    // function alone, not on the parents or the other candidates: its sweeps
    // then look only at the functions its whole-program call found pairable
    // (CPairableFunctions).
    virtual bool keysFunctionsAlone() const { return false; }
};
