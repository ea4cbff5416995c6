// The function matches of a diff by primary vertex; see matchesbyvertex.h.
#include "matchesbyvertex.h"

#include "flowgraph.h"
#include "internalerror.h"

CCallGraph::Vertex CMatchesByVertex::vertexOf(const CFunctionMatch& match) const {
    const CFlowGraph& primary = *match.getPrimary();
    const CCallGraph::Vertex vertex = primary.getCallGraphVertex();
    return primary.getCallGraph() == &m_CallGraph && vertex < m_CallGraph.getVertexCount()
               ? vertex
               : CCallGraph::ms_InvalidVertex;
}

void CMatchesByVertex::add(CFunctionMatch& match) {
    const CCallGraph::Vertex vertex = vertexOf(match);
    if (vertex == CCallGraph::ms_InvalidVertex) {
        return;
    }
    if (m_Matches.empty()) {
        m_Matches.assign(m_CallGraph.getVertexCount(), nullptr);
    }
    requireCondition(m_Matches[vertex] == nullptr, "one match per primary function");
    m_Matches[vertex] = &match;
    ++m_Count;
}

void CMatchesByVertex::remove(CFunctionMatch& match) {
    const CCallGraph::Vertex vertex = vertexOf(match);
    if (vertex == CCallGraph::ms_InvalidVertex || m_Matches.empty() ||
        m_Matches[vertex] != &match) {
        return;
    }
    m_Matches[vertex] = nullptr;
    --m_Count;
}
