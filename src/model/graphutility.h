// Breadth-first levels and MD indices (degree- and level-based graph
// signatures) for both graph kinds: call graphs and flow graphs.
//
// A graph here is a boost bidirectional compressed sparse row graph whose
// vertex records have `m_LevelTopDown` and `m_LevelBottomUp` and whose edge
// records have `m_MdIndexTopDown` and `m_MdIndexBottomUp`. All arithmetic is
// IEEE double in a fixed order so that values are equal bit for bit across
// runs and builds.
#pragma once

#include "internalerror.h"

#include <algorithm>
#include <array>
#include <boost/graph/compressed_sparse_row_graph.hpp>
#include <boost/range/iterator_range.hpp>
#include <cstddef>
#include <type_traits>
#include <vector>

enum class EDirection { TOP_DOWN = 0, BOTTOM_UP = 1 };

// The six MD index weights, kept as their correctly rounded square roots.
class CMdIndexWeights {
public:
    CMdIndexWeights(double w1, double w2, double w3, double w4, double w5, double w6);
    // The square root of weight `index` (1 … 6).
    double getRoot(std::size_t index) const { return m_Roots[index - 1]; }

private:
    std::array<double, 6> m_Roots;
};

// 2, 3, 5, 7, 11, 13: everything stored in the model uses these.
const CMdIndexWeights& standardMdIndexWeights();
// 2, 3, 5, 7, 0, 0: the level terms drop out.
const CMdIndexWeights& relaxedMdIndexWeights();

// Sorts `values` ascending and adds them up from the smallest, starting with
// 0.0. The order makes the sum independent of the order of the input.
double sortedSum(std::vector<double>& values);

namespace graphutility_detail {
template <typename Record>
auto& level(Record& record, EDirection direction) {
    return direction == EDirection::TOP_DOWN ? record.m_LevelTopDown : record.m_LevelBottomUp;
}
template <typename Record>
auto& mdIndexSlot(Record& record, EDirection direction) {
    return direction == EDirection::TOP_DOWN ? record.m_MdIndexTopDown : record.m_MdIndexBottomUp;
}
} // namespace graphutility_detail

// Sets every vertex's level of `direction`: 0 for the start vertices (no
// in-edges top-down, no out-edges bottom-up) and for every vertex no start
// vertex reaches; otherwise the breadth-first distance from the nearest start
// vertex. Level arithmetic wraps at the width of the level field.
template <typename Graph>
void computeLevels(Graph& graph, EDirection direction) {
    using Vertex = typename boost::graph_traits<Graph>::vertex_descriptor;
    using graphutility_detail::level;
    const bool topDown = direction == EDirection::TOP_DOWN;
    const Vertex count = num_vertices(graph);
    std::vector<Vertex> queue;
    for (Vertex v = 0; v < count; ++v) {
        level(graph[v], direction) = 0;
        if ((topDown ? in_degree(v, graph) : out_degree(v, graph)) == 0) {
            queue.push_back(v);
        }
    }
    // A vertex is queued only while its level is 0, so every vertex is queued
    // once, except after a level wrapped around to 0.
    for (std::size_t head = 0; head < queue.size(); ++head) {
        const Vertex v = queue[head];
        const auto next =
            static_cast<std::remove_reference_t<decltype(level(graph[v], direction))>>(
                level(graph[v], direction) + 1);
        if (topDown) {
            for (const auto& edge : boost::make_iterator_range(out_edges(v, graph))) {
                const Vertex w = target(edge, graph);
                if (level(graph[w], direction) == 0) {
                    level(graph[w], direction) = next;
                    queue.push_back(w);
                }
            }
        } else {
            for (const auto& edge : boost::make_iterator_range(in_edges(v, graph))) {
                const Vertex u = source(edge, graph);
                if (level(graph[u], direction) == 0) {
                    level(graph[u], direction) = next;
                    queue.push_back(u);
                }
            }
        }
    }
}

