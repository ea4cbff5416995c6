// Function steps: keys, eligibility, ambiguity and drill-down.
#include "testsupport/matchingfixture.h"

#include <functional>
#include <gtest/gtest.h>

using namespace matchingfixture;

namespace {

const std::string STRINGS = "function: string references";
const std::string NAME = "function: name hash matching";
const std::string HASH = "function: hash matching";
const std::string LOOPS = "function: loop count matching";
const std::string SEQUENCE = "function: address sequence";
const std::string RELAXED = "function: relaxed MD index matching";
const std::string EXACT = "function: call sequence matching(exact)";
const std::string TOPOLOGY = "function: call sequence matching(topology)";
const std::string CALL_ORDER = "function: call sequence matching(sequence)";
const std::string EDGES = "function: edges callgraph MD index";
const std::string DATA = "function: data references";
const std::string PRIME = "function: prime signature matching";

const std::vector<std::string> ALL_FUNCTION_STEPS = {
    STRINGS, NAME, HASH, LOOPS, SEQUENCE, RELAXED, EXACT, TOPOLOGY, CALL_ORDER, EDGES, DATA, PRIME};

// A two-block function (so that it is not trivial) whose single string
// reference gives it the string-reference value `key` (key − 1 + 1).
CTestFunction& withStringKey(CTestProgram& program, uint64_t address, uint32_t key,
                             std::string name = "") {
    CTestFunction& function = program.function(address, std::move(name));
    function.block({2, 3}).block({5}).edge(0, 1);
    function.m_Blocks[0].m_Instructions[0].m_StringReference = key - 1;
    return function;
}

// Runs `steps.front()` on both whole programs with `steps` as the remaining
// list.
bool runStep(CTestDiff& diff, const CTestConfiguration& setup,
             const std::vector<std::string>& names) {
    std::vector<CMatchingStep*> steps;
    for (const std::string& name : names) {
        steps.push_back(setup.functionStep(name));
    }
    return steps.front()->findMatches({nullptr, nullptr, diff.m_Primary.m_Functions,
                                       diff.m_Secondary.m_Functions, diff.m_Context, steps});
}

const CTestConfiguration& allSteps() {
    static const CTestConfiguration setup(ALL_FUNCTION_STEPS,
                                          {"basicBlock: prime matching (0 instructions minimum)"});
    return setup;
}

} // namespace

TEST(FindByKeyTest, AmbiguousKeyWithoutLaterStepStaysUnmatched) {
    CTestProgram primary;
    withStringKey(primary, 0x1000, 5);
    withStringKey(primary, 0x2000, 7, "alpha");
    withStringKey(primary, 0x3000, 7, "beta");
    CTestProgram secondary;
    withStringKey(secondary, 0x1000, 5);
    withStringKey(secondary, 0x2000, 7, "beta");

    {
        CTestDiff diff(primary, secondary, allSteps());
        EXPECT_TRUE(runStep(diff, allSteps(), {STRINGS}));
        EXPECT_EQ(diff.functionMatches(), (CMatchList{{{0x1000, 0x1000}, STRINGS}}));
        // Nothing was handed on, so nothing is marked.
        EXPECT_EQ(diff.m_Primary.function(0x2000).getStepFlags(), 0u);
    }
    {
        CTestDiff diff(primary, secondary, allSteps());
        EXPECT_TRUE(runStep(diff, allSteps(), {STRINGS, NAME}));
        EXPECT_EQ(diff.functionMatches(),
                  (CMatchList{{{0x1000, 0x1000}, STRINGS}, {{0x3000, 0x2000}, NAME}}));
        // One step after the string references step: bit 1 on the group.
        EXPECT_EQ(diff.m_Primary.function(0x2000).getStepFlags(), 0x2u);
        EXPECT_EQ(diff.m_Primary.function(0x3000).getStepFlags(), 0x2u);
        EXPECT_EQ(diff.m_Secondary.function(0x2000).getStepFlags(), 0x2u);
        EXPECT_EQ(diff.m_Primary.function(0x1000).getStepFlags(), 0u);
        // A reused executable starts its next diff without marks.
        resetStepFlags(diff.m_Primary.m_Functions);
        EXPECT_EQ(diff.m_Primary.function(0x2000).getStepFlags(), 0u);
        // The new matches were basic-block matched and scored.
        const CFunctionMatch& match = *diff.m_Primary.function(0x3000).getFunctionMatch();
        EXPECT_EQ(match.getBasicBlockMatches().size(), 2u);
        EXPECT_EQ(match.getSimilarity(), 1.0);
    }
}

