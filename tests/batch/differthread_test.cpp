// What a differ worker clears on an executable it keeps for the next pair.
#include "batch.h"
#include "testsupport/matchingfixture.h"

#include <gtest/gtest.h>

using namespace matchingfixture;

namespace {

// Two functions with the same code: byte hash matching cannot tell them
// apart and hands them on to address sequence matching, marking them.
CTestProgram twinFunctions() {
    CTestProgram program;
    for (const uint64_t address : {0x1000u, 0x2000u}) {
        program.function(address)
            .block({2, 3, 5, 7})
            .block({11, 13, 17, 19})
            .block({23, 29, 31, 37})
            .edge(0, 1)
            .edge(0, 2)
            .edge(1, 2);
    }
    return program;
}

// Whether anything of a diff is left on the executable.
bool carriesDiffState(const CFlowGraphs& flowGraphs) {
    for (const CFlowGraph* flowGraph : flowGraphs) {
        if (flowGraph->getFunctionMatch() != nullptr || flowGraph->getStepFlags() != 0) {
            return true;
        }
        for (CFlowGraph::Vertex v = 0; v < flowGraph->getBasicBlockCount(); ++v) {
            if (flowGraph->getBasicBlock(v).m_BasicBlockMatch != nullptr) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

TEST(DifferThreadTest, KeptExecutableLosesMatchLinksAndDrillDownMarks) {
    const CTestConfiguration configuration(
        {"function: hash matching", "function: address sequence"},
        {"basicBlock: hash matching (4 instructions minimum)"});
    CTestDiff diff(twinFunctions(), twinFunctions(), configuration);
    matchFunctions(diff.m_Context);
    ASSERT_EQ(diff.functionMatches().size(), 2u);
    for (CFixtureProgram* side : {&diff.m_Primary, &diff.m_Secondary}) {
        ASSERT_NE(side->function(0x1000).getStepFlags(), 0u) << "the fixture drills down";
        ASSERT_NE(side->function(0x1000).getBasicBlock(0).m_BasicBlockMatch, nullptr);
        ASSERT_TRUE(carriesDiffState(side->m_Functions));
        clearDiffState(side->m_Functions);
        EXPECT_FALSE(carriesDiffState(side->m_Functions));
    }
}
