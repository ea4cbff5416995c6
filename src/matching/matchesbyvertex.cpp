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
    // The graph is compared too, because a function of the other side's graph may have a vertex
    // number that is in range here but stands for another function.
    return function.getCallGraph() == &m_CallGraph && vertex < m_CallGraph.getVertexCount()
               ? vertex
               : CCallGraph::ms_InvalidVertex;
}

CMatchesByVertex::CMatchesByVertex(const CCallGraph& callGraph, ESide side)
    : m_CallGraph(callGraph), m_Side(side), m_Positions(callGraph.getVertexCount()),
      m_Bits((m_Positions.size() + 63) / 64, 0) {}

void CMatchesByVertex::add(CFunctionMatches::iterator position) {
    const CCallGraph::Vertex vertex = vertexOf(*position);
    requireCondition(vertex != CCallGraph::ms_InvalidVertex, "a function of the diff");
    requireCondition(!isMatched(vertex), "one match per function");
    m_Positions[vertex] = position;
    // Vertex 70 is bit 6 of word 1. The constant has to be 64 bits wide, as shifting a plain int
    // that far is undefined.
    m_Bits[vertex / 64] |= uint64_t{1} << (vertex % 64);
}

void CMatchesByVertex::remove(CFunctionMatch& match) {
    const CCallGraph::Vertex vertex = vertexOf(match);
    // `at` follows the stored position, so this has to run before the match is erased from the
    // set.
    requireCondition(vertex != CCallGraph::ms_InvalidVertex && at(vertex) == &match,
                     "a match of the index");
    // Clearing the bit is enough: the old position stays in the array but is not read while the
    // bit is unset.
    m_Bits[vertex / 64] &= ~(uint64_t{1} << (vertex % 64));
}

void CMatchesByVertex::release() {
    // Swapping with an empty vector frees the memory, which `clear` would keep.
    std::vector<CFunctionMatches::iterator>().swap(m_Positions);
    std::vector<uint64_t>().swap(m_Bits);
}

void CMatchesByVertex::rebuild(CFunctionMatches& matches) {
    m_Positions.assign(m_CallGraph.getVertexCount(), matches.end());
    // The bits must be zero before the loop, or `add` would reject functions as already matched.
    m_Bits.assign((m_Positions.size() + 63) / 64, 0);
    for (auto position = matches.begin(); position != matches.end(); ++position) {
        add(position);
    }
}

CFunctionMatches::const_iterator
CMatchesByVertex::successorOf(const CFlowGraph& function, const CFunctionMatches& matches) const {
    const CCallGraph::Vertex vertex = vertexOf(function);
    if (vertex == CCallGraph::ms_InvalidVertex) {
        return matches.end();
    }
    const std::size_t next = std::size_t{vertex} + 1;
    std::size_t word = next / 64;
    if (word >= m_Bits.size()) {
        return matches.end();
    }
    // Masks off the vertices before `next`: after vertex 69, the search starts at bit 6 of word 1.
    uint64_t bits = m_Bits[word] & (~uint64_t{0} << (next % 64));
    while (bits == 0) {
        if (++word == m_Bits.size()) {
            return matches.end();
        }
        bits = m_Bits[word];
    }
    return m_Positions[word * 64 + static_cast<std::size_t>(std::countr_zero(bits))];
}