TEST(FunctionStepTest, NameHashTakesTrivialLibraryFunctionsHashDoesNot) {
    const auto build = [] {
        CTestProgram program;
        CTestFunction& library = program.function(0x1000, "memcpy");
        library.m_Library = true;
        library.block({2});
        program.function(0x2000, "puts").m_WithoutFlowGraph = true;
        program.function(0x3000).block({3, 5}); // trivial: no edges
        program.function(0x4000).block({3, 5}).block({7}).edge(0, 1);
        return program;
    };
    const struct {
        std::string m_Step;
        CMatchList m_Expected;
    } cases[] = {
        {NAME, {{{0x1000, 0x1000}, NAME}, {{0x2000, 0x2000}, NAME}}},
        {HASH, {{{0x4000, 0x4000}, HASH}}},
    };
    for (const auto& testCase : cases) {
        CTestDiff diff(build(), build(), allSteps());
        runStep(diff, allSteps(), {testCase.m_Step});
        EXPECT_EQ(diff.functionMatches(), testCase.m_Expected) << testCase.m_Step;
    }
}

TEST(FunctionStepTest, KeyedStepsSkipFunctionsWithoutTheirFeature) {
    // Each program holds one function without the step's feature and one
    // with it: only the second is matched.
    const struct {
        std::string m_Step;
        std::function<void(CTestProgram&)> m_Build;
    } cases[] = {
        {STRINGS,
         [](CTestProgram& program) {
             withStringKey(program, 0x1000, 1); // no string reference at all
             withStringKey(program, 0x2000, 9);
         }},
        {LOOPS,
         [](CTestProgram& program) {
             program.function(0x1000).block({2}).block({3}).edge(0, 1);
             program.function(0x2000).block({2}).block({3}).edge(0, 1).edge(1, 0);
         }},
    };
    for (const auto& testCase : cases) {
        CTestProgram program;
        testCase.m_Build(program);
        CTestDiff diff(program, program, allSteps());
        runStep(diff, allSteps(), {testCase.m_Step});
        EXPECT_EQ(diff.functionMatches(), (CMatchList{{{0x2000, 0x2000}, testCase.m_Step}}))
            << testCase.m_Step;
    }
}

// The data reference step pairs keys held once on each side, whatever the
// functions' code; a key held twice on a side goes to the next step as a
// group, and functions without a key take no part.
TEST(FunctionStepTest, DataReferencesPairUniqueKeysAndHandOnShared) {
    CTestProgram primary;
    CTestProgram secondary;
    // key, primary address, secondary address
    const struct {
        uint64_t m_Key;
        uint64_t m_Primary;
        uint64_t m_Secondary;
    } functions[] = {{0, 0x1000, 0x5000},
                     {7, 0x2000, 0x6000},
                     {9, 0x3000, 0x8000},
                     {11, 0x3800, 0x7800},
                     {11, 0x3900, 0x7900}};
    for (const auto& function : functions) {
        // Other code on each side, except for the two functions of key 11,
        // which have code of their own, the same on both sides.
        const uint32_t own =
            function.m_Key == 11 ? static_cast<uint32_t>(function.m_Primary >> 8) : 0;
        primary.function(function.m_Primary).block({2, 3}).block({5 + own}).edge(0, 1).m_DataKey =
            function.m_Key;
        secondary.function(function.m_Secondary)
            .block(own != 0 ? std::vector<uint32_t>{2, 3} : std::vector<uint32_t>{7})
            .block({own != 0 ? 5 + own : 11})
            .edge(0, 1)
            .m_DataKey = function.m_Key;
    }
    CTestDiff alone(primary, secondary, allSteps());
    EXPECT_TRUE(runStep(alone, allSteps(), {DATA}));
    EXPECT_EQ(alone.functionMatches(),
              (CMatchList{{{0x2000, 0x6000}, DATA}, {{0x3000, 0x8000}, DATA}}));

    // With the prime signature step behind it, the two functions of key 11
    // are handed on and paired there by their code.
    CTestDiff handed(primary, secondary, allSteps());
    runStep(handed, allSteps(), {DATA, PRIME});
    EXPECT_EQ(handed.functionMatches(), (CMatchList{{{0x2000, 0x6000}, DATA},
                                                    {{0x3000, 0x8000}, DATA},
                                                    {{0x3800, 0x7800}, PRIME},
                                                    {{0x3900, 0x7900}, PRIME}}));
}

