// The functions of one side of a diff in a flat array, in the order of their
// set, so that a walk over all of them reads memory in sequence instead of
// following the set's tree, and passes over the matched ones without reading
// their flow graphs.
#pragma once

#include "callgraph.h"
#include "flowgraphs.h"

#include <cstdint>
#include <span>
#include <vector>

class CFlowGraph;
class CMatchesByVertex;

// A snapshot of a function set: right while the set does not change, as
// during function matching, which builds it when first asked and releases it
// at the end.
class CFunctionsInOrder {
public:
    // Takes the functions of `functions` in order, each with its vertex in
    // `callGraph` (ms_InvalidVertex for one that is not a vertex of it).
    void build(const CFlowGraphs& functions, const CCallGraph& callGraph);
    // Gives the memory back; isBuilt is false after it.
    void release();
    bool isBuilt() const { return m_Built; }

    std::span<CFlowGraph* const> getFunctions() const { return m_Functions; }
    std::span<const uint32_t> getVertices() const { return m_Vertices; }
    // Whether every function is a vertex of the call graph.
    bool areAllVertices() const { return m_AllVertices; }
    // Whether the function of `vertex` is one of the set's. A vertex's flow
    // graph is attached to it, so this is whether that flow graph is.
    bool containsVertex(CCallGraph::Vertex vertex) const {
        return vertex < m_Contained.size() && m_Contained[vertex];
    }

    // Calls `visit(function)` for every function that is not matched, in
    // order. `matched`, the diff's matches by vertex of the same call graph,
    // tells which functions that are vertices are matched.
    template <typename Visit>
    void forEachUnmatched(const CMatchesByVertex& matched, Visit visit) const;

private:
    std::vector<CFlowGraph*> m_Functions;
    std::vector<uint32_t> m_Vertices;
    std::vector<bool> m_Contained;
    bool m_AllVertices = false;
    bool m_Built = false;
};

#include "flowgraph.h"
#include "matchesbyvertex.h"

template <typename Visit>
void CFunctionsInOrder::forEachUnmatched(const CMatchesByVertex& matched, Visit visit) const {
    for (std::size_t i = 0; i < m_Functions.size(); ++i) {
        const uint32_t vertex = m_Vertices[i];
        if (vertex != CCallGraph::ms_InvalidVertex
                ? !matched.isMatched(vertex)
                : m_Functions[i]->getFunctionMatch() == nullptr) {
            visit(m_Functions[i]);
        }
    }
}
