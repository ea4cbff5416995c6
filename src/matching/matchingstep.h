// Base class of the function matching steps and the confidence lookup shared
// by function and basic block steps.
#pragma once

#include "flowgraphs.h"

#include <atomic>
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

// The configured confidence of step `name`: the `confidence` attribute of the
// first `Step` element (document order) under /Corvane/<section> whose
// `algorithm` is `name`. Returns -1.0 when there is no such attribute or it is
// empty. Throws std::runtime_error naming the step and the text when the text
// is not a number.
double readStepConfidence(pugi::xml_node config, const std::string& section,
                          const std::string& name);

// A function matching step: keys the candidate functions it is given and
// matches functions whose keys are unique on both sides. One prototype of each
// built-in step exists per process; steps hold no per-diff state.
class CMatchingStep {
public:
    // Reads the step's confidence from `config` (see readStepConfidence, which
    // also says how it fails).
    CMatchingStep(std::string name, pugi::xml_node config, int32_t parameter = 0);
    virtual ~CMatchingStep();

    CMatchingStep(const CMatchingStep&) = delete;
    CMatchingStep& operator=(const CMatchingStep&) = delete;

    // Matches functions of `primaryCandidates` with functions of
    // `secondaryCandidates`. The parents are the matched pair whose callees or
    // callers the candidates are, both null in the whole-program pass.
    // `remaining` starts with this step; ambiguous groups are handed to the
    // step after it. Returns true when a function match was made here or in a
    // step drilled into.
    virtual bool findMatches(CFlowGraph* primaryParent, CFlowGraph* secondaryParent,
                             const CFlowGraphs& primaryCandidates,
                             const CFlowGraphs& secondaryCandidates, CMatchingContext& context,
                             CMatchingStepRange remaining) = 0;

    const std::string& getName() const { return m_Name; }
    double getConfidence() const { return m_Confidence; }
    // The direction flag, call sequence variant or drill-down mask. The mask
    // is rewritten whenever the step list is read, possibly while other
    // threads match, hence the atomic.
    int32_t getParameter() const { return m_Parameter.load(std::memory_order_relaxed); }
    void setParameter(int32_t parameter) {
        m_Parameter.store(parameter, std::memory_order_relaxed);
    }

private:
    const std::string m_Name;
    const double m_Confidence;
    std::atomic<int32_t> m_Parameter;
};
