// Call reference matching; see callreferencematching.h.
#include "callreferencematching.h"

#include "basicblockmatching.h"
#include "scores.h"

#include <vector>

namespace {

// Where the call reference walk of one match stands.
struct CCallReferenceFrame {
    CFunctionMatch* m_Match;
    CBasicBlockMatches::const_iterator m_BlockMatch;
    std::size_t m_Call;
};

} // namespace

void matchCallReferences(CFunctionMatch& match, CMatchingContext& context) {
    const std::string& name = callReferenceMatchingName();
    const CCallGraph& primaryCallGraph = context.m_PrimaryCallGraph;
    const CCallGraph& secondaryCallGraph = context.m_SecondaryCallGraph;
    // Depth first like a recursion, but on an explicit stack: a chain of
    // calls can be as long as the program has functions.
    const CMatchesByVertex& primaryMatched = context.m_Store.byVertex(true);
    std::vector<CCallReferenceFrame> stack;
    stack.push_back({&match, match.getBasicBlockMatches().begin(), 0});
    while (!stack.empty()) {
        CCallReferenceFrame& frame = stack.back();
        const CFlowGraph& primary = *frame.m_Match->getPrimary();
        const CFlowGraph& secondary = *frame.m_Match->getSecondary();
        if (frame.m_BlockMatch == frame.m_Match->getBasicBlockMatches().end()) {
            CFunctionMatch* done = frame.m_Match;
            stack.pop_back();
            if (!stack.empty()) {
                scoreMatch(*done, context.m_Configuration);
            }
            continue;
        }
        const CFlowGraph::Vertex primaryBlock =
            primary.getVertex(frame.m_BlockMatch->getPrimaryAddress());
        const CFlowGraph::Vertex secondaryBlock =
            secondary.getVertex(frame.m_BlockMatch->getSecondaryAddress());
        const std::span<const uint64_t> primaryTargets = primary.getCallTargets(primaryBlock);
        const std::span<const uint64_t> secondaryTargets = secondary.getCallTargets(secondaryBlock);
        if (primaryTargets.empty() || primaryTargets.size() != secondaryTargets.size() ||
            frame.m_Call >= primaryTargets.size()) {
            ++frame.m_BlockMatch;
            frame.m_Call = 0;
            continue;
        }
        const std::size_t call = frame.m_Call++;
        const CCallGraph::Vertex primaryVertex =
            primaryCallGraph.getCalleeVertex(primary, primaryBlock, call);
        if (primaryVertex == CCallGraph::ms_InvalidVertex) {
            continue;
        }
        // A callee that is the primary function of a match is done.
        if (primaryMatched.isMatched(primaryVertex)) {
            continue;
        }
        CFlowGraph* primaryCallee = primaryCallGraph.getFlowGraph(primaryVertex);
        if (primaryCallee != nullptr && primaryCallee->getFunctionMatch() != nullptr) {
            continue;
        }
        const CCallGraph::Vertex secondaryVertex =
            secondaryCallGraph.getCalleeVertex(secondary, secondaryBlock, call);
        if (secondaryVertex == CCallGraph::ms_InvalidVertex) {
            continue;
        }
        CFlowGraph* secondaryCallee = secondaryCallGraph.getFlowGraph(secondaryVertex);
        if (primaryCallee == nullptr || secondaryCallee == nullptr) {
            continue;
        }
        const auto [added, inserted] = context.m_Store.add(*primaryCallee, *secondaryCallee, name);
        if (inserted) {
            matchBasicBlocks(*added, context, context.m_Scratch);
            stack.push_back({added, added->getBasicBlockMatches().begin(), 0});
        }
    }
}
