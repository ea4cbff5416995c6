// The similarity step's memo of neighbourhoods; see neighbourhoodmemo.h.
#include "neighbourhoodmemo.h"

#include "flowgraph.h"
#include "functionmatch.h"

void CNeighbourhoodMemo::noteCallees(const CFunctionMatch& match) {
    const CFlowGraph* functions[2] = {match.getPrimary(), match.getSecondary()};
    for (int side = 0; side < 2; ++side) {
        const CFlowGraph& caller = *functions[side];
        const CCallGraph& callGraph = *caller.getCallGraph();
        for (CFlowGraph::Vertex block = 0; block < caller.getBasicBlockCount(); ++block) {
            for (std::size_t call = 0; call < caller.getCallTargetCount(block); ++call) {
                const CCallGraph::Vertex callee = callGraph.getCalleeVertex(caller, block, call);
                if (callee != CCallGraph::ms_InvalidVertex) {
                    m_VotesByCallee[side][callee].push_back(&match);
                }
            }
        }
    }
}

void CNeighbourhoodMemo::forget(const CFlowGraph* function) {
    if (function == nullptr) {
        return;
    }
    m_Functions.erase(function);
    if (const CFunctionMatch* match = function->getFunctionMatch()) {
        m_Matches.erase(match);
    }
}

void CNeighbourhoodMemo::forgetNear(const CFlowGraph& function, int side) {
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
    for (auto [edge, end] = callGraph->getInEdges(vertex); edge != end; ++edge) {
        forget(callGraph->getFlowGraph(callGraph->getSource(*edge)));
    }
    for (auto [edge, end] = callGraph->getOutEdges(vertex); edge != end; ++edge) {
        forget(callGraph->getFlowGraph(callGraph->getTarget(*edge)));
    }
    // The callers by their blocks' calls, which need not be call graph edges.
    if (const auto found = m_VotesByCallee[side].find(vertex);
        found != m_VotesByCallee[side].end()) {
        for (const CFunctionMatch* caller : found->second) {
            if (const auto entry = m_Matches.find(caller); entry != m_Matches.end()) {
                entry->second.m_Votes.reset();
            }
        }
        m_VotesByCallee[side].erase(found);
    }
}

void CNeighbourhoodMemo::forgetAround(std::span<CFunctionMatch* const> matches) {
    for (const CFunctionMatch* match : matches) {
        forgetNear(*match->getPrimary(), 0);
        forgetNear(*match->getSecondary(), 1);
    }
}
