// The similarity assignment step: pairs the functions that no key tells
// apart by what they contain and by where they sit in the call graph.
#pragma once

#include "matchingstep.h"

// "function: similarity assignment". Over the whole program it works in
// rounds: candidate pairs come from the call graph neighbourhoods of the
// matches made so far and from functions that call the same imports or
// reference the same strings; each candidate is scored (content features
// plus the share of its matched callers and callees that agree); a pair is
// accepted when it is the best of its row and of its column by a clear margin
// and scores above a threshold. Each round's matches make their neighbours'
// scores more telling, so rounds repeat until one accepts nothing. Given a
// group handed on by another step, or a neighbourhood, it scores every pair
// of the group in the same way (small groups only). Never drills down.
class CMatchingStepSimilarity : public CMatchingStep {
public:
    using CMatchingStep::CMatchingStep;
    bool findMatches(const CFunctionStepCall& call) override;
};
