// The per-pair state of basic block matching; see blockmatchingscratch.h.
#include "blockmatchingscratch.h"

// Keeps one vector of mark bits, indexed by vertex, for each of two graphs. A graph claims a free
// slot, filled with zeros, the first time its marks are read or set.
std::vector<uint32_t>& CBlockMatchingScratch::marksOf(const CFlowGraph& graph) {
    for (int side = 0; side < 2; ++side) {
        if (m_MarkedGraphs[side] == &graph) {
            return m_BlockMarks[side];
        }
    }
    // Both slots belong to other graphs, so a new pair has begun: the old marks and the cached MD
    // indices are dropped together.
    if (m_MarkedGraphs[0] != nullptr && m_MarkedGraphs[1] != nullptr) {
        startPair();
    }
    const int side = m_MarkedGraphs[0] == nullptr ? 0 : 1;
    m_MarkedGraphs[side] = &graph;
    m_BlockMarks[side].assign(graph.getBasicBlockCount(), 0);
    return m_BlockMarks[side];
}

void CBlockMatchingScratch::startPair() {
    for (int side = 0; side < 2; ++side) {
        m_MarkedGraphs[side] = nullptr;
        m_BlockMarks[side].clear();
    }
    m_EdgeMdIndices.reset();
}

uint32_t CBlockMatchingScratch::getBlockMarks(const CFlowGraph& graph, CFlowGraph::Vertex vertex) {
    return marksOf(graph)[vertex];
}

void CBlockMatchingScratch::addBlockMark(const CFlowGraph& graph, CFlowGraph::Vertex vertex,
                                         uint32_t bits) {
    marksOf(graph)[vertex] |= bits;
}
