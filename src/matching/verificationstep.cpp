// The call reference verification step; see verificationstep.h.
#include "verificationstep.h"

#include "functionmatching.h"
#include "matchcompletion.h"
#include "matchingcontext.h"

#include <algorithm>
#include <vector>

namespace {

// Measured on the training programs of the accuracy benchmark
// (docs/matching.md, "Call reference verification").
constexpr double DEFAULT_THRESHOLD = 0.7;

} // namespace

CMatchingStepVerification::CMatchingStepVerification(const CFunctionStepRow& row,
                                                     pugi::xml_node config)
    : CMatchingStep(row, config), m_Threshold(readStepShare(config, "FunctionMatching", row.m_Name,
                                                            "threshold", DEFAULT_THRESHOLD)) {}

bool CMatchingStepVerification::findMatches(const CFunctionStepCall& call) {
    CMatchingContext& context = call.m_Context;
    if (!context.isWholeProgram(call.m_PrimaryCandidates, true) ||
        !context.isWholeProgram(call.m_SecondaryCandidates, false)) {
        // A group the step before could not tell apart: the next step's.
        return passToNextStep(call);
    }
    // The similarities are those of the block matches, which deferred
    // matches do not have yet.
    completePendingMatches(context);
    // Taken back in the order of the match set.
    std::vector<CFunctionMatch*> weak;
    for (CFunctionMatch* match : context.m_Store.getCallReferenceMatches()) {
        if (match->getSimilarity() < m_Threshold) {
            weak.push_back(match);
        }
    }
    std::sort(weak.begin(), weak.end(),
              [](const CFunctionMatch* left, const CFunctionMatch* right) {
                  return CFunctionMatchLess()(*left, *right);
              });
    for (CFunctionMatch* match : weak) {
        context.m_Store.remove(*match);
    }
    return false;
}
