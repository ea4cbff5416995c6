// The compact block graph must list edges exactly as the compressed sparse
// row graph it replaced did: edge indices and neighbour orders feed the MD
// indices, the loop marks and the order in which block steps see edges.
#include "blockgraph.h"

#include <boost/graph/compressed_sparse_row_graph.hpp>
#include <boost/range/iterator_range.hpp>
#include <gtest/gtest.h>
#include <random>
#include <tuple>
#include <vector>

namespace {

using Reference =
    boost::compressed_sparse_row_graph<boost::bidirectionalS, BasicBlock, boost::no_property,
                                       boost::no_property, uint32_t, uint32_t>;
using Ends = std::vector<std::pair<uint32_t, uint32_t>>;
using Listed = std::vector<std::tuple<uint32_t, uint32_t, uint32_t>>; // source, target, index

// The edges of `range` (a pair of iterators of `graph`) as listed.
template <typename Graph, typename Range>
Listed listed(const Graph& graph, const Range& range) {
    Listed result;
    for (const auto& edge : boost::make_iterator_range(range)) {
        // source and target are found by argument-dependent lookup, so one template serves both
        // graph types. Both edge descriptors must offer an idx member.
        result.emplace_back(source(edge, graph), target(edge, graph), edge.idx);
    }
    return result;
}

// ASSERT macros return from the function they stand in, which therefore must return void. A failed
// one ends this comparison but not the caller's loop over cases.
void expectSameAsReference(uint32_t vertexCount, const Ends& ends) {
    std::vector<BasicBlock> blocks(vertexCount);
    for (uint32_t v = 0; v < vertexCount; ++v) {
        // Each block gets its own address and prime, for v = 2 the values 0x1020 and 17, so a
        // block stored under the wrong vertex shows up.
        blocks[v].m_Address = 0x1000 + 0x10 * v;
        blocks[v].m_Prime = 7 * v + 3;
    }
    const CBlockGraph graph(blocks, ends);
    // Boost groups the edges by source and keeps the input order within a source. In the unsorted
    // case below, 0 → 1 and 0 → 3 get indices 0 and 1, and the two 2 → 0 edges get 3 and 4. The
    // reference receives no blocks, so block data is compared with the input instead.
    const Reference reference(boost::edges_are_unsorted_multi_pass, ends.begin(), ends.end(),
                              vertexCount);
    // The counts come first and stop the test on a mismatch, because the loop below uses vertex
    // numbers up to vertexCount in both graphs.
    ASSERT_EQ(num_vertices(graph), num_vertices(reference));
    ASSERT_EQ(num_edges(graph), num_edges(reference));
    EXPECT_EQ(listed(graph, edges(graph)), listed(reference, edges(reference)));
    for (uint32_t v = 0; v < vertexCount; ++v) {
        EXPECT_EQ(graph[v].m_Address, blocks[v].m_Address);
        EXPECT_EQ(graph[v].m_Prime, blocks[v].m_Prime);
        EXPECT_EQ(out_degree(v, graph), out_degree(v, reference)) << "vertex " << v;
        EXPECT_EQ(in_degree(v, graph), in_degree(v, reference)) << "vertex " << v;
        EXPECT_EQ(listed(graph, out_edges(v, graph)), listed(reference, out_edges(v, reference)))
            << "vertex " << v;
        EXPECT_EQ(listed(graph, in_edges(v, graph)), listed(reference, in_edges(v, reference)))
            << "vertex " << v;
    }
}

TEST(CBlockGraphTest, ListsEdgesAsTheCompressedSparseRowGraph) {
    struct Case {
        const char* m_Name;
        uint32_t m_Vertices;
        Ends m_Ends;
    };
    const Case cases[] = {
        {"no blocks", 0, {}},
        {"blocks without edges", 3, {}},
        {"unsorted, parallel and self edges", 4, {{2, 0}, {0, 1}, {2, 0}, {1, 1}, {0, 3}, {3, 2}}},
        {"leading and trailing blocks without edges", 6, {{2, 3}, {3, 2}, {2, 2}}},
        {"one block feeding all", 5, {{0, 4}, {0, 3}, {0, 2}, {0, 1}, {0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_Name);
        expectSameAsReference(c.m_Vertices, c.m_Ends);
    }
}

TEST(CBlockGraphTest, ListsRandomGraphsAsTheCompressedSparseRowGraph) {
    // The seed is fixed and the C++ standard defines the output of mt19937. Plain remainders
    // replace the library's distributions, whose results may differ between implementations, so a
    // failing round can be repeated anywhere.
    std::mt19937 random(20270102);
    for (int round = 0; round < 50; ++round) {
        // At least one vertex is needed, since the remainders below divide by vertexCount. The
        // edge count stays under three per vertex, at most 119 for 40 vertices.
        const uint32_t vertexCount = 1 + random() % 40;
        Ends ends(random() % (3 * vertexCount));
        for (auto& [from, to] : ends) {
            from = random() % vertexCount;
            to = random() % vertexCount;
        }
        SCOPED_TRACE(round);
        expectSameAsReference(vertexCount, ends);
    }
}

TEST(CBlockGraphTest, MovedGraphKeepsItsBlocksAndLeavesAnEmptyOne) {
    std::vector<BasicBlock> blocks(2);
    blocks[1].m_Address = 0x20;
    const Ends ends = {{0, 1}};
    CBlockGraph graph(blocks, ends);
    CBlockGraph moved(std::move(graph));
    EXPECT_EQ(num_vertices(moved), 2u);
    EXPECT_EQ(moved[1].m_Address, 0x20u);
    // Reading an edge through the new graph shows that its adjacency moved along with the blocks.
    // The source must then report no vertices and no edges, more than the language itself asks of
    // a moved-from object.
    EXPECT_EQ(target(*out_edges(0, moved).first, moved), 1u);
    EXPECT_EQ(num_vertices(graph), 0u); // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(num_edges(graph), 0u);
}

} // namespace
