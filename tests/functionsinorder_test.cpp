// The function set as a flat array: its order, the vertices, and which
// functions a walk over the unmatched ones visits.
#include "functionsinorder.h"
#include "testsupport/matchingfixture.h"

#include <gtest/gtest.h>
#include <vector>

using namespace matchingfixture;

namespace {

CTestProgram program(std::initializer_list<uint64_t> addresses) {
    CTestProgram result;
    for (const uint64_t address : addresses) {
        result.function(address).block({2, 3});
    }
    return result;
}

std::vector<uint64_t> addressesOf(const std::vector<const CFlowGraph*>& functions) {
    std::vector<uint64_t> addresses;
    for (const CFlowGraph* function : functions) {
        addresses.push_back(function->getEntryPointAddress());
    }
    return addresses;
}

TEST(FunctionsInOrderTest, UnmatchedFunctionsInSetOrder) {
    const CTestConfiguration setup({"function: hash matching"},
                                   {"basicBlock: prime matching (0 instructions minimum)"});
    CTestDiff diff(program({0x1000, 0x2000, 0x3000, 0x4000}), program({0x1000, 0x3000}), setup);
    // A function of another graph among them: no vertex of this one.
    CFixtureProgram other(program({0x2800}));
    CFlowGraphs functions = diff.m_Context.m_PrimaryFunctions;
    functions.insert(&other.function(0x2800));
    for (const uint64_t address : {0x1000, 0x3000}) {
        diff.m_Context.m_Store.add(diff.m_Primary.function(address),
                                   diff.m_Secondary.function(address), "test");
    }
    CFunctionsInOrder inOrder;
    inOrder.build(functions, diff.m_Context.m_PrimaryCallGraph);
    ASSERT_TRUE(inOrder.isBuilt());
    EXPECT_EQ(addressesOf({inOrder.getFunctions().begin(), inOrder.getFunctions().end()}),
              (std::vector<uint64_t>{0x1000, 0x2000, 0x2800, 0x3000, 0x4000}));
    EXPECT_FALSE(inOrder.areAllVertices());
    EXPECT_EQ(inOrder.getVertices()[2], CCallGraph::ms_InvalidVertex);
    for (const uint64_t address : {0x1000, 0x2000, 0x3000, 0x4000}) {
        const CCallGraph::Vertex vertex = diff.m_Primary.function(address).getCallGraphVertex();
        EXPECT_TRUE(inOrder.containsVertex(vertex)) << std::hex << address;
    }
    // The matched vertices by their bit, the function of another graph by its
    // flow graph.
    std::vector<const CFlowGraph*> visited;
    inOrder.forEachUnmatched(diff.m_Context.m_Store.byVertex(true),
                             [&](CFlowGraph* function) { visited.push_back(function); });
    EXPECT_EQ(addressesOf(visited), (std::vector<uint64_t>{0x2000, 0x2800, 0x4000}));
    inOrder.release();
    EXPECT_FALSE(inOrder.isBuilt());
    EXPECT_TRUE(inOrder.getFunctions().empty());
}

} // namespace
