// The blocks and control-flow edges of one function as a bidirectional graph
// in compressed sparse row form, held in a single allocation: the block
// records, the out-edge rows and the in-edge rows. A large program holds
// millions of small functions, so the graph keeps no separate array per row
// kind and no spare room, and the object itself is a pointer and two counts.
//
// The graph models what the generic graph code needs (boost::graph_traits,
// num_vertices, out_edges, in_edges, edges, source, target, the degrees and
// `graph[vertex]`), with the edge order of a compressed sparse row graph
// built from unsorted edges: out-edges by source, in the input order within
// a source; in-edges by target, in edge index order within a target.
#pragma once

#include "basicblock.h"

#include <boost/graph/graph_traits.hpp>
#include <boost/iterator/counting_iterator.hpp>
#include <boost/iterator/iterator_facade.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>

// An edge: its source block and its index among the graph's edges.
struct CBlockEdge {
    uint32_t src = 0;
    uint32_t idx = 0;
    friend bool operator==(const CBlockEdge&, const CBlockEdge&) = default;
};

class CBlockGraph {
public:
    using vertex_descriptor = uint32_t;
    using edge_descriptor = CBlockEdge;
    using directed_category = boost::bidirectional_tag;
    using edge_parallel_category = boost::allow_parallel_edge_tag;
    struct traversal_category : boost::bidirectional_graph_tag,
                                boost::vertex_list_graph_tag,
                                boost::edge_list_graph_tag {};
    using vertices_size_type = uint32_t;
    using edges_size_type = uint32_t;
    using degree_size_type = uint32_t;
    using vertex_iterator = boost::counting_iterator<uint32_t>;
    using adjacency_iterator = void;

    // The out-edges of one block: position i of the out rows is edge i.
    class OutEdgeIterator
        : public boost::iterator_facade<OutEdgeIterator, CBlockEdge,
                                        boost::random_access_traversal_tag, CBlockEdge> {
    public:
        OutEdgeIterator() = default;
        OutEdgeIterator(uint32_t source, uint32_t index) : m_Source(source), m_Index(index) {}

    private:
        friend class boost::iterator_core_access;
        CBlockEdge dereference() const { return {m_Source, m_Index}; }
        bool equal(const OutEdgeIterator& other) const { return m_Index == other.m_Index; }
        void increment() { ++m_Index; }
        void decrement() { --m_Index; }
        void advance(std::ptrdiff_t n) { m_Index = static_cast<uint32_t>(m_Index + n); }
        std::ptrdiff_t distance_to(const OutEdgeIterator& other) const {
            return static_cast<std::ptrdiff_t>(other.m_Index) - m_Index;
        }
        uint32_t m_Source = 0;
        uint32_t m_Index = 0;
    };

    // The in-edges of one block, read from the in rows.
    class InEdgeIterator
        : public boost::iterator_facade<InEdgeIterator, CBlockEdge,
                                        boost::random_access_traversal_tag, CBlockEdge> {
    public:
        InEdgeIterator() = default;
        InEdgeIterator(const CBlockGraph* graph, uint32_t position)
            : m_Graph(graph), m_Position(position) {}

    private:
        friend class boost::iterator_core_access;
        CBlockEdge dereference() const {
            return {m_Graph->inSources()[m_Position], m_Graph->inEdges()[m_Position]};
        }
        bool equal(const InEdgeIterator& other) const { return m_Position == other.m_Position; }
        void increment() { ++m_Position; }
        void decrement() { --m_Position; }
        void advance(std::ptrdiff_t n) { m_Position = static_cast<uint32_t>(m_Position + n); }
        std::ptrdiff_t distance_to(const InEdgeIterator& other) const {
            return static_cast<std::ptrdiff_t>(other.m_Position) - m_Position;
        }
        const CBlockGraph* m_Graph = nullptr;
        uint32_t m_Position = 0;
    };

    // Every edge in index order, each with its source.
    class EdgeIterator : public boost::iterator_facade<EdgeIterator, CBlockEdge,
                                                       boost::forward_traversal_tag, CBlockEdge> {
    public:
        EdgeIterator() = default;
        EdgeIterator(const CBlockGraph* graph, uint32_t index);

    private:
        friend class boost::iterator_core_access;
        CBlockEdge dereference() const { return {m_Source, m_Index}; }
        bool equal(const EdgeIterator& other) const { return m_Index == other.m_Index; }
        void increment();
        const CBlockGraph* m_Graph = nullptr;
        uint32_t m_Source = 0;
        uint32_t m_Index = 0;
    };

