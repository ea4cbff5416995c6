// Call-site and call-order votes for candidate pairs.
#include "callevidence.h"

#include "callgraph.h"
#include "flowgraph.h"
#include "functionmatching.h"

#include <algorithm>
#include <vector>

namespace {

// Pairs of one block or one gap beyond this say too little to vote.
constexpr std::size_t MAX_VOTED_PAIRS = 16;
// Call lists longer than this are not aligned (the alignment is quadratic).
constexpr std::size_t MAX_ALIGNED_CALLS = 256;

// The function that call `call` of block `block` of `caller` reaches, or
// null.
CFlowGraph* calledFunction(const CFlowGraph& caller, CFlowGraph::Vertex block, std::size_t call) {
    const CCallGraph& callGraph = *caller.getCallGraph();
    const CCallGraph::Vertex vertex = callGraph.getCalleeVertex(caller, block, call);
    return vertex == CCallGraph::ms_InvalidVertex ? nullptr : callGraph.getFlowGraph(vertex);
}

bool isFree(const CFlowGraph* function) {
    return function != nullptr && isEligible(*function) && function->getBasicBlockCount() > 0;
}

void addDistinct(std::vector<CFlowGraph*>& functions, CFlowGraph* function) {
    if (std::find(functions.begin(), functions.end(), function) == functions.end()) {
        functions.push_back(function);
    }
}

void vote(const std::vector<CFlowGraph*>& left, const std::vector<CFlowGraph*>& right,
          CCallVotes& votes) {
    if (left.empty() || right.empty() || left.size() * right.size() > MAX_VOTED_PAIRS) {
        return;
    }
    const double weight = 1.0 / static_cast<double>(std::max(left.size(), right.size()));
    for (CFlowGraph* primary : left) {
        for (CFlowGraph* secondary : right) {
            double& value = votes[{primary, secondary}];
            value = std::max(value, weight);
        }
    }
}

void addCallSiteVotes(const CFunctionMatch& match, CCallVotes& votes) {
    const CFlowGraph& primary = *match.getPrimary();
    const CFlowGraph& secondary = *match.getSecondary();
    for (const CBasicBlockMatch& blocks : match.getBasicBlockMatches()) {
        std::vector<CFlowGraph*> left;
        const CFlowGraph::Vertex primaryBlock = primary.getVertex(blocks.getPrimaryAddress());
        for (std::size_t call = 0; call < primary.getCallTargetCount(primaryBlock); ++call) {
            if (CFlowGraph* callee = calledFunction(primary, primaryBlock, call); isFree(callee)) {
                addDistinct(left, callee);
            }
        }
        if (left.empty()) {
            continue;
        }
        std::vector<CFlowGraph*> right;
        const CFlowGraph::Vertex secondaryBlock = secondary.getVertex(blocks.getSecondaryAddress());
        for (std::size_t call = 0; call < secondary.getCallTargetCount(secondaryBlock); ++call) {
            if (CFlowGraph* callee = calledFunction(secondary, secondaryBlock, call);
                isFree(callee)) {
                addDistinct(right, callee);
            }
        }
        vote(left, right, votes);
    }
}

// The called functions of `caller` in call order; null for calls that reach
// no function of the program.
std::vector<CFlowGraph*> callsOf(const CFlowGraph& caller) {
    std::vector<CFlowGraph*> calls;
    calls.reserve(caller.getCallTargets().size());
    for (CFlowGraph::Vertex block = 0; block < caller.getBasicBlockCount(); ++block) {
        for (std::size_t call = 0; call < caller.getCallTargetCount(block); ++call) {
            calls.push_back(calledFunction(caller, block, call));
        }
    }
    return calls;
}

// Whether a primary call and a secondary call reach functions matched to
// each other.
bool aligned(const CFlowGraph* left, const CFlowGraph* right) {
    return left != nullptr && right != nullptr && left->getFunctionMatch() != nullptr &&
           left->getFunctionMatch() == right->getFunctionMatch();
}

void addCallOrderVotes(const CFunctionMatch& match, CCallVotes& votes) {
    const std::vector<CFlowGraph*> left = callsOf(*match.getPrimary());
    const std::vector<CFlowGraph*> right = callsOf(*match.getSecondary());
    if (left.empty() || right.empty() || left.size() > MAX_ALIGNED_CALLS ||
        right.size() > MAX_ALIGNED_CALLS) {
        return;
    }
    // Longest common subsequence of the matched callees, from the back.
    const std::size_t n = left.size();
    const std::size_t m = right.size();
    std::vector<uint16_t> length((n + 1) * (m + 1), 0);
    const auto at = [&](std::size_t i, std::size_t j) -> uint16_t& {
        return length[i * (m + 1) + j];
    };
    for (std::size_t i = n; i-- > 0;) {
        for (std::size_t j = m; j-- > 0;) {
            at(i, j) = aligned(left[i], right[j]) ? static_cast<uint16_t>(at(i + 1, j + 1) + 1)
                                                  : std::max(at(i + 1, j), at(i, j + 1));
        }
    }
    // Walk the alignment; the free callees between two aligned calls form
    // a gap.
    std::vector<CFlowGraph*> gapLeft;
    std::vector<CFlowGraph*> gapRight;
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < n || j < m) {
        if (i < n && j < m && aligned(left[i], right[j])) {
            vote(gapLeft, gapRight, votes);
            gapLeft.clear();
            gapRight.clear();
            ++i;
            ++j;
        } else if (j == m || (i < n && at(i + 1, j) >= at(i, j + 1))) {
            if (isFree(left[i])) {
                addDistinct(gapLeft, left[i]);
            }
            ++i;
        } else {
            if (isFree(right[j])) {
                addDistinct(gapRight, right[j]);
            }
            ++j;
        }
    }
    vote(gapLeft, gapRight, votes);
}

} // namespace

CCallVotes collectCallVotes(const std::vector<const CFunctionMatch*>& matches) {
    CCallVotes votes;
    for (const CFunctionMatch* match : matches) {
        addCallSiteVotes(*match, votes);
        addCallOrderVotes(*match, votes);
    }
    return votes;
}
