// Edge MD indices computed once per block-matched pair.
#include "edgemdindexcache.h"

#include <boost/range/iterator_range.hpp>
#include <cmath>
#include <limits>

namespace {

// Keeps the MD indices of edges and blocks for up to two graphs, so that repeated questions become
// array reads. Both queries first find the entry of their graph; the edge values of a direction
// are then filled in one pass, and a block's value is summed from them and kept. Entries are
// recognised by the graph's address alone, so reset() has to run before a graph changes or its
// address is reused.
int slotOf(EDirection direction) {
    return direction == EDirection::TOP_DOWN ? 0 : 1;
}

} // namespace

CEdgeMdIndexCache::CEntry& CEdgeMdIndexCache::entryOf(const CFlowGraph& graph) {
    for (CEntry& entry : m_Entries) {
        if (entry.m_Graph == &graph) {
            return entry;
        }
    }
    // Both entries go, not just one: with A and B held, asking for C leaves C alone in the first
    // entry.
    if (m_Entries[0].m_Graph != nullptr && m_Entries[1].m_Graph != nullptr) {
        reset();
    }
    CEntry& entry = m_Entries[0].m_Graph == nullptr ? m_Entries[0] : m_Entries[1];
    entry.m_Graph = &graph;
    return entry;
}

const std::vector<double>& CEdgeMdIndexCache::valuesOf(CEntry& entry, EDirection direction) {
    const CFlowGraph& graph = *entry.m_Graph;
    std::vector<double>& values = entry.m_Values[slotOf(direction)];
    // An empty vector means not computed yet; a graph without edges stays empty and has nothing to
    // fill.
    if (values.empty() && graph.getEdgeCount() != 0) {
        values.resize(graph.getEdgeCount());
        const auto [begin, end] = graph.getEdges();
        for (const CFlowGraph::Edge& edge : boost::make_iterator_range(begin, end)) {
            // Stored by edge index rather than by order of iteration, because the lookups use that
            // index.
            values[graph.getEdgeIndex(edge)] = graph.getEdgeMdIndex(edge, direction);
        }
    }
    return values;
}

double CEdgeMdIndexCache::edgeMdIndex(const CFlowGraph& graph, const CFlowGraph::Edge& edge,
                                      EDirection direction) {
    return valuesOf(entryOf(graph), direction)[graph.getEdgeIndex(edge)];
}

double CEdgeMdIndexCache::vertexMdIndex(const CFlowGraph& graph, CFlowGraph::Vertex vertex,
                                        EDirection direction) {
    CEntry& entry = entryOf(graph);
    std::vector<double>& known = entry.m_VertexValues[slotOf(direction)];
    // NaN marks a block not asked for yet, as 0 could be a real sum.
    if (known.empty()) {
        known.assign(graph.getBasicBlockCount(), std::numeric_limits<double>::quiet_NaN());
    }
    if (!std::isnan(known[vertex])) {
        return known[vertex];
    }
    const std::vector<double>& values = valuesOf(entry, direction);
    m_Scratch.clear();
    const auto [inBegin, inEnd] = graph.getInEdges(vertex);
    for (const CFlowGraph::Edge& edge : boost::make_iterator_range(inBegin, inEnd)) {
        m_Scratch.push_back(values[graph.getEdgeIndex(edge)]);
    }
    const auto [outBegin, outEnd] = graph.getOutEdges(vertex);
    for (const CFlowGraph::Edge& edge : boost::make_iterator_range(outBegin, outEnd)) {
        m_Scratch.push_back(values[graph.getEdgeIndex(edge)]);
    }
    // Floating-point sums depend on the order of addition; sorting makes equal sets of values give
    // equal results.
    known[vertex] = sortedSum(m_Scratch);
    return known[vertex];
}

void CEdgeMdIndexCache::reset() {
    for (CEntry& entry : m_Entries) {
        entry.m_Graph = nullptr;
        // Emptiness is what marks values as not computed, so these must be cleared together with
        // the graph pointer.
        for (int slot = 0; slot < 2; ++slot) {
            entry.m_Values[slot].clear();
            entry.m_VertexValues[slot].clear();
        }
    }
}
