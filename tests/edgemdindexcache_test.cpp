// Edge MD indices read through the per-pair cache agree bit for bit with the
// values the flow graph computes, for any sequence of graphs asked for.
#include "edgemdindexcache.h"
#include "testsupport/modelfixtures.h"

#include <boost/range/iterator_range.hpp>
#include <gtest/gtest.h>

namespace {

// Three functions: a diamond with a back edge, a block with a self loop
// between two others, and a chain.
std::unique_ptr<CTestProgram> threeShapes() {
    return loadProgram(
        makeCallGraphFile({0x100, 0x200, 0x300}),
        {makeRecord(
             0x100, {{0x100, {2}}, {0x110, {3}}, {0x120, {5}}, {0x130, {7}}},
             {{0x100, 0x110}, {0x100, 0x120}, {0x110, 0x130}, {0x120, 0x130}, {0x130, 0x100}}),
         makeRecord(0x200, {{0x200, {2}}, {0x210, {3}}, {0x220, {5}}},
                    {{0x200, 0x210}, {0x210, 0x210}, {0x210, 0x220}}),
         makeRecord(0x300, {{0x300, {2}}, {0x310, {3}}}, {{0x300, 0x310}})});
}

void expectAgrees(CEdgeMdIndexCache& cache, const CFlowGraph& graph) {
    for (const EDirection direction : {EDirection::TOP_DOWN, EDirection::BOTTOM_UP}) {
        const auto [begin, end] = graph.getEdges();
        for (const CFlowGraph::Edge& edge : boost::make_iterator_range(begin, end)) {
            EXPECT_EQ(cache.edgeMdIndex(graph, edge, direction),
                      graph.getEdgeMdIndex(edge, direction));
        }
        // Twice: the second time the blocks' values are the kept ones.
        for (int pass = 0; pass < 2; ++pass) {
            for (CFlowGraph::Vertex v = 0; v < graph.getBasicBlockCount(); ++v) {
                EXPECT_EQ(cache.vertexMdIndex(graph, v, direction),
                          graph.getVertexMdIndex(graph.getAddress(v), direction))
                    << "block " << v << ", pass " << pass;
            }
        }
    }
}

TEST(EdgeMdIndexCacheTest, AgreesWithTheFlowGraphWhicheverGraphsAreAskedFor) {
    const auto program = threeShapes();
    const CFlowGraph& diamond = *program->flowGraph(0x100);
    const CFlowGraph& selfLoop = *program->flowGraph(0x200);
    const CFlowGraph& chain = *program->flowGraph(0x300);
    // The self loop's block sums its edge twice, as in and as out edge.
    const CFlowGraph::Vertex looping = selfLoop.getVertex(0x210);
    EXPECT_GT(selfLoop.getVertexMdIndex(0x210, EDirection::TOP_DOWN), 0.0);
    EXPECT_EQ(selfLoop.getInDegree(looping) + selfLoop.getOutDegree(looping), 4u);

    CEdgeMdIndexCache cache;
    // A pair, then a third graph (which starts afresh), then the first again
    // and a reset in between.
    for (const CFlowGraph* graph : {&diamond, &selfLoop, &chain, &diamond, &selfLoop}) {
        expectAgrees(cache, *graph);
    }
    cache.reset();
    expectAgrees(cache, chain);
    expectAgrees(cache, diamond);
}

} // namespace
