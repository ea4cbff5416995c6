// What the basic block matching of one function pair keeps while it runs: the
// drill-down marks of the pair's blocks, their edge MD indices and the latest
// function match it may see. One per thread that matches blocks.
#pragma once

#include "edgemdindexcache.h"
#include "flowgraph.h"

#include <cstdint>
#include <limits>
#include <vector>

class CBlockMatchingScratch {
public:
    // Drill-down bits of the blocks of the pair being basic-block matched.
    // They are kept here rather than in the blocks' flag words, so that no
    // list length can reach the loop-entry bit and no mark outlives the diff.
    // A pair's blocks are matched in one go, so only the marks of the latest
    // pair are kept: a graph of a third function starts afresh with zero bits
    // for both sides of its pair.
    uint32_t getBlockMarks(const CFlowGraph& graph, CFlowGraph::Vertex vertex);
    void addBlockMark(const CFlowGraph& graph, CFlowGraph::Vertex vertex, uint32_t bits);
    // Forgets all block marks and edge MD indices; called when a pair's block
    // matching starts.
    void startPair();
    // MD indices of the edges and blocks of the pair being basic-block
    // matched.
    CEdgeMdIndexCache& edgeMdIndices() { return m_EdgeMdIndices; }

    // Block matching takes function matches with a higher serial number as
    // not made yet: a pair whose block matching was deferred is matched as
    // it would have been when it was stored.
    uint32_t m_LatestVisibleSerial = std::numeric_limits<uint32_t>::max();

private:
    std::vector<uint32_t>& marksOf(const CFlowGraph& graph);

    const CFlowGraph* m_MarkedGraphs[2] = {nullptr, nullptr};
    std::vector<uint32_t> m_BlockMarks[2];
    CEdgeMdIndexCache m_EdgeMdIndices;
};
