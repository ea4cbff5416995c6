// Call graph model: lookups, parallel-edge marks, levels and MD indices.
#include "addressindex.h"
#include "testsupport/modelfixtures.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>

namespace {

// Weights of an edge's MD index as the expected values below use them: R3 for the out-degree and
// R2 for the in-degree of the source, R5 for the in-degree and R7 for the out-degree of the
// target, R11 for the level of the source and R13 for that of the target. The index is 1 over the
// weighted sum.
const double R2 = std::sqrt(2.0), R3 = std::sqrt(3.0), R5 = std::sqrt(5.0), R7 = std::sqrt(7.0),
             R11 = std::sqrt(11.0), R13 = std::sqrt(13.0);

// The function must exist and make at least one call, because the start of its edge range is
// dereferenced unchecked.
CCallGraph::Edge firstOutEdge(const CCallGraph& graph, uint64_t address) {
    return *graph.getOutEdges(graph.getVertex(address)).first;
}

} // namespace

TEST(CallGraphTest, GetVertexFindsOnlyExactAddresses) {
    const auto graph = loadCallGraph(makeCallGraphFile({0x100, 0x200, 0x300}));
    EXPECT_EQ(graph->getVertex(0x100), 0u);
    EXPECT_EQ(graph->getVertex(0x300), 2u);
    // These lie before the first function, between two, just after the last and at the top of the
    // address range.
    for (const uint64_t address : {uint64_t(0), uint64_t(0x150), uint64_t(0x301), ~uint64_t(0)}) {
        EXPECT_EQ(graph->getVertex(address), CCallGraph::ms_InvalidVertex) << address;
    }
}

TEST(CallGraphTest, GetVertexFindsEveryAddressOfClusteredLayouts) {
    // Addresses in dense runs with large gaps between them, as programs with
    // several code sections have, a single function (also at address 0, with
    // the highest address looked up), and two at the ends of the address space: every address of a
    // function is found, every other one (before, between, after) is not.
    std::vector<std::vector<uint64_t>> layouts = {{0x401000}, {0}, {0x10, 0xfffffffffffffff0}};
    std::vector<uint64_t> clustered;
    for (uint64_t run = 0; run < 5; ++run) {
        // The five runs have 37, 48, 59, 70 and 81 functions, spaced 0x10 to 0x50 apart. The
        // longest spans 0x1900 bytes, far less than the 0x7fffff between run starts, so the
        // addresses stay ascending, as binary_search and the expected vertex numbers require.
        for (uint64_t i = 0; i < 37 + run * 11; ++i) {
            clustered.push_back(0x10000 + run * 0x7fffff + i * (run + 1) * 0x10);
        }
    }
    layouts.push_back(clustered);
    for (const std::vector<uint64_t>& addresses : layouts) {
        CCallGraphFile file = makeCallGraphFile({});
        for (const uint64_t address : addresses) {
            file.m_Vertices.push_back({address, 0, 0x10, 0, "f"});
        }
        const auto graph = loadCallGraph(file);
        for (std::size_t v = 0; v < addresses.size(); ++v) {
            EXPECT_EQ(graph->getVertex(addresses[v]), v) << std::hex << addresses[v];
            // For address 0 the subtraction wraps round to the highest 64-bit address, which must
            // not be found either.
            for (const uint64_t other : {addresses[v] - 1, addresses[v] + 1}) {
                if (!std::binary_search(addresses.begin(), addresses.end(), other)) {
                    EXPECT_EQ(graph->getVertex(other), CCallGraph::ms_InvalidVertex)
                        << std::hex << other;
                }
            }
        }
        // The sum wraps for 0xfffffffffffffff0 and gives 0xff0, which is no function. The filter
        // below is needed because 0 is itself a function in one of the layouts.
        for (const uint64_t outside : {uint64_t{0}, addresses.back() + 0x1000, ~uint64_t{0}}) {
            if (!std::binary_search(addresses.begin(), addresses.end(), outside)) {
                EXPECT_EQ(graph->getVertex(outside), CCallGraph::ms_InvalidVertex) << outside;
            }
        }
    }
}

TEST(CallGraphTest, GraphWithoutEdgesHasZeroLevelsAndMdIndex) {
    const auto graph = loadCallGraph(makeCallGraphFile({1, 2, 3}));
    for (CCallGraph::Vertex v = 0; v < 3; ++v) {
        EXPECT_EQ(graph->getLevel(v, EDirection::TOP_DOWN), 0u);
        EXPECT_EQ(graph->getLevel(v, EDirection::BOTTOM_UP), 0u);
        EXPECT_EQ(graph->getVertexMdIndex(graph->getAddress(v), EDirection::TOP_DOWN), 0.0);
    }
    EXPECT_EQ(graph->getMdIndex(), 0.0);
}