TEST(FunctionStepTest, AddressSequenceWithEqualSizesPairsPositions) {
    // Three functions a side, the middle primary one already matched; the
    // position counter still counts it.
    const auto build = [](uint64_t base) {
        CTestProgram program;
        for (int i = 0; i < 3; ++i) {
            program.function(base + 0x1000 * i).block({2}).block({3}).edge(0, 1);
        }
        program.function(0x9000).block({11});
        return program;
    };
    const struct {
        std::vector<std::string> m_Steps;
        uint32_t m_Flags;
        CMatchList m_Expected;
    } cases[] = {
        // No relaxed or top-down step configured: every member qualifies.
        {{SEQUENCE}, 0, {{{0x1000, 0x5000}, SEQUENCE}, {{0x3000, 0x7000}, SEQUENCE}}},
        // Relaxed step one place earlier: bit 1 required.
        {{RELAXED, SEQUENCE}, 0, {}},
        {{RELAXED, SEQUENCE}, 0x2, {{{0x1000, 0x5000}, SEQUENCE}, {{0x3000, 0x7000}, SEQUENCE}}},
    };
    for (const auto& testCase : cases) {
        const CTestConfiguration setup(testCase.m_Steps, {"basicBlock: self loop matching"});
        CTestDiff diff(build(0x1000), build(0x5000), setup);
        diff.m_Context.m_Store.add(diff.m_Primary.function(0x2000),
                                   diff.m_Secondary.function(0x9000), "");
        CFlowGraphs primary{&diff.m_Primary.function(0x1000), &diff.m_Primary.function(0x2000),
                            &diff.m_Primary.function(0x3000)};
        CFlowGraphs secondary{&diff.m_Secondary.function(0x5000),
                              &diff.m_Secondary.function(0x6000),
                              &diff.m_Secondary.function(0x7000)};
        for (CFlowGraphs* side : {&primary, &secondary}) {
            for (CFlowGraph* function : *side) {
                function->setStepFlags(testCase.m_Flags);
            }
        }
        std::vector<CMatchingStep*> steps{setup.functionStep(SEQUENCE)};
        steps.front()->findMatches({nullptr, nullptr, primary, secondary, diff.m_Context, steps});
        CMatchList matches = diff.functionMatches();
        matches.erase({0x2000, 0x9000});
        EXPECT_EQ(matches, testCase.m_Expected) << testCase.m_Steps.size() << testCase.m_Flags;
    }
}

TEST(FunctionStepTest, AddressSequenceWithUnequalSizesNeedsOneEligibleEach) {
    CTestProgram primary;
    CTestProgram secondary;
    for (int i = 0; i < 3; ++i) {
        primary.function(0x1000 * (i + 1)).block({2}).block({3}).edge(0, 1);
    }
    for (int i = 0; i < 4; ++i) {
        secondary.function(0x1000 * (i + 1)).block({2}).block({3}).edge(0, 1);
    }
    CTestDiff diff(primary, secondary, allSteps());
    runStep(diff, allSteps(), {SEQUENCE});
    EXPECT_TRUE(diff.functionMatches().empty());
    // Two of three and three of four matched: the last ones pair up, whatever
    // their positions.
    diff.m_Context.m_Store.add(diff.m_Primary.function(0x1000), diff.m_Secondary.function(0x1000),
                               "");
    diff.m_Context.m_Store.add(diff.m_Primary.function(0x3000), diff.m_Secondary.function(0x2000),
                               "");
    diff.m_Context.m_Store.add(diff.m_Primary.function(0x2000), diff.m_Secondary.function(0x4000),
                               "");
    runStep(diff, allSteps(), {SEQUENCE});
    EXPECT_EQ(diff.functionMatches().at({0x3000, 0x2000}), "");
    EXPECT_EQ(diff.m_Secondary.function(0x3000).getFunctionMatch(), nullptr);
}

