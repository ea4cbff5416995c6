// The edges around a set of vertices come in the order, and with the
// multiplicity, of a filter over all edges, whatever the order and repeats
// of the vertices.
#include "neighbourhoodedges.h"
#include "testsupport/modelfixtures.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace {

// The reference result: one pass over all edges in the graph's own order, keeping those with at
// least one end in the set. An edge is tested once, so a self loop or an edge with both ends
// inside is listed once, while parallel edges stay separate entries.
template <typename Graph>
std::vector<uint32_t> filteredIndices(const Graph& graph,
                                      const std::vector<typename Graph::Vertex>& vertices) {
    std::vector<uint32_t> result;
    const auto [begin, end] = graph.getEdges();
    for (auto edge = begin; edge != end; ++edge) {
        const auto has = [&](typename Graph::Vertex v) {
            return std::find(vertices.begin(), vertices.end(), v) != vertices.end();
        };
        if (has(graph.getSource(*edge)) || has(graph.getTarget(*edge))) {
            result.push_back(graph.getEdgeIndex(*edge));
        }
    }
    return result;
}

// Every subset of the vertices, ascending, descending and with its first
// vertex repeated.
template <typename Graph>
void expectEveryNeighbourhoodFiltered(const Graph& graph, uint32_t count) {
    using Vertex = typename Graph::Vertex;
    // Bit v of the mask selects vertex v, so six vertices give the masks 1 to 63. The empty set is
    // left out because front() below needs an element, and the count must stay below 32 for the
    // shift.
    for (uint32_t subset = 1; subset < (1u << count); ++subset) {
        std::vector<Vertex> ascending;
        std::size_t degrees = 0;
        for (Vertex v = 0; v < count; ++v) {
            if ((subset >> v) & 1u) {
                ascending.push_back(v);
                // An edge inside the set counts at both ends, so the sum is an upper bound on the
                // result's size. In the flow graph below, the vertices 0x10 and 0x20 have degree 4
                // each, giving 8, but touch only 6 different edges.
                degrees += graph.getOutDegree(v) + graph.getInDegree(v);
            }
        }
        const std::vector<uint32_t> expected = filteredIndices(graph, ascending);
        std::vector<Vertex> descending(ascending.rbegin(), ascending.rend());
        std::vector<Vertex> repeated = descending;
        // The degree sum passed along is still that of the distinct vertices; the repeat must not
        // add edges to the result.
        repeated.push_back(descending.front());
        for (const auto& vertices : {ascending, descending, repeated}) {
            std::vector<uint32_t> got;
            for (const auto& edge : neighbourhoodEdgesInOrder(graph, vertices, degrees)) {
                got.push_back(graph.getEdgeIndex(edge));
            }
            EXPECT_EQ(got, expected) << "subset " << subset;
        }
    }
}

TEST(NeighbourhoodEdgesTest, FlowGraphWithSelfLoopAndParallelEdges) {
    const auto program = loadFunction(makeRecord(
        0x10, {{0x10, {2}}, {0x20, {3}}, {0x30, {5}}, {0x40, {7}}, {0x50, {11}}, {0x60, {13}}},
        {{0x10, 0x20},
         {0x10, 0x30},
         {0x20, 0x20},
         {0x20, 0x40},
         {0x30, 0x40},
         {0x30, 0x40},
         {0x40, 0x10},
         {0x40, 0x50},
         {0x50, 0x30},
         {0x60, 0x10}}));
    const CFlowGraph& graph = *program->flowGraph(0x10);
    // Ten edges prove that loading kept both copies of 0x30 to 0x40 and the loop at 0x20.
    ASSERT_EQ(graph.getEdgeCount(), 10u);
    expectEveryNeighbourhoodFiltered(graph, graph.getBasicBlockCount());
}

TEST(NeighbourhoodEdgesTest, CallGraph) {
    const auto callGraph =
        loadCallGraph(makeCallGraphFile({0x100, 0x200, 0x300, 0x400, 0x500}, {{0x100, 0x200},
                                                                              {0x100, 0x300},
                                                                              {0x200, 0x300},
                                                                              {0x300, 0x300},
                                                                              {0x300, 0x100},
                                                                              {0x400, 0x200},
                                                                              {0x500, 0x400},
                                                                              {0x200, 0x500}}));
    // 0x300 calls itself, and the call from 0x200 to 0x500 is listed apart from that vertex's
    // other call.
    ASSERT_EQ(callGraph->getEdgeCount(), 8u);
    expectEveryNeighbourhoodFiltered(*callGraph, callGraph->getVertexCount());
}

} // namespace
