// The function matches of a diff by call graph vertex; see matchesbyvertex.h.
#include "matchesbyvertex.h"

#include "flowgraph.h"
#include "internalerror.h"

#include <bit>

CCallGraph::Vertex CMatchesByVertex::vertexOf(const CFunctionMatch& match) const {
    return vertexOf(m_Side == ESide::PRIMARY ? *match.getPrimary() : *match.getSecondary());
}

CCallGraph::Vertex CMatchesByVertex::vertexOf(const CFlowGraph& function) const {
    const CCallGraph::Vertex vertex = function.getCallGraphVertex();
    return function.getCallGraph() == &m_CallGraph && vertex < m_CallGraph.getVertexCount()
               ? vertex
               : CCallGraph::ms_InvalidVertex;
}

void CMatchesByVertex::add(CFunctionMatches::iterator position) {
    const CCallGraph::Vertex vertex = vertexOf(*position);
    if (vertex == CCallGraph::ms_InvalidVertex) {
        return;
    }
    if (m_Positions.empty()) {
        m_Positions.resize(m_CallGraph.getVertexCount());
        m_Bits.assign((m_Positions.size() + 63) / 64, 0);
    }
    requireCondition(!isMatched(vertex), "one match per function");
    m_Positions[vertex] = position;
    m_Bits[vertex / 64] |= uint64_t{1} << (vertex % 64);
    ++m_Count;
}

void CMatchesByVertex::remove(CFunctionMatch& match) {
    const CCallGraph::Vertex vertex = vertexOf(match);
    if (vertex == CCallGraph::ms_InvalidVertex || at(vertex) != &match) {
        return;
    }
    m_Bits[vertex / 64] &= ~(uint64_t{1} << (vertex % 64));
    --m_Count;
}

void CMatchesByVertex::release() {
    std::vector<CFunctionMatches::iterator>().swap(m_Positions);
    std::vector<uint64_t>().swap(m_Bits);
    m_Count = 0;
}

CFunctionMatches::const_iterator
CMatchesByVertex::successorOf(const CFlowGraph& function, const CFunctionMatches& matches) const {
    const CCallGraph::Vertex vertex = vertexOf(function);
    if (vertex == CCallGraph::ms_InvalidVertex || m_Bits.empty()) {
        return matches.end();
    }
    const std::size_t next = std::size_t{vertex} + 1;
    std::size_t word = next / 64;
    if (word >= m_Bits.size()) {
        return matches.end();
    }
    uint64_t bits = m_Bits[word] & (~uint64_t{0} << (next % 64));
    while (bits == 0) {
        if (++word == m_Bits.size()) {
            return matches.end();
        }
        bits = m_Bits[word];
    }
    return m_Positions[word * 64 + static_cast<std::size_t>(std::countr_zero(bits))];
}
