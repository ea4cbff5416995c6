// The edges around a few vertices of a call graph or flow graph, in the order
// a walk over all of the graph's edges would visit them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <vector>

// Every edge with an end in `vertices`, once, ordered by edge index: the same
// edges in the same order as a filter over all edges, at the cost of the
// vertices' degrees. `Graph` is CCallGraph or CFlowGraph, both compressed
// sparse row graphs: a vertex's out-edges have consecutive indices, so taken
// vertex after vertex in ascending order they are already in edge order and
// only the in-edges need sorting. `degrees` (the sum of the vertices' in- and
// out-degrees) only sizes the result.
template <typename Graph>
std::vector<typename Graph::Edge>
neighbourhoodEdgesInOrder(const Graph& graph, const std::vector<typename Graph::Vertex>& vertices,
                          std::size_t degrees) {
    using Edge = typename Graph::Edge;
    using Vertex = typename Graph::Vertex;
    const auto byIndex = [&](const Edge& left, const Edge& right) {
        return graph.getEdgeIndex(left) < graph.getEdgeIndex(right);
    };
    std::vector<Vertex> ascending;
    const std::vector<Vertex>* ordered = &vertices;
    if (!std::is_sorted(vertices.begin(), vertices.end())) {
        ascending = vertices;
        std::sort(ascending.begin(), ascending.end());
        ordered = &ascending;
    }
    std::vector<Edge> outEdges;
    std::vector<Edge> inEdges;
    outEdges.reserve(degrees);
    inEdges.reserve(degrees);
    Vertex previous{};
    bool first = true;
    // A repeated vertex is taken once: its out-edges again would break the
    // order the merge below relies on.
    for (const Vertex vertex : *ordered) {
        if (!first && vertex == previous) {
            continue;
        }
        first = false;
        previous = vertex;
        const auto [outBegin, outEnd] = graph.getOutEdges(vertex);
        outEdges.insert(outEdges.end(), outBegin, outEnd);
        const auto [inBegin, inEnd] = graph.getInEdges(vertex);
        inEdges.insert(inEdges.end(), inBegin, inEnd);
    }
    std::sort(inEdges.begin(), inEdges.end(), byIndex);
    std::vector<Edge> edges;
    edges.reserve(outEdges.size() + inEdges.size());
    std::merge(outEdges.begin(), outEdges.end(), inEdges.begin(), inEdges.end(),
               std::back_inserter(edges), byIndex);
    // An edge between two of the vertices was gathered from both ends.
    edges.erase(std::unique(edges.begin(), edges.end(),
                            [&](const Edge& left, const Edge& right) {
                                return graph.getEdgeIndex(left) == graph.getEdgeIndex(right);
                            }),
                edges.end());
    return edges;
}