TEST(CallGraphTest, OnlyTheFirstOfParallelCallsIsUnmarked) {
    const auto graph = loadCallGraph(
        makeCallGraphFile({0xA, 0xB}, {{0xA, 0xB}, {0xB, 0xA}, {0xA, 0xB}, {0xA, 0xB}}));
    std::vector<bool> marks;
    for (auto [e, end] = graph->getOutEdges(graph->getVertex(0xA)); e != end; ++e) {
        marks.push_back(graph->isDuplicate(*e));
    }
    EXPECT_EQ(marks, (std::vector<bool>{false, true, true}));
    EXPECT_FALSE(graph->isDuplicate(firstOutEdge(*graph, 0xB)));
}

TEST(CallGraphTest, SingleEdgeLevelsAndMdIndices) {
    // s → t, plus an isolated function.
    const auto graph = loadCallGraph(makeCallGraphFile({1, 2, 3}, {{1, 2}}));
    const auto s = graph->getVertex(1), t = graph->getVertex(2);
    EXPECT_EQ(graph->getLevel(s, EDirection::TOP_DOWN), 0u);
    EXPECT_EQ(graph->getLevel(t, EDirection::TOP_DOWN), 1u);
    EXPECT_EQ(graph->getLevel(s, EDirection::BOTTOM_UP), 1u);
    EXPECT_EQ(graph->getLevel(t, EDirection::BOTTOM_UP), 0u);
    const auto edge = firstOutEdge(*graph, 1);
    // Out-degree of s, in-degree of t and level of t are 1 and the rest is 0, which leaves R3 + R5
    // + R13. Bottom up, s has level 1 and t level 0, so R11 replaces R13. EXPECT_EQ compares
    // doubles exactly, so the order of the additions matters.
    const double topDown = 1.0 / (R3 + R5 + R13);
    EXPECT_EQ(graph->getEdgeMdIndex(edge, EDirection::TOP_DOWN), topDown);
    EXPECT_EQ(graph->getEdgeMdIndex(edge, EDirection::BOTTOM_UP), 1.0 / (R3 + R5 + R11));
    EXPECT_EQ(graph->getMdIndex(), topDown);
    // getVertexMdIndex takes the function's address, while getLevel takes the vertex number.
    EXPECT_EQ(graph->getVertexMdIndex(1, EDirection::TOP_DOWN), topDown);
}

TEST(CallGraphTest, SelfEdgeCountsOnBothEndsAndTwiceInTheVertexIndex) {
    const auto graph = loadCallGraph(makeCallGraphFile({5}, {{5, 5}}));
    EXPECT_EQ(graph->getLevel(0, EDirection::TOP_DOWN), 0u);
    EXPECT_EQ(graph->getLevel(0, EDirection::BOTTOM_UP), 0u);
    // The function is source and target at once, with in-degree and out-degree 1 at both ends, so
    // all four degree weights appear and both levels are 0. Its vertex index adds the edge once as
    // outgoing and once as incoming.
    const double value = 1.0 / (R3 + R2 + R5 + R7);
    EXPECT_EQ(graph->getMdIndex(), value);
    EXPECT_EQ(graph->getVertexMdIndex(5, EDirection::TOP_DOWN), value + value);
    EXPECT_EQ(graph->getVertexMdIndex(5, EDirection::BOTTOM_UP), value + value);
}

TEST(CallGraphTest, CycleWithoutEntryKeepsLevelZero) {
    // A ↔ B is entered from nowhere; C → D gives the only non-zero levels.
    const auto graph = loadCallGraph(makeCallGraphFile({1, 2, 3, 4}, {{1, 2}, {2, 1}, {3, 4}}));
    // Both functions have a caller and a callee, so neither is a start in either direction and no
    // start reaches them. Their levels keep the initial 0.
    for (const uint64_t address : {1, 2}) {
        const auto v = graph->getVertex(address);
        EXPECT_EQ(graph->getLevel(v, EDirection::TOP_DOWN), 0u);
        EXPECT_EQ(graph->getLevel(v, EDirection::BOTTOM_UP), 0u);
    }
    EXPECT_EQ(graph->getLevel(graph->getVertex(4), EDirection::TOP_DOWN), 1u);
}

