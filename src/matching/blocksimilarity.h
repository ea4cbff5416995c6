// The block similarity step: pairs the blocks of a matched function pair that
// no block key tells apart, by their instructions and their place among the
// blocks matched already.
#pragma once

#include "matchingstepflowgraph.h"

// "basicBlock: similarity assignment". A candidate pair of blocks scores
//   0.5 · content + 0.5 · position,
// content being the share of instructions the two blocks have in common (by
// mnemonic, 2 · common / (n + n′)), position the share of their matched
// predecessors and successors that are matched to each other. A pair is
// accepted when it is the best of its row and of its column by a clear
// margin and scores at least the threshold; the accepted pairs make their
// neighbours' positions telling, so rounds repeat until one accepts nothing.
// Candidate sets of more than a bounded number of pairs are left alone (the
// neighbourhood sweeps hand the step small ones). Never drills down.
class CMatchingStepBlockSimilarity : public CMatchingStepFlowGraph {
public:
    using CMatchingStepFlowGraph::CMatchingStepFlowGraph;
    bool findMatches(const CBasicBlockStepCall& call) override;
};
