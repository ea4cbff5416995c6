// The learned verification step: takes back the matches that a second
// learned model, trained on the matches of whole diffs, finds unlikely.
#pragma once

#include "matchingstep.h"

// "function: learned verification". Over the whole program it scores every
// match of two functions with blocks (learnedpairscore.h, the match model:
// the match's similarity and confidence, whether call reference matching
// made it, the content of the two functions with and without their small
// callees folded in, and how many of their matched callers and callees agree)
// and takes back, in address order, every match whose probability is under
// the step's `threshold` attribute (a share). It makes no matches itself;
// the functions it frees stay free unless a step after it pairs them. A
// group handed on by the step before it goes on to the step after it; its
// row makes it a whole-program step, which the neighbourhood sweeps skip.
class CMatchingStepLearnedVerification : public CMatchingStep {
public:
    // Reads the confidence and the threshold (see readStepShare, which says
    // how it fails). The model is loaded on first use.
    CMatchingStepLearnedVerification(const CFunctionStepRow& row, pugi::xml_node config);

    bool findMatches(const CFunctionStepCall& call) override;

private:
    const double m_Threshold;
};
