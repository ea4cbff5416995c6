// The function matches of a diff by call graph vertex; see matchesbyvertex.h.
#include "matchesbyvertex.h"

#include "flowgraph.h"
#include "internalerror.h"

CCallGraph::Vertex CMatchesByVertex::vertexOf(const CFunctionMatch& match) const {
    return vertexOf(m_Side == ESide::PRIMARY ? *match.getPrimary() : *match.getSecondary());
}

CCallGraph::Vertex CMatchesByVertex::vertexOf(const CFlowGraph& function) const {
    const CCallGraph::Vertex vertex = function.getCallGraphVertex();
    return function.getCallGraph() == &m_CallGraph && vertex < m_CallGraph.getVertexCount()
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
        m_Bits.assign((m_Matches.size() + 63) / 64, 0);
    }
    requireCondition(m_Matches[vertex] == nullptr, "one match per function");
    m_Matches[vertex] = &match;
    m_Bits[vertex / 64] |= uint64_t{1} << (vertex % 64);
    ++m_Count;
}

void CMatchesByVertex::remove(CFunctionMatch& match) {
    const CCallGraph::Vertex vertex = vertexOf(match);
    if (vertex == CCallGraph::ms_InvalidVertex || m_Matches.empty() ||
        m_Matches[vertex] != &match) {
        return;
    }
    m_Matches[vertex] = nullptr;
    m_Bits[vertex / 64] &= ~(uint64_t{1} << (vertex % 64));
    --m_Count;
}

void CMatchesByVertex::release() {
    std::vector<CFunctionMatch*>().swap(m_Matches);
    std::vector<uint64_t>().swap(m_Bits);
    m_Count = 0;
}
