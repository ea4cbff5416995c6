// Immediate dominators by the Lengauer–Tarjan algorithm (simple version with
// path compression), written without recursion: flow graphs of hundreds of
// thousands of blocks in a chain must not exhaust the stack.
#pragma once

#include <boost/graph/graph_traits.hpp>
#include <boost/range/iterator_range.hpp>
#include <cstdint>
#include <utility>
#include <vector>

// Returns, for every vertex of `graph`, its immediate dominator with `root`
// as the start, or `none` for the root and for every vertex that the root
// does not reach. Time O(E log V), memory linear in the graph.
template <typename Graph>
std::vector<typename boost::graph_traits<Graph>::vertex_descriptor>
computeImmediateDominators(const Graph& graph,
                           typename boost::graph_traits<Graph>::vertex_descriptor root,
                           typename boost::graph_traits<Graph>::vertex_descriptor none) {
    using Vertex = typename boost::graph_traits<Graph>::vertex_descriptor;
    using OutEdgeIterator = typename boost::graph_traits<Graph>::out_edge_iterator;
    const Vertex count = num_vertices(graph);
    std::vector<Vertex> dominator(count, none);
    if (root >= count) {
        return dominator;
    }

    // Depth-first numbering from the root. Everything below works on these
    // numbers; `none` marks a vertex the root does not reach.
    std::vector<Vertex> number(count, none);
    std::vector<Vertex> vertexOf;
    std::vector<Vertex> parent; // by number
    {
        std::vector<std::pair<Vertex, std::pair<OutEdgeIterator, OutEdgeIterator>>> stack;
        number[root] = 0;
        vertexOf.push_back(root);
        parent.push_back(none);
        stack.emplace_back(root, out_edges(root, graph));
        while (!stack.empty()) {
            auto& [v, range] = stack.back();
            if (range.first == range.second) {
                stack.pop_back();
                continue;
            }
            const Vertex w = target(*range.first++, graph);
            if (number[w] == none) {
                const Vertex parentNumber = number[v];
                number[w] = static_cast<Vertex>(vertexOf.size());
                vertexOf.push_back(w);
                parent.push_back(parentNumber);
                stack.emplace_back(w, out_edges(w, graph));
            }
        }
    }
    const Vertex reached = static_cast<Vertex>(vertexOf.size());
    std::vector<Vertex> semi(reached), label(reached), ancestor(reached, none), idom(reached, none);
    std::vector<Vertex> bucketHead(reached, none), bucketNext(reached, none);
    for (Vertex i = 0; i < reached; ++i) {
        semi[i] = i;
        label[i] = i;
    }
    std::vector<Vertex> path;
    const auto eval = [&](Vertex v) {
        if (ancestor[v] == none) {
            return v;
        }
        // Path compression, deepest ancestor first, as the recursive
        // formulation would do it.
        Vertex x = v;
        while (ancestor[ancestor[x]] != none) {
            path.push_back(x);
            x = ancestor[x];
        }
        while (!path.empty()) {
            const Vertex y = path.back();
            path.pop_back();
            const Vertex a = ancestor[y];
            if (semi[label[a]] < semi[label[y]]) {
                label[y] = label[a];
            }
            ancestor[y] = ancestor[a];
        }
        return label[v];
    };

    for (Vertex w = reached; w-- > 1;) {
        for (const auto& edge : boost::make_iterator_range(in_edges(vertexOf[w], graph))) {
            const Vertex v = number[source(edge, graph)];
            if (v == none) {
                continue;
            }
            const Vertex u = eval(v);
            if (semi[u] < semi[w]) {
                semi[w] = semi[u];
            }
        }
        bucketNext[w] = bucketHead[semi[w]];
        bucketHead[semi[w]] = w;
        const Vertex p = parent[w];
        ancestor[w] = p;
        for (Vertex v = bucketHead[p]; v != none; v = bucketNext[v]) {
            const Vertex u = eval(v);
            idom[v] = semi[u] < semi[v] ? u : p;
        }
        bucketHead[p] = none;
    }
    for (Vertex w = 1; w < reached; ++w) {
        if (idom[w] != semi[w]) {
            idom[w] = idom[idom[w]];
        }
        dominator[vertexOf[w]] = vertexOf[idom[w]];
    }
    return dominator;
}
