// The function matching driver: neighbourhood sweeps over the live match set
// and call reference matching.
#include "testsupport/matchingfixture.h"

#include <gtest/gtest.h>

using namespace matchingfixture;

namespace {

const std::string NAME = "function: name hash matching";
const std::string CALL_ORDER = "function: call sequence matching(sequence)";
const std::string CALL_REFERENCE = "function: call reference matching";

// main calls n; n calls y, then x; x and y call "zed". The secondary's n
// calls them in the same order, but its y sits below its x; its main also
// calls a filler, so that no call reference match links main to n.
void addNeighbourhood(CTestProgram& program, uint64_t n, uint64_t x, uint64_t y, bool secondary) {
    CTestFunction& main = program.function(0x1000, "main");
    main.block({2}).call(n);
    if (secondary) {
        main.call(0x9000);
        program.function(0x9000).block({2}).block({3}).edge(0, 1);
    }
    main.block({3}).edge(0, 1);
    program.function(n).block({5}).call(y).call(x).block({3}).edge(0, 1);
    program.function(x).block({7}).call(0x5000).block({3}).edge(0, 1);
    program.function(y).block({11}).call(0x5000).block({3}).edge(0, 1);
    program.function(0x5000, "zed").block({13}).block({3}).edge(0, 1);
}

} // namespace

TEST(FunctionDriverTest, MatchMadeBehindTheWalkPositionIsVisitedInTheSameWalk) {
    const CTestConfiguration setup({NAME, CALL_ORDER},
                                   {"basicBlock: prime matching (0 instructions minimum)"});
    const struct {
        uint64_t m_N;
        CMatchList m_Expected;
    } cases[] = {
        // n sorts after main: its callees are paired by call order before the
        // walk over callers pairs zed's callers by address.
        {0x2000,
         {{{0x1000, 0x1000}, NAME},
          {{0x2000, 0x2000}, CALL_ORDER},
          {{0x3000, 0x4000}, CALL_ORDER},
          {{0x4000, 0x3000}, CALL_ORDER},
          {{0x5000, 0x5000}, NAME}}},
        // n sorts before main: its callees wait for the next sweep, and the
        // callers of zed are paired first, by address.
        {0x0800,
         {{{0x0800, 0x0800}, CALL_ORDER},
          {{0x1000, 0x1000}, NAME},
          {{0x3000, 0x3000}, CALL_ORDER},
          {{0x4000, 0x4000}, CALL_ORDER},
          {{0x5000, 0x5000}, NAME}}},
    };
    for (const auto& testCase : cases) {
        CTestProgram primary;
        addNeighbourhood(primary, testCase.m_N, 0x3000, 0x4000, false);
        CTestProgram secondary;
        addNeighbourhood(secondary, testCase.m_N, 0x4000, 0x3000, true);
        CTestDiff diff(primary, secondary, setup);
        matchFunctions(diff.m_Context);
        EXPECT_EQ(diff.functionMatches(), testCase.m_Expected) << testCase.m_N;
    }
}

TEST(FunctionDriverTest, KeyStepPairsInANeighbourhoodWhatItsWholeProgramCallFoundAmbiguous) {
    // Two static functions named "helper" on each side: ambiguous in the
    // whole program, one each in the callees of a and of b. a also calls a
    // function whose name the other side does not have, which call
    // reference matching pairs after the sweeps.
    CTestProgram programs[2];
    for (int side = 0; side < 2; ++side) {
        CTestProgram& program = programs[side];
        program.function(0x1000, "a").block({2}).call(0x3000).call(0x5000).block({3}).edge(0, 1);
        program.function(0x2000, "b").block({5}).call(0x4000).block({3}).edge(0, 1);
        program.function(0x3000, "helper").block({7}).block({3}).edge(0, 1);
        program.function(0x4000, "helper").block({11}).block({3}).edge(0, 1);
        program.function(0x5000, side == 0 ? "only_here" : "only_there").block({13});
    }
    const CTestConfiguration setup({NAME}, {"basicBlock: prime matching (0 instructions minimum)"});
    CTestDiff diff(programs[0], programs[1], setup);
    matchFunctions(diff.m_Context);
    EXPECT_EQ(diff.functionMatches(), (CMatchList{{{0x1000, 0x1000}, NAME},
                                                  {{0x2000, 0x2000}, NAME},
                                                  {{0x3000, 0x3000}, NAME},
                                                  {{0x4000, 0x4000}, NAME},
                                                  {{0x5000, 0x5000}, CALL_REFERENCE}}));
}

TEST(FunctionDriverTest, CallReferencesFollowEqualCallCountsDepthFirst) {
    CTestProgram primary;
    primary.function(0x1000, "main")
        .block({2})
        .call(0x2000)
        .call(0x3000)
        .block({3})
        .call(0x4000)
        .call(0x5000)
        .edge(0, 1);
    CTestProgram secondary;
    secondary.function(0x1000, "main")
        .block({2})
        .call(0x2000)
        .call(0x3000)
        .block({3})
        .call(0x4000)
        .edge(0, 1);
    for (CTestProgram* program : {&primary, &secondary}) {
        program->function(0x2000).block({5}).call(0x6000).block({7}).edge(0, 1);
        for (const uint64_t address : {0x3000, 0x4000, 0x5000, 0x6000}) {
            program->function(address).block({11}).block({13}).edge(0, 1);
        }
    }
    const CTestConfiguration setup({NAME}, {"basicBlock: prime matching (0 instructions minimum)"});
    CTestDiff diff(primary, secondary, setup);
    matchFunctions(diff.m_Context);
    // main's second block makes two calls here and one there: not followed.
    EXPECT_EQ(diff.functionMatches(), (CMatchList{{{0x1000, 0x1000}, NAME},
                                                  {{0x2000, 0x2000}, CALL_REFERENCE},
                                                  {{0x3000, 0x3000}, CALL_REFERENCE},
                                                  {{0x6000, 0x6000}, CALL_REFERENCE}}));
    // Depth first: the callee of 0x2000 is matched before main's next call.
    EXPECT_EQ(diff.m_Primary.function(0x2000).getFunctionMatch()->getSerial(), 2u);
    EXPECT_EQ(diff.m_Primary.function(0x6000).getFunctionMatch()->getSerial(), 3u);
    EXPECT_EQ(diff.m_Primary.function(0x3000).getFunctionMatch()->getSerial(), 4u);
    // Every match was scored.
    for (const CFunctionMatch& match : diff.m_Matches) {
        EXPECT_GT(match.getSimilarity(), 0.0);
    }
    EXPECT_EQ(diff.m_Context.m_Store.getStepMatches().size(), 4u);
}
