// Call-site and call-order votes for candidate pairs.
#include "callevidence.h"

#include "callgraph.h"
#include "flowgraph.h"
#include "functionmatching.h"
#include "matchesbyvertex.h"

#include <algorithm>
#include <vector>

namespace {

// Pairs of one block or one gap beyond this say too little to vote.
constexpr std::size_t MAX_VOTED_PAIRS = 16;
// Call lists longer than this are not aligned (the alignment is quadratic).
constexpr std::size_t MAX_ALIGNED_CALLS = 256;

// Accepts null, so the result of calledFunction can be passed in unchecked.
bool isFree(const CFlowGraph* function) {
    return function != nullptr && isEligible(*function) && function->getBasicBlockCount() > 0;
}

// What one call reaches: the callee's match, or the callee when it is free
// (both null for a call that reaches no function of the program, or one
// that is neither).
struct CCallee {
    const CFunctionMatch* m_Match = nullptr;
    CFlowGraph* m_Free = nullptr;
};

// The callee of call `call` of block `block` of `caller`. `index`, the
// matches by vertex of the caller's call graph, spares reading the flow graph
// of a matched callee.
CCallee calleeOf(const CFlowGraph& caller, CFlowGraph::Vertex block, std::size_t call,
                 const CMatchesByVertex& index) {
    const CCallGraph& callGraph = *caller.getCallGraph();
    const CCallGraph::Vertex vertex = callGraph.getCalleeVertex(caller, block, call);
    if (vertex == CCallGraph::ms_InvalidVertex) {
        return {};
    }
    if (const CFunctionMatch* match = index.at(vertex); match != nullptr) {
        return {match, nullptr};
    }
    CFlowGraph* callee = callGraph.getFlowGraph(vertex);
    if (callee == nullptr) {
        return {};
    }
    return {callee->getFunctionMatch(), isFree(callee) ? callee : nullptr};
}

// A function called several times counts once, which keeps k and k' the number of different
// callees. The linear search keeps the order of first appearance.
void addDistinct(std::vector<CFlowGraph*>& functions, CFlowGraph* function) {
    if (std::find(functions.begin(), functions.end(), function) == functions.end()) {
        functions.push_back(function);
    }
}

void vote(const std::vector<CFlowGraph*>& left, const std::vector<CFlowGraph*>& right,
          CCallVotes& votes) {
    // The limit is on the product: 4 by 4 functions still vote, 5 by 4 do not, and 16 against 1
    // do.
    if (left.empty() || right.empty() || left.size() * right.size() > MAX_VOTED_PAIRS) {
        return;
    }
    // With two functions on the left and three on the right, each of the six pairs gets 1/3. A
    // single function on both sides gives the full weight of 1.
    const double weight = 1.0 / static_cast<double>(std::max(left.size(), right.size()));
    for (CFlowGraph* primary : left) {
        for (CFlowGraph* secondary : right) {
            // A new pair starts at 0. Taking the maximum instead of a sum means that repeated weak
            // evidence does not add up, and no vote exceeds 1.
            double& value = votes[{primary, secondary}];
            value = std::max(value, weight);
        }
    }
}

void addCallSiteVotes(const CFunctionMatch& match, const CMatchIndexes& indexes,
                      CCallVotes& votes) {
    const CFlowGraph& primary = *match.getPrimary();
    const CFlowGraph& secondary = *match.getSecondary();
    // The distinct free functions that the calls of one block reach.
    const auto freeCallees = [](const CFlowGraph& caller, uint64_t address,
                                const CMatchesByVertex& index) {
        std::vector<CFlowGraph*> callees;
        const CFlowGraph::Vertex block = caller.getVertex(address);
        for (std::size_t call = 0; call < caller.getCallTargetCount(block); ++call) {
            if (CFlowGraph* callee = calleeOf(caller, block, call, index).m_Free) {
                addDistinct(callees, callee);
            }
        }
        return callees;
    };
    for (const CBasicBlockMatch& blocks : match.getBasicBlockMatches()) {
        const std::vector<CFlowGraph*> left =
            freeCallees(primary, blocks.getPrimaryAddress(), indexes.m_Primary);
        if (!left.empty()) {
            vote(left, freeCallees(secondary, blocks.getSecondaryAddress(), indexes.m_Secondary),
                 votes);
        }
    }
}

// The callees of `caller` in call order.
std::vector<CCallee> callsOf(const CFlowGraph& caller, const CMatchesByVertex& index) {
    std::vector<CCallee> calls;
    calls.reserve(caller.getCallTargets().size());
    for (CFlowGraph::Vertex block = 0; block < caller.getBasicBlockCount(); ++block) {
        for (std::size_t call = 0; call < caller.getCallTargetCount(block); ++call) {
            calls.push_back(calleeOf(caller, block, call, index));
        }
    }
    return calls;
}

// Whether a primary call and a secondary call reach functions matched to
// each other.
bool aligned(const CCallee& left, const CCallee& right) {
    return left.m_Match != nullptr && left.m_Match == right.m_Match;
}

void addCallOrderVotes(const CFunctionMatch& match, const CMatchIndexes& indexes,
                       CCallVotes& votes) {
    const std::vector<CCallee> left = callsOf(*match.getPrimary(), indexes.m_Primary);
    const std::vector<CCallee> right = callsOf(*match.getSecondary(), indexes.m_Secondary);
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
            if (left[i].m_Free != nullptr) {
                addDistinct(gapLeft, left[i].m_Free);
            }
            ++i;
        } else {
            if (right[j].m_Free != nullptr) {
                addDistinct(gapRight, right[j].m_Free);
            }
            ++j;
        }
    }
    vote(gapLeft, gapRight, votes);
}

} // namespace

CCallVotes callVotesOf(const CFunctionMatch& match, const CMatchIndexes& indexes) {
    CCallVotes votes;
    addCallSiteVotes(match, indexes, votes);
    addCallOrderVotes(match, indexes, votes);
    return votes;
}

void mergeCallVotes(const CCallVotes& votes, CCallVotes& into) {
    for (const auto& [pair, weight] : votes) {
        double& value = into[pair];
        value = std::max(value, weight);
    }
}
