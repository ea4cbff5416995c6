// The MD indices of the edges of the pair being basic-block matched, each
// computed once for the pair.
#pragma once

#include "flowgraph.h"
#include "graphutility.h"

#include <vector>

// Flow graphs keep no MD index per edge, they compute one when asked for.
// Block matching asks for the same edges again and again as its steps drill
// down, so it reads them through this cache: the first call for a graph of
// the pair computes the values of all its edges in one direction; a block's
// value is kept once asked for.
class CEdgeMdIndexCache {
public:
    // CFlowGraph::getEdgeMdIndex of `edge`.
    double edgeMdIndex(const CFlowGraph& graph, const CFlowGraph::Edge& edge, EDirection direction);
    // CFlowGraph::getVertexMdIndex of `vertex`: the sorted sum of the values of
    // its in-edges and out-edges (a self edge counts twice).
    double vertexMdIndex(const CFlowGraph& graph, CFlowGraph::Vertex vertex, EDirection direction);
    // Forgets both graphs; called when a pair's block matching starts. A
    // third graph asked for also starts afresh.
    void reset();

private:
    struct CEntry {
        const CFlowGraph* m_Graph = nullptr;
        // Per direction (top down, bottom up); empty until asked for.
        std::vector<double> m_Values[2];
        // Per direction and block; NaN until asked for.
        std::vector<double> m_VertexValues[2];
    };

    CEntry& entryOf(const CFlowGraph& graph);
    const std::vector<double>& valuesOf(CEntry& entry, EDirection direction);

    CEntry m_Entries[2];
    std::vector<double> m_Scratch;
};
