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

// "function: learned similarity assignment": the same candidates, rounds and
// mutual-best selection, but each pair is scored by the learned pair score
// (learnedpairscore.h), the model's probability that the pair is right,
// instead of the hand-weighted sum. Its rounds lower the bar from 0.95 to the
// `threshold` attribute; `margin` is the lead a pair needs over the runner-up
// of its row and of its column. A match's confidence is its calibrated
// probability.
class CMatchingStepLearnedSimilarity : public CMatchingStep {
public:
    // Reads the confidence, the threshold and the margin (see readStepShare,
    // which says how it fails). The model is loaded on first use.
    CMatchingStepLearnedSimilarity(const CFunctionStepRow& row, pugi::xml_node config);
    bool findMatches(const CFunctionStepCall& call) override;

private:
    const double m_Threshold;
    const double m_Margin;
};