TEST(CallGraphTest, LevelsAreDistancesFromTheNearestStart) {
    // 1 → 2 → 3 → 4 and 5 → 4: 4 is one step from the start 5.
    const auto graph =
        loadCallGraph(makeCallGraphFile({1, 2, 3, 4, 5}, {{1, 2}, {2, 3}, {3, 4}, {5, 4}}));
    // The path from 1 would give 3, but the shorter one from 5 decides. Bottom up, function 4 is
    // the only one without calls, so 1 is three steps away from it.
    EXPECT_EQ(graph->getLevel(graph->getVertex(4), EDirection::TOP_DOWN), 1u);
    EXPECT_EQ(graph->getLevel(graph->getVertex(3), EDirection::TOP_DOWN), 2u);
    EXPECT_EQ(graph->getLevel(graph->getVertex(1), EDirection::BOTTOM_UP), 3u);
    EXPECT_EQ(graph->getLevel(graph->getVertex(5), EDirection::BOTTOM_UP), 1u);
}

TEST(CallGraphTest, ParallelEdgesInGraphAndProximityMdIndex) {
    auto graph = loadCallGraph(makeCallGraphFile({1, 2}, {{1, 2}, {1, 2}}));
    // Both edges take part, each seeing out(s) = in(t) = 2.
    const double value = 1.0 / (R3 * 2 + R5 * 2 + R13);
    EXPECT_EQ(graph->getMdIndex(), value + value);

    // Proximity: only the first edge is in E_N, but both count in the degrees.
    const double proximity = 1.0 / (R3 * 2 + R5 * 2);
    auto [e, end] = graph->getOutEdges(0);
    const CCallGraph::Edge first = *e, second = *++e;
    // A stored -1.0 means not computed yet. It cannot be mistaken for a result, since an index is
    // a sum of positive reciprocals. The first request computes the value and stores it at the
    // edge.
    EXPECT_EQ(graph->getGraph()[second].m_ProximityMdIndex, -1.0);
    EXPECT_EQ(graph->getProximityMdIndex(second), proximity);
    EXPECT_EQ(graph->getGraph()[second].m_ProximityMdIndex, proximity);
    EXPECT_EQ(graph->getProximityMdIndex(first), proximity);
}

TEST(CallGraphTest, ProximityMdIndexCoversTheNeighbourhoodOnly) {
    // Edge 2 → 3; neighbourhood {1, 2, 3, 4}; 5 lies outside (caller of 1).
    auto graph =
        loadCallGraph(makeCallGraphFile({1, 2, 3, 4, 5}, {{5, 1}, {1, 2}, {2, 3}, {3, 4}, {1, 4}}));
    // In N: 1→2 (out 2, in 0 | in 1, out 1), 2→3 (1,1 | 1,1), 3→4 (1,1 | 2,0),
    // 1→4 (2,0 | 2,0).
    std::vector<double> values = {1.0 / (R3 * 2 + R5 * 1 + R7 * 1), 1.0 / (R3 + R2 + R5 + R7),
                                  1.0 / (R3 + R2 + R5 * 2), 1.0 / (R3 * 2 + R5 * 2)};
    // Rounding makes a sum of doubles depend on the order of its terms, so the exact comparison
    // needs the same order of addition on both sides.
    const double expected = sortedSum(values);
    EXPECT_EQ(graph->getProximityMdIndex(firstOutEdge(*graph, 2)), expected);
}

TEST(CallGraphTest, RelaxedWeightsIgnoreLevels) {
    // v → w in u → v → w and c → d in a → b → c → d have equal degrees at
    // both ends but different levels.
    auto graph = loadCallGraph(
        makeCallGraphFile({0x10, 0x11, 0x12, 0x20, 0x21, 0x22, 0x23},
                          {{0x10, 0x11}, {0x11, 0x12}, {0x20, 0x21}, {0x21, 0x22}, {0x22, 0x23}}));
    const auto& g = graph->getGraph();
    // Both sources have one caller and one callee, and both targets have one caller and no callee.
    // Top down the levels are 1 and 2 for the first edge and 2 and 3 for the second, so only the
    // level weights separate them.
    const auto vw = firstOutEdge(*graph, 0x11), cd = firstOutEdge(*graph, 0x22);
    EXPECT_NE(computeEdgeMdIndex(g, vw, EDirection::TOP_DOWN, standardMdIndexWeights()),
              computeEdgeMdIndex(g, cd, EDirection::TOP_DOWN, standardMdIndexWeights()));
    EXPECT_EQ(computeEdgeMdIndex(g, vw, EDirection::TOP_DOWN, relaxedMdIndexWeights()),
              computeEdgeMdIndex(g, cd, EDirection::TOP_DOWN, relaxedMdIndexWeights()));
    // Each of these functions touches a single edge, so its vertex index is that edge's index and
    // follows the same pattern.
    EXPECT_EQ(graph->getRelaxedVertexMdIndex(0x12), graph->getRelaxedVertexMdIndex(0x23));
    EXPECT_NE(graph->getVertexMdIndex(0x12, EDirection::TOP_DOWN),
              graph->getVertexMdIndex(0x23, EDirection::TOP_DOWN));
}