// The MD index of one edge s → t with the levels of `direction`:
// 1 / (√w2·out(s) + √w1·in(s) + √w3·in(t) + √w4·out(t) + √w5·lev(s) + √w6·lev(t)),
// accumulated left to right. Throws CInternalError("mdIndex") if the divisor
// is 0, which cannot happen for an edge of the graph (out(s) ≥ 1).
template <typename Graph>
double computeEdgeMdIndex(const Graph& graph,
                          const typename boost::graph_traits<Graph>::edge_descriptor& edge,
                          EDirection direction, const CMdIndexWeights& weights) {
    using graphutility_detail::level;
    const auto s = source(edge, graph);
    const auto t = target(edge, graph);
    double x = weights.getRoot(2) * static_cast<double>(out_degree(s, graph));
    x = x + weights.getRoot(1) * static_cast<double>(in_degree(s, graph));
    x = x + weights.getRoot(3) * static_cast<double>(in_degree(t, graph));
    x = x + weights.getRoot(4) * static_cast<double>(out_degree(t, graph));
    x = x + weights.getRoot(5) * static_cast<double>(level(graph[s], direction));
    x = x + weights.getRoot(6) * static_cast<double>(level(graph[t], direction));
    requireCondition(x != 0.0, "mdIndex");
    return 1.0 / x;
}

// Computes every edge's MD index of `direction` in edge order, stores it in
// the edge's slot of that direction and returns their sorted sum (0.0 for a
// graph without edges). Levels of `direction` must have been computed.
template <typename Graph>
double computeGraphMdIndex(Graph& graph, EDirection direction,
                           const CMdIndexWeights& weights = standardMdIndexWeights()) {
    std::vector<double> values;
    values.reserve(num_edges(graph));
    for (const auto& edge : boost::make_iterator_range(edges(graph))) {
        const double value = computeEdgeMdIndex(graph, edge, direction, weights);
        graphutility_detail::mdIndexSlot(graph[edge], direction) = value;
        values.push_back(value);
    }
    return sortedSum(values);
}

// As computeGraphMdIndex for a graph whose edges keep no MD index: the same
// sum, nothing stored.
template <typename Graph>
double sumEdgeMdIndices(const Graph& graph, EDirection direction,
                        const CMdIndexWeights& weights = standardMdIndexWeights()) {
    std::vector<double> values;
    values.reserve(num_edges(graph));
    for (const auto& edge : boost::make_iterator_range(edges(graph))) {
        values.push_back(computeEdgeMdIndex(graph, edge, direction, weights));
    }
    return sortedSum(values);
}

// The sorted sum of the stored `direction` values of every in-edge and every
// out-edge of `vertex` (a self edge counts twice); 0.0 without edges.
template <typename Graph>
double computeVertexMdIndex(const Graph& graph,
                            typename boost::graph_traits<Graph>::vertex_descriptor vertex,
                            EDirection direction) {
    std::vector<double> values;
    values.reserve(in_degree(vertex, graph) + out_degree(vertex, graph));
    for (const auto& edge : boost::make_iterator_range(in_edges(vertex, graph))) {
        values.push_back(graphutility_detail::mdIndexSlot(graph[edge], direction));
    }
    for (const auto& edge : boost::make_iterator_range(out_edges(vertex, graph))) {
        values.push_back(graphutility_detail::mdIndexSlot(graph[edge], direction));
    }
    return sortedSum(values);
}

// As computeVertexMdIndex, but every edge value is computed with `weights`
// instead of read from its slot; nothing is stored.
template <typename Graph>
double computeWeightedVertexMdIndex(const Graph& graph,
                                    typename boost::graph_traits<Graph>::vertex_descriptor vertex,
                                    EDirection direction, const CMdIndexWeights& weights) {
    std::vector<double> values;
    values.reserve(in_degree(vertex, graph) + out_degree(vertex, graph));
    for (const auto& edge : boost::make_iterator_range(in_edges(vertex, graph))) {
        values.push_back(computeEdgeMdIndex(graph, edge, direction, weights));
    }
    for (const auto& edge : boost::make_iterator_range(out_edges(vertex, graph))) {
        values.push_back(computeEdgeMdIndex(graph, edge, direction, weights));
    }
    return sortedSum(values);
}