TEST(FunctionStepTest, CallSequenceVariants) {
    // Primary parent calls 0x5000 at (0, 1), 0x4000 at (0, 3), 0x3000 at
    // (1, 0); the secondary parent calls their counterparts 0x3000 at
    // (0, 2), 0x5000 at (0, 5), 0x4000 at (1, 1). Fillers sit at 0x8xxx.
    CTestProgram primary;
    primary.function(0x1000)
        .block({2})
        .call(0x8000)
        .call(0x5000)
        .call(0x8100)
        .call(0x4000)
        .block({3})
        .call(0x3000)
        .edge(0, 1);
    CTestProgram secondary;
    secondary.function(0x1000)
        .block({2})
        .call(0x8000)
        .call(0x8100)
        .call(0x3000)
        .call(0x8200)
        .call(0x8300)
        .call(0x5000)
        .block({3})
        .call(0x8400)
        .call(0x4000)
        .edge(0, 1);
    for (CTestProgram* program : {&primary, &secondary}) {
        for (const uint64_t address :
             {0x3000, 0x4000, 0x5000, 0x8000, 0x8100, 0x8200, 0x8300, 0x8400}) {
            program->function(address).block({2}).block({3}).edge(0, 1);
        }
    }
    const struct {
        std::string m_Step;
        CMatchList m_Expected;
    } cases[] = {
        {CALL_ORDER,
         {{{0x1000, 0x1000}, ""},
          {{0x5000, 0x3000}, CALL_ORDER},
          {{0x4000, 0x5000}, CALL_ORDER},
          {{0x3000, 0x4000}, CALL_ORDER}}},
        {EXACT, {{{0x1000, 0x1000}, ""}}},
        {TOPOLOGY, {{{0x1000, 0x1000}, ""}, {{0x3000, 0x4000}, TOPOLOGY}}},
    };
    for (const auto& testCase : cases) {
        CTestDiff diff(primary, secondary, allSteps());
        CFlowGraph& primaryParent = diff.m_Primary.function(0x1000);
        CFlowGraph& secondaryParent = diff.m_Secondary.function(0x1000);
        diff.m_Context.m_Store.add(primaryParent, secondaryParent, "");
        // Without parents the step does nothing.
        EXPECT_FALSE(runStep(diff, allSteps(), {testCase.m_Step}));
        CFlowGraphs primaryCallees{&diff.m_Primary.function(0x3000),
                                   &diff.m_Primary.function(0x4000),
                                   &diff.m_Primary.function(0x5000)};
        CFlowGraphs secondaryCallees{&diff.m_Secondary.function(0x3000),
                                     &diff.m_Secondary.function(0x4000),
                                     &diff.m_Secondary.function(0x5000)};
        std::vector<CMatchingStep*> steps{allSteps().functionStep(testCase.m_Step)};
        steps.front()->findMatches({&primaryParent, &secondaryParent, primaryCallees,
                                    secondaryCallees, diff.m_Context, steps});
        EXPECT_EQ(diff.functionMatches(), testCase.m_Expected) << testCase.m_Step;
    }
}

TEST(FunctionStepTest, EdgeStepMatchesTargetsOfMatchedSourcesAndSkipsRecursion) {
    CTestProgram program;
    program.function(0x1000).block({2}).call(0x2000).block({3}).edge(0, 1);
    program.function(0x2000).block({5}).block({7}).edge(0, 1);
    program.function(0x3000).block({11}).call(0x3000).block({13}).edge(0, 1);
    CTestDiff diff(program, program, allSteps());
    diff.m_Context.m_Store.add(diff.m_Primary.function(0x1000), diff.m_Secondary.function(0x1000),
                               "");
    EXPECT_TRUE(runStep(diff, allSteps(), {EDGES}));
    EXPECT_EQ(diff.functionMatches(),
              (CMatchList{{{0x1000, 0x1000}, ""}, {{0x2000, 0x2000}, EDGES}}));
}
