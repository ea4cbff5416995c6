// A step of its own: one class and one row of a step table, run in a diff.
#include "testsupport/matchingfixture.h"

#include <gtest/gtest.h>
#include <vector>

using namespace matchingfixture;

namespace {

// Key: the number of basic blocks of an eligible function.
class CMatchingStepBlockCount : public CMatchingStep {
public:
    using CMatchingStep::CMatchingStep;
    bool findMatches(const CFunctionStepCall& call) override {
        CFunctionKeyMap<uint64_t> maps[2];
        const CFlowGraphs* candidates[2] = {&call.m_PrimaryCandidates, &call.m_SecondaryCandidates};
        for (int side = 0; side < 2; ++side) {
            for (CFlowGraph* function : *candidates[side]) {
                if (isEligible(*function)) {
                    maps[side].add(function->getBasicBlockCount(), function);
                }
            }
            maps[side].sort();
        }
        return findByKey(call, maps[0], maps[1]);
    }
};

const char* const BLOCK_COUNT = "function: block count matching";

// The built-in table and the row of the step above.
std::vector<CFunctionStepRow> tableWithBlockCount() {
    std::vector<CFunctionStepRow> rows(builtInFunctionSteps().begin(),
                                       builtInFunctionSteps().end());
    rows.push_back({BLOCK_COUNT, makeFunctionStep<CMatchingStepBlockCount>, 0,
                    EFunctionStepKind::SWEPT, true, EDrillDownRole::NONE, 0.5});
    return rows;
}

// A function of `blocks` blocks whose instructions differ with `seed`.
void addFunction(CTestProgram& program, uint64_t address, int blocks, uint32_t seed) {
    CTestFunction& function = program.function(address);
    for (int block = 0; block < blocks; ++block) {
        function.block({seed + 2 * static_cast<uint32_t>(block)});
        if (block > 0) {
            function.edge(block - 1, block);
        }
    }
}

} // namespace

TEST(StepTableTest, AStepOfItsOwnIsOneClassAndOneRow) {
    const std::vector<CFunctionStepRow> rows = tableWithBlockCount();
    const CTestConfiguration setup(
        configurationText({BLOCK_COUNT}, {"basicBlock: edges prime product"}), rows);
    const CMatchingStep* step = setup.functionStep(BLOCK_COUNT);
    ASSERT_NE(step, nullptr);
    EXPECT_TRUE(step->keysFunctionsAlone());
    EXPECT_TRUE(step->sweepsNeighbourhoods());
    // The row's default confidence stands where the configuration names none.
    EXPECT_EQ(step->getConfidence(), 0.5);
    EXPECT_EQ(setup.configuration().findConfidence(BLOCK_COUNT), 0.5);
    // The built-in steps are there as before.
    EXPECT_NE(setup.functionStep("function: hash matching"), nullptr);

    // Nothing but the block count tells the functions of the two sides apart:
    // their instructions and addresses differ.
    CTestProgram primary;
    CTestProgram secondary;
    addFunction(primary, 0x1000, 1, 3);
    addFunction(primary, 0x2000, 2, 3);
    addFunction(primary, 0x3000, 3, 3);
    addFunction(secondary, 0x5000, 3, 101);
    addFunction(secondary, 0x6000, 1, 101);
    addFunction(secondary, 0x7000, 2, 101);
    CTestDiff diff(primary, secondary, setup);
    matchFunctions(diff.m_Context);
    EXPECT_EQ(diff.functionMatches(), (CMatchList{{{0x1000, 0x6000}, BLOCK_COUNT},
                                                  {{0x2000, 0x7000}, BLOCK_COUNT},
                                                  {{0x3000, 0x5000}, BLOCK_COUNT}}));
}
