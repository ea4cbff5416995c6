// Building the compact block graph: two stable counting sorts into one
// allocation.
#include "blockgraph.h"

#include <algorithm>
#include <memory>
#include <numeric>
#include <vector>

CBlockGraph::CBlockGraph(std::span<const BasicBlock> blocks,
                         std::span<const std::pair<uint32_t, uint32_t>> ends)
    : m_VertexCount(static_cast<uint32_t>(blocks.size())),
      m_EdgeCount(static_cast<uint32_t>(ends.size())) {
    const std::size_t words = 2 * (std::size_t{m_VertexCount} + 1) + 3 * std::size_t{m_EdgeCount};
    m_Storage = std::make_unique_for_overwrite<std::byte[]>(sizeof(BasicBlock) * m_VertexCount +
                                                            sizeof(uint32_t) * words);
    std::uninitialized_copy(blocks.begin(), blocks.end(), this->blocks());

    // Out rows: edges by source, in input order within a source; edge i is
    // position i.
    uint32_t* outStart = outStarts();
    std::fill(outStart, outStart + m_VertexCount + 1, 0u);
    for (const auto& [from, to] : ends) {
        ++outStart[from + 1];
    }
    std::partial_sum(outStart, outStart + m_VertexCount + 1, outStart);
    std::vector<uint32_t> fill(outStart, outStart + m_VertexCount);
    std::vector<uint32_t> sources(m_EdgeCount);
    for (const auto& [from, to] : ends) {
        const uint32_t edge = fill[from]++;
        outTargets()[edge] = to;
        sources[edge] = from;
    }

    // In rows: edges by target, in edge index order within a target.
    uint32_t* inStart = inStarts();
    std::fill(inStart, inStart + m_VertexCount + 1, 0u);
    for (uint32_t edge = 0; edge < m_EdgeCount; ++edge) {
        ++inStart[outTargets()[edge] + 1];
    }
    std::partial_sum(inStart, inStart + m_VertexCount + 1, inStart);
    fill.assign(inStart, inStart + m_VertexCount);
    for (uint32_t edge = 0; edge < m_EdgeCount; ++edge) {
        const uint32_t position = fill[outTargets()[edge]]++;
        inSources()[position] = sources[edge];
        inEdges()[position] = edge;
    }
}

CBlockGraph::EdgeIterator::EdgeIterator(const CBlockGraph* graph, uint32_t index)
    : m_Graph(graph), m_Index(index) {
    if (index < graph->getEdgeCount()) {
        // The source of edge `index`: the last block whose out row starts at
        // or before it.
        const uint32_t* starts = graph->outStarts();
        m_Source = static_cast<uint32_t>(
            std::upper_bound(starts, starts + graph->getVertexCount() + 1, index) - starts - 1);
    }
}

void CBlockGraph::EdgeIterator::increment() {
    ++m_Index;
    while (m_Source < m_Graph->getVertexCount() && m_Graph->outEnd(m_Source) <= m_Index) {
        ++m_Source;
    }
}
