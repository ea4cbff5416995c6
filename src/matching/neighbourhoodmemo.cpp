// The similarity step's memo of neighbourhoods; see neighbourhoodmemo.h.
#include "neighbourhoodmemo.h"

#include "flowgraph.h"
#include "functionmatch.h"

#include <algorithm>

// Decides which kept neighbourhood answers a batch of new matches makes stale, and drops them.
// forgetAround hands both functions of a match to forgetNear, which calls forget on the function
// and on its call graph neighbours; forget also drops the entry of the match a function belongs
// to. callsAreCallGraphEdges tells whether that reach covers the votes of a match, by looking up
// the callee of each call in the blocks among the function's sorted callee vertices.
bool CNeighbourhoodMemo::callsAreCallGraphEdges(const CFlowGraph& function) {
    const CCallGraph* callGraph = function.getCallGraph();
    // Without a call graph or a vertex there are no callees to compare with; false makes votes
    // work the answer out each time.
    if (callGraph == nullptr) {
        return false;
    }
    const CCallGraph::Vertex vertex = callGraph->getVertex(function);
    if (vertex == CCallGraph::ms_InvalidVertex) {
        return false;
    }
    std::vector<CCallGraph::Vertex> callees;
    for (auto [edge, end] = callGraph->getOutEdges(vertex); edge != end; ++edge) {
        callees.push_back(callGraph->getTarget(*edge));
    }
    std::sort(callees.begin(), callees.end());
    for (CFlowGraph::Vertex block = 0; block < function.getBasicBlockCount(); ++block) {
        for (std::size_t call = 0; call < function.getCallTargetCount(block); ++call) {
            const CCallGraph::Vertex callee = callGraph->getCalleeVertex(function, block, call);
            if (callee != CCallGraph::ms_InvalidVertex &&
                !std::binary_search(callees.begin(), callees.end(), callee)) {
                return false;
            }
        }
    }
    return true;
}

void CNeighbourhoodMemo::forget(const CFlowGraph* function) {
    // A neighbour's vertex can lack a flow graph, and forgetNear passes that null on unchecked.
    if (function == nullptr) {
        return;
    }
    m_Functions.erase(function);
    if (const CFunctionMatch* match = function->getFunctionMatch()) {
        m_Matches.erase(match);
    }
}

void CNeighbourhoodMemo::forgetNear(const CFlowGraph& function) {
    forget(&function);
    const CCallGraph* callGraph = function.getCallGraph();
    if (callGraph == nullptr) {
        return;
    }
    const CCallGraph::Vertex vertex = callGraph->getVertex(function);
    if (vertex == CCallGraph::ms_InvalidVertex) {
        return;
    }
    // Every call graph neighbour, duplicate calls included: more than the
    // neighbourhoods read, never less.
    for (const bool outgoing : {false, true}) {
        callGraph->forEachCall(vertex, outgoing,
                               [&](const CCallGraph::Edge&, CCallGraph::Vertex other) {
                                   forget(callGraph->getFlowGraph(other));
                               });
    }
}

void CNeighbourhoodMemo::forgetAround(std::span<CFunctionMatch* const> matches) {
    for (const CFunctionMatch* match : matches) {
        forgetNear(*match->getPrimary());
        forgetNear(*match->getSecondary());
    }
}