TEST(CallGraphTest, MdIndexDoesNotDependOnEdgeOrder) {
    const auto forward = loadCallGraph(
        makeCallGraphFile({1, 2, 3, 4}, {{1, 2}, {1, 3}, {2, 4}, {3, 4}, {4, 1}, {1, 1}}));
    const auto backward = loadCallGraph(
        makeCallGraphFile({1, 2, 3, 4}, {{1, 1}, {4, 1}, {3, 4}, {2, 4}, {1, 3}, {1, 2}}));
    // The six edges are the same in reverse order. Exact equality holds only if the summation does
    // not follow the order in which edges are stored.
    EXPECT_EQ(forward->getMdIndex(), backward->getMdIndex());
    EXPECT_EQ(forward->getVertexMdIndex(4, EDirection::BOTTOM_UP),
              backward->getVertexMdIndex(4, EDirection::BOTTOM_UP));
}

TEST(CallGraphTest, AttachFlowGraphRefusesASecondFlowGraph) {
    auto graph = loadCallGraph(makeCallGraphFile({0x10}));
    CFlowGraph first(nullptr, 0x10), second(nullptr, 0x10), stray(nullptr, 0x11);
    // Attaching links both ways: the vertex then points to the flow graph, and the flow graph to
    // its call graph.
    graph->attachFlowGraph(&first);
    EXPECT_EQ(graph->getFlowGraph(0), &first);
    EXPECT_EQ(first.getCallGraph(), graph.get());
    // EXPECT_THROW cannot look at the exception, so this case catches it by hand. The condition
    // text is compared letter for letter, including the space after the bracket, so even
    // reformatting the checked expression breaks the test.
    try {
        graph->attachFlowGraph(&second);
        FAIL() << "no error";
    } catch (const CInternalError& error) {
        EXPECT_EQ(error.getCondition(),
                  "m_Graph[getVertex( flowGraph->getEntryPointAddress())].m_FlowGraph == 0");
    }
    // No function starts at 0x11, so there is no vertex to attach to. A null flow graph must raise
    // the same error type.
    EXPECT_THROW(graph->attachFlowGraph(&stray), CInternalError);
    EXPECT_THROW(graph->attachFlowGraph(nullptr), CInternalError);
}

TEST(CallGraphTest, AddressIndexAgreesWithLowerBoundEverywhere) {
    // Lookups below, at, between and beyond the addresses, up to the highest
    // one there is, with the lowest address at 0 and at the top.
    const std::vector<std::vector<uint64_t>> layouts = {
        {0}, {0, 1}, {0, 0x10, 0x20}, {0xfffffffffffffff0}, {5, 0xffffffffffffffff}};
    for (const std::vector<uint64_t>& addresses : layouts) {
        CAddressIndex index;
        // The addresses are handed over through this callback, at building and again at lookup, so
        // both must see the same list. at() throws when the index asks for a position past the
        // end, which would fail the test.
        const auto addressAt = [&addresses](CAddressIndex::Position i) { return addresses.at(i); };
        index.build(static_cast<CAddressIndex::Position>(addresses.size()), addressAt);
        std::vector<uint64_t> lookups = {0, 1, 0x8000000000000000, ~uint64_t{0} - 1, ~uint64_t{0}};
        for (const uint64_t address : addresses) {
            // Unsigned arithmetic wraps here: 0 - 1 gives the highest address and the highest
            // address + 1 gives 0. Both are valid lookups.
            lookups.insert(lookups.end(), {address - 1, address, address + 1});
        }
        for (const uint64_t address : lookups) {
            // The result is the number of addresses below the one looked up. For 0, 0x10, 0x20 a
            // lookup of 0x11 gives 2, and one beyond 0x20 gives 3, the size of the list.
            const auto expected =
                std::lower_bound(addresses.begin(), addresses.end(), address) - addresses.begin();
            EXPECT_EQ(index.lowerBound(address, addressAt), expected)
                << std::hex << address << " in a layout of " << addresses.size();
        }
    }
}
