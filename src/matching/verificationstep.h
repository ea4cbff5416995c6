// The verification step: takes back the call reference matches whose blocks
// hardly agree, so that the steps after it can pair those functions anew.
#pragma once

#include "matchingstep.h"

// "function: call reference verification". Call reference matching follows
// every step and pairs the callees at the same position of two matched
// blocks; where the two builds call in a different order, or the blocks were
// matched wrongly, it pairs functions that have little in common, and those
// functions are then lost to every later step. Over the whole program this
// step undoes every call reference match whose similarity is under the
// step's `threshold` attribute (a share, default 0.7); two functions without
// blocks (imports) have the similarity 1 and keep their match. Placed before the similarity
// assignment, that step pairs the freed functions by all its evidence, often with the same partner
// again. A group handed on by the step before it goes on to the step after it; its row makes it a
// whole-program step, which the neighbourhood sweeps skip.
class CMatchingStepVerification : public CMatchingStep {
public:
    // Reads the confidence and the threshold (see readStepShare, which says how
    // it fails).
    CMatchingStepVerification(const CFunctionStepRow& row, pugi::xml_node config);

    bool findMatches(const CFunctionStepCall& call) override;

    double getThreshold() const { return m_Threshold; }

private:
    const double m_Threshold;
};
