// The edges around a few vertices of a call graph or flow graph, in the order
// a walk over all of the graph's edges would visit them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

// Every edge with an end in `vertices`, once, ordered by edge index: the same
// edges in the same order as a filter over all edges, at the cost of the
// vertices' degrees. `Graph` is CCallGraph or CFlowGraph; `degrees` (the sum
// of the vertices' in- and out-degrees) only sizes the result.
template <typename Graph>
std::vector<typename Graph::Edge>
neighbourhoodEdgesInOrder(const Graph& graph, const std::vector<typename Graph::Vertex>& vertices,
                          std::size_t degrees) {
    using Edge = typename Graph::Edge;
    std::vector<Edge> edges;
    edges.reserve(degrees);
    for (const typename Graph::Vertex vertex : vertices) {
        const auto [outBegin, outEnd] = graph.getOutEdges(vertex);
        edges.insert(edges.end(), outBegin, outEnd);
        const auto [inBegin, inEnd] = graph.getInEdges(vertex);
        edges.insert(edges.end(), inBegin, inEnd);
    }
    std::sort(edges.begin(), edges.end(), [&](const Edge& left, const Edge& right) {
        return graph.getEdgeIndex(left) < graph.getEdgeIndex(right);
    });
    // An edge between two of the vertices was gathered from both ends.
    edges.erase(std::unique(edges.begin(), edges.end(),
                            [&](const Edge& left, const Edge& right) {
                                return graph.getEdgeIndex(left) == graph.getEdgeIndex(right);
                            }),
                edges.end());
    return edges;
}
