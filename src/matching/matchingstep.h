// Base class of the function matching steps, the arguments of one call and
// the row of the function step table.
#pragma once

#include "flowgraphs.h"
#include "stepprototype.h"

#include <cstdint>
#include <memory>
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

// Hands the candidates of `call` unchanged to the step after the one called
// (a step that works over the whole program only passes a group on); false
// when no step follows.
bool passToNextStep(const CFunctionStepCall& call);

// How the function driver runs a step.
enum class EFunctionStepKind {
    // Over the whole program, then over the neighbourhoods of the matches
    // until a sweep matches nothing.
    SWEPT,
    // Over the whole program only; the sweeps pass it by.
    WHOLE_PROGRAM,
};

struct CFunctionStepRow;

// A function matching step: keys the candidate functions it is given and
// matches functions whose keys are unique on both sides. One prototype of each
// built-in step exists per process; steps hold no per-diff state.
class CMatchingStep : public CStepPrototype {
public:
    // The step of `row`; reads its confidence from `config` under
    // "FunctionMatching" (see readStepConfidence, which also says how it
    // fails).
    CMatchingStep(const CFunctionStepRow& row, pugi::xml_node config);

    // Matches functions of the primary candidates with functions of the
    // secondary candidates. Ambiguous groups are handed to the step after this
    // one in `call.m_Remaining`. Returns true when a function match was made
    // here or in a step drilled into.
    virtual bool findMatches(const CFunctionStepCall& call) = 0;

    // Whether the driver runs the step over the neighbourhoods of the
    // matches after its whole-program call (EFunctionStepKind::SWEPT).
    bool sweepsNeighbourhoods() const { return m_Kind == EFunctionStepKind::SWEPT; }
    // Whether the step is a key step whose key of a function depends on the
    // function alone, not on the parents or the other candidates: its sweeps
    // then look only at the functions its whole-program call found pairable
    // (CPairableFunctions).
    bool keysFunctionsAlone() const { return m_KeysFunctionsAlone; }

private:
    const EFunctionStepKind m_Kind;
    const bool m_KeysFunctionsAlone;
};

// One row of a function step table: the step's name, the class that
// implements it (makeFunctionStep<Class>) and its traits.
struct CFunctionStepRow {
    const char* m_Name;
    std::unique_ptr<CMatchingStep> (*m_Make)(const CFunctionStepRow& row, pugi::xml_node config);
    int32_t m_Parameter;
    EFunctionStepKind m_Kind;
    // True only for a key step whose key of a function is the function's
    // own (see CMatchingStep::keysFunctionsAlone). Set for any other step,
    // its sweeps leave out functions it could pair there: results change.
    bool m_KeysFunctionsAlone;
    EDrillDownRole m_DrillDown;
    double m_DefaultConfidence;
};

// The m_Make of a row whose step is `Step`.
template <typename Step>
constexpr auto makeFunctionStep = makeStepOfRow<CMatchingStep, CFunctionStepRow, Step>;