    using out_edge_iterator = OutEdgeIterator;
    using in_edge_iterator = InEdgeIterator;
    using edge_iterator = EdgeIterator;

    static vertex_descriptor null_vertex() { return 0xFFFFFFFFu; }

    CBlockGraph() = default;
    // The graph of `blocks` with the edges `ends` (source, target), both ends
    // below blocks.size().
    CBlockGraph(std::span<const BasicBlock> blocks,
                std::span<const std::pair<uint32_t, uint32_t>> ends);
    // A moved-from graph is empty.
    CBlockGraph(CBlockGraph&& other) noexcept
        : m_Storage(std::move(other.m_Storage)),
          m_VertexCount(std::exchange(other.m_VertexCount, 0)),
          m_EdgeCount(std::exchange(other.m_EdgeCount, 0)) {}
    CBlockGraph& operator=(CBlockGraph&& other) noexcept {
        m_Storage = std::move(other.m_Storage);
        m_VertexCount = std::exchange(other.m_VertexCount, 0);
        m_EdgeCount = std::exchange(other.m_EdgeCount, 0);
        return *this;
    }

    uint32_t getVertexCount() const { return m_VertexCount; }
    uint32_t getEdgeCount() const { return m_EdgeCount; }
    BasicBlock& operator[](uint32_t vertex) { return blocks()[vertex]; }
    const BasicBlock& operator[](uint32_t vertex) const { return blocks()[vertex]; }

    uint32_t outBegin(uint32_t vertex) const { return outStarts()[vertex]; }
    uint32_t outEnd(uint32_t vertex) const { return outStarts()[vertex + 1]; }
    uint32_t inBegin(uint32_t vertex) const { return inStarts()[vertex]; }
    uint32_t inEnd(uint32_t vertex) const { return inStarts()[vertex + 1]; }
    uint32_t targetOf(uint32_t edge) const { return outTargets()[edge]; }

private:
    // The sections of the storage, in this order: blocks, out starts
    // (vertices + 1), out targets (edges), in starts (vertices + 1), in
    // sources (edges), in edge indices (edges).
    BasicBlock* blocks() const { return reinterpret_cast<BasicBlock*>(m_Storage.get()); }
    uint32_t* outStarts() const {
        return reinterpret_cast<uint32_t*>(m_Storage.get() + sizeof(BasicBlock) * m_VertexCount);
    }
    uint32_t* outTargets() const { return outStarts() + m_VertexCount + 1; }
    uint32_t* inStarts() const { return outTargets() + m_EdgeCount; }
    uint32_t* inSources() const { return inStarts() + m_VertexCount + 1; }
    uint32_t* inEdges() const { return inSources() + m_EdgeCount; }

    std::unique_ptr<std::byte[]> m_Storage;
    uint32_t m_VertexCount = 0;
    uint32_t m_EdgeCount = 0;
};

inline uint32_t num_vertices(const CBlockGraph& graph) {
    return graph.getVertexCount();
}
inline uint32_t num_edges(const CBlockGraph& graph) {
    return graph.getEdgeCount();
}
inline uint32_t source(const CBlockEdge& edge, const CBlockGraph&) {
    return edge.src;
}
inline uint32_t target(const CBlockEdge& edge, const CBlockGraph& graph) {
    return graph.targetOf(edge.idx);
}
inline uint32_t out_degree(uint32_t vertex, const CBlockGraph& graph) {
    return graph.outEnd(vertex) - graph.outBegin(vertex);
}
inline uint32_t in_degree(uint32_t vertex, const CBlockGraph& graph) {
    return graph.inEnd(vertex) - graph.inBegin(vertex);
}
inline std::pair<CBlockGraph::OutEdgeIterator, CBlockGraph::OutEdgeIterator>
out_edges(uint32_t vertex, const CBlockGraph& graph) {
    return {{vertex, graph.outBegin(vertex)}, {vertex, graph.outEnd(vertex)}};
}
inline std::pair<CBlockGraph::InEdgeIterator, CBlockGraph::InEdgeIterator>
in_edges(uint32_t vertex, const CBlockGraph& graph) {
    return {{&graph, graph.inBegin(vertex)}, {&graph, graph.inEnd(vertex)}};
}
inline std::pair<CBlockGraph::EdgeIterator, CBlockGraph::EdgeIterator>
edges(const CBlockGraph& graph) {
    return {{&graph, 0}, {&graph, graph.getEdgeCount()}};
}
inline std::pair<CBlockGraph::vertex_iterator, CBlockGraph::vertex_iterator>
vertices(const CBlockGraph& graph) {
    return {0u, graph.getVertexCount()};
}
