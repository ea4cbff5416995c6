// Proximity MD indices computed for many calls at once, with the work on a
// hub's neighbourhood shared, against the one-call-at-a-time computation.
#include "testsupport/modelfixtures.h"

#include <gtest/gtest.h>
#include <random>

namespace {

struct GraphShape {
    const char* m_Name;
    uint32_t m_Seed;
    uint32_t m_Functions;
    uint32_t m_Hubs;     // functions 0 … hubs-1 are called by and call many
    uint32_t m_HubCalls; // calls at each hub, both directions
    uint32_t m_Calls;    // further random calls, parallel ones and self-calls included
};

// Random calls around a few hubs; every call is repeated now and then so that
// parallel calls (counted in degrees, not as values) occur everywhere.
CCallGraphFile makeHubGraph(const GraphShape& shape) {
    std::mt19937 random(shape.m_Seed);
    std::uniform_int_distribution<uint32_t> any(0, shape.m_Functions - 1);
    CCallGraphFile file;
    file.m_ExeFilename = "hubs.exe";
    for (uint32_t function = 0; function < shape.m_Functions; ++function) {
        file.m_Vertices.push_back(
            {0x1000 + 0x10 * uint64_t{function}, 0, 0x10, 0, "f" + std::to_string(function)});
    }
    const auto call = [&](uint32_t from, uint32_t to) {
        const int copies = random() % 8 == 0 ? 2 : 1;
        for (int copy = 0; copy < copies; ++copy) {
            file.m_Edges.push_back(
                {0x1000 + 0x10 * uint64_t{from}, 0, 0x1000 + 0x10 * uint64_t{to}});
        }
    };
    for (uint32_t hub = 0; hub < shape.m_Hubs; ++hub) {
        for (uint32_t i = 0; i < shape.m_HubCalls; ++i) {
            const uint32_t other = any(random);
            random() % 3 == 0 ? call(hub, other) : call(other, hub);
        }
    }
    for (uint32_t i = 0; i < shape.m_Calls; ++i) {
        const uint32_t from = any(random);
        call(from, random() % 16 == 0 ? from : any(random));
    }
    return file;
}

class ProximityHubTest : public ::testing::TestWithParam<GraphShape> {};

// Computes every call's value at once on `threads` threads and compares it,
// bit for bit, with the value computed for that call alone.
void expectSameAsOneByOne(const GraphShape& shape, unsigned threads) {
    const CCallGraphFile file = makeHubGraph(shape);
    auto single = loadCallGraph(file);
    auto shared = loadCallGraph(file);
    std::vector<CCallGraph::Edge> all;
    const auto [begin, end] = shared->getEdges();
    all.assign(begin, end);
    shared->computeProximityMdIndices(all, threads);

    std::size_t compared = 0;
    const auto [singleBegin, singleEnd] = single->getEdges();
    auto sharedEdge = begin;
    for (auto edge = singleBegin; edge != singleEnd; ++edge, ++sharedEdge) {
        const double expected = single->getProximityMdIndex(*edge);
        // Cached by the batch call: read without computing again.
        EXPECT_EQ(shared->getGraph()[*sharedEdge].m_ProximityMdIndex, expected)
            << "call " << single->getEdgeIndex(*edge);
        ++compared;
    }
    EXPECT_EQ(compared, file.m_Edges.size());
}

TEST_P(ProximityHubTest, SharedNeighbourhoodGivesTheSameBitsAsOneCallAtATime) {
    expectSameAsOneByOne(GetParam(), 1);
}

INSTANTIATE_TEST_SUITE_P(Shapes, ProximityHubTest,
                         ::testing::Values(GraphShape{"OneHubAmongFew", 1, 60, 1, 200, 40},
                                           GraphShape{"HubsCallingEachOther", 2, 300, 4, 150, 400},
                                           GraphShape{"DenseAroundHubs", 3, 80, 3, 120, 600},
                                           GraphShape{"SparseLargeGraph", 4, 3000, 8, 400, 3000}),
                         [](const auto& info) { return std::string(info.param.m_Name); });

// Callers of a hub that add the same functions to its neighbourhood share a
// value; callers that add one function more, or another one, do not. Each
// case is a list of calls between functions 0 (the hub) to 99 (100 to 109
// are outside the hub's neighbourhood).
TEST(ProximityHubTest, CallsWhoseOtherEndsAddTheSameFunctions) {
    const auto graph = [](const std::vector<std::pair<uint32_t, uint32_t>>& extra) {
        CCallGraphFile file;
        file.m_ExeFilename = "clones.exe";
        for (uint32_t function = 0; function < 110; ++function) {
            file.m_Vertices.push_back(
                {0x1000 + 0x10 * uint64_t{function}, 0, 0x10, 0, "f" + std::to_string(function)});
        }
        const auto call = [&](uint32_t from, uint32_t to) {
            file.m_Edges.push_back(
                {0x1000 + 0x10 * uint64_t{from}, 0, 0x1000 + 0x10 * uint64_t{to}});
        };
        for (uint32_t caller = 1; caller < 100; ++caller) {
            call(caller, 0);
        }
        for (const auto& [from, to] : extra) {
            call(from, to);
        }
        return file;
    };
    std::vector<std::pair<uint32_t, uint32_t>> clones;
    for (uint32_t caller = 1; caller < 40; ++caller) {
        clones.emplace_back(caller, 100); // the same one function
    }
    for (uint32_t caller = 40; caller < 60; ++caller) {
        clones.emplace_back(caller, 100); // that one and one more
        clones.emplace_back(caller, 101);
    }
    for (uint32_t caller = 60; caller < 70; ++caller) {
        clones.emplace_back(101, caller); // the same one, calling in
        clones.emplace_back(caller, caller % 2 == 0 ? 102 : 103);
    }
    clones.emplace_back(100, 101); // calls among the added functions
    clones.emplace_back(104, 100);
    clones.emplace_back(5, 7); // a call inside the neighbourhood
    for (unsigned threads : {1u, 2u}) {
        SCOPED_TRACE(threads);
        const CCallGraphFile file = graph(clones);
        auto single = loadCallGraph(file);
        auto shared = loadCallGraph(file);
        const auto [begin, end] = shared->getEdges();
        shared->computeProximityMdIndices(std::vector<CCallGraph::Edge>(begin, end), threads);
        const auto [singleBegin, singleEnd] = single->getEdges();
        auto sharedEdge = begin;
        for (auto edge = singleBegin; edge != singleEnd; ++edge, ++sharedEdge) {
            EXPECT_EQ(shared->getGraph()[*sharedEdge].m_ProximityMdIndex,
                      single->getProximityMdIndex(*edge))
                << "call " << single->getEdgeIndex(*edge);
        }
    }
}

// Hubs and single calls are divided between the threads; each value is
// still the call's own.
TEST(ProximityHubTest, TwoThreadsGiveTheSameBits) {
    expectSameAsOneByOne({"", 6, 2000, 12, 300, 4000}, 2);
}

} // namespace
