// The iterative immediate-dominator computation against the definition.
#include "dominators.h"

#include <boost/graph/adjacency_list.hpp>
#include <gtest/gtest.h>
#include <random>

namespace {

using Graph = boost::adjacency_list<boost::vecS, boost::vecS, boost::bidirectionalS>;
using Vertex = boost::graph_traits<Graph>::vertex_descriptor;

// Vertices reachable from `root` when `removed` is taken out of the graph.
std::vector<bool> reachable(const Graph& graph, Vertex root, Vertex removed) {
    std::vector<bool> seen(num_vertices(graph), false);
    // Without the root nothing can be reached, which is how the root comes to dominate every other
    // reachable vertex.
    if (root == removed) {
        return seen;
    }
    std::vector<Vertex> stack{root};
    seen[root] = true;
    while (!stack.empty()) {
        const Vertex v = stack.back();
        stack.pop_back();
        for (const auto& edge : boost::make_iterator_range(out_edges(v, graph))) {
            const Vertex w = target(edge, graph);
            // Vertices are marked when pushed, not when popped, so each is on the stack at most
            // once and cycles end.
            if (w != removed && !seen[w]) {
                seen[w] = true;
                stack.push_back(w);
            }
        }
    }
    return seen;
}

// By definition: d strictly dominates v when v is reachable but not without d;
// the immediate dominator is the strict dominator with the most strict
// dominators of its own.
std::vector<Vertex> dominatorsByDefinition(const Graph& graph, Vertex none) {
    const std::size_t count = num_vertices(graph);
    // No vertex equals `none`, so this call removes nothing and finds all reachable vertices.
    const std::vector<bool> all = reachable(graph, 0, none);
    std::vector<std::vector<bool>> dominates(count, std::vector<bool>(count, false));
    for (Vertex d = 0; d < count; ++d) {
        const std::vector<bool> without = reachable(graph, 0, d);
        for (Vertex v = 0; v < count; ++v) {
            dominates[d][v] = v != d && all[v] && !without[v];
        }
    }
    // The root and unreachable vertices have no strict dominator and keep `none`.
    std::vector<Vertex> result(count, none);
    for (Vertex v = 0; v < count; ++v) {
        std::size_t bestDepth = 0;
        for (Vertex d = 0; d < count; ++d) {
            if (!dominates[d][v]) {
                continue;
            }
            // The depth is 1 plus the number of strict dominators of d. Those of v form a chain,
            // so no two tie. For 0 → 1 → 2 and v = 2, vertex 0 has depth 1 and vertex 1 has depth
            // 2, so 1 is chosen.
            std::size_t depth = 1;
            for (Vertex e = 0; e < count; ++e) {
                depth += dominates[e][d] ? 1 : 0;
            }
            if (depth > bestDepth) {
                bestDepth = depth;
                result[v] = d;
            }
        }
    }
    return result;
}

} // namespace

TEST(DominatorsTest, AgreesWithTheDefinitionOnRandomGraphs) {
    const Vertex none = boost::graph_traits<Graph>::null_vertex();
    // The fixed seed lets a failing round be repeated.
    std::mt19937 random(11);
    for (int round = 0; round < 500; ++round) {
        // One to 25 vertices, so the root 0 always exists, and 0 to three times as many edges.
        // Self loops, parallel edges and unreachable vertices can all occur.
        const std::size_t count = 1 + random() % 25;
        Graph graph(count);
        const std::size_t edgeCount = random() % (3 * count + 1);
        for (std::size_t i = 0; i < edgeCount; ++i) {
            add_edge(random() % count, random() % count, graph);
        }
        EXPECT_EQ(computeImmediateDominators(graph, Vertex(0), none),
                  dominatorsByDefinition(graph, none))
            << "round " << round;
    }
}
