// Edge MD indices computed once per block-matched pair.
#include "edgemdindexcache.h"

#include <boost/range/iterator_range.hpp>

const std::vector<double>& CEdgeMdIndexCache::valuesOf(const CFlowGraph& graph,
                                                       EDirection direction) {
    CEntry* entry = nullptr;
    for (CEntry& candidate : m_Entries) {
        if (candidate.m_Graph == &graph) {
            entry = &candidate;
        }
    }
    if (entry == nullptr) {
        if (m_Entries[0].m_Graph != nullptr && m_Entries[1].m_Graph != nullptr) {
            reset();
        }
        entry = m_Entries[0].m_Graph == nullptr ? &m_Entries[0] : &m_Entries[1];
        entry->m_Graph = &graph;
    }
    std::vector<double>& values = entry->m_Values[direction == EDirection::TOP_DOWN ? 0 : 1];
    if (values.empty() && graph.getEdgeCount() != 0) {
        values.resize(graph.getEdgeCount());
        const auto [begin, end] = graph.getEdges();
        for (const CFlowGraph::Edge& edge : boost::make_iterator_range(begin, end)) {
            values[graph.getEdgeIndex(edge)] = graph.getEdgeMdIndex(edge, direction);
        }
    }
    return values;
}

double CEdgeMdIndexCache::edgeMdIndex(const CFlowGraph& graph, const CFlowGraph::Edge& edge,
                                      EDirection direction) {
    return valuesOf(graph, direction)[graph.getEdgeIndex(edge)];
}

double CEdgeMdIndexCache::vertexMdIndex(const CFlowGraph& graph, CFlowGraph::Vertex vertex,
                                        EDirection direction) {
    const std::vector<double>& values = valuesOf(graph, direction);
    m_Scratch.clear();
    const auto [inBegin, inEnd] = graph.getInEdges(vertex);
    for (const CFlowGraph::Edge& edge : boost::make_iterator_range(inBegin, inEnd)) {
        m_Scratch.push_back(values[graph.getEdgeIndex(edge)]);
    }
    const auto [outBegin, outEnd] = graph.getOutEdges(vertex);
    for (const CFlowGraph::Edge& edge : boost::make_iterator_range(outBegin, outEnd)) {
        m_Scratch.push_back(values[graph.getEdgeIndex(edge)]);
    }
    return sortedSum(m_Scratch);
}

void CEdgeMdIndexCache::reset() {
    for (CEntry& entry : m_Entries) {
        entry.m_Graph = nullptr;
        entry.m_Values[0].clear();
        entry.m_Values[1].clear();
    }
}
