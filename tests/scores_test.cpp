// Counts, confidence and similarity.
#include "scores.h"
#include "testsupport/matchingfixture.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace matchingfixture;

namespace {

// Checks how matches are turned into numbers. computeCounts tallies functions, blocks, edges and
// instructions and fills a histogram of matches per step name; computeConfidence reduces that
// histogram to one value, and the similarity functions combine it with the counts. Apart from the
// histogram test, the tests build small programs, run matchFunctions on the diff's context and
// then compare what the matches report with a formula or with the counts. Expected doubles are
// compared exactly, without a tolerance, so regrouping the terms of an expected formula can break
// a test through rounding alone.
const std::string NAME = "function: name hash matching";
const std::string PRIME0 = "basicBlock: prime matching (0 instructions minimum)";
const std::string SELF_LOOPS = "basicBlock: self loop matching";

// SELF_LOOPS is configured but given no confidence, which leaves it at -1.0. The histogram test
// depends on that, so adding a value here changes its expected table and its last result.
CTestConfiguration confidences(double function, double block) {
    return CTestConfiguration({NAME}, {PRIME0, SELF_LOOPS}, {{NAME, function}, {PRIME0, block}});
}

// "f": three blocks in a chain; "lib": a library function without a flow
// graph.
CTestProgram program(uint32_t lastPrime) {
    CTestProgram result;
    // Each prime stands for one instruction, so "f" has 2 + 1 + 1 = 4 instructions in three blocks
    // joined by two edges. The expected table in the counts test is built on these totals.
    result.function(0x1000, "f").block({2, 3}).block({5}).block({lastPrime}).edge(0, 1).edge(1, 2);
    CTestFunction& library = result.function(0x2000, "lib");
    // Having no flow graph is enough for "lib" to be counted under the library names, as the
    // counts test expects; m_Library is not set here. It adds to the function counts but has no
    // blocks, edges or instructions to add.
    library.m_WithoutFlowGraph = true;
    return result;
}

} // namespace

// With w as the mean of the step confidences weighted by match count, the result is 1 / (1 +
// exp(-10 * (w - 0.5))). Confidences of 0.5 give w = 0.5 and exactly 0.5; confidences of 1.0 give
// an exponent of -5, about 0.9933.
TEST(ConfidenceTest, HistogramEdgeCases) {
    const CTestConfiguration half = confidences(0.5, 0.5);
    const CTestConfiguration full = confidences(1.0, 1.0);
    CConfidenceTable table;
    // An empty histogram has no mean, so the result is 0.0 outright. A mean of 0 put through the
    // curve would give about 0.0067 instead.
    EXPECT_EQ(computeConfidence(half.configuration(), {}, table), 0.0);
    const CHistogram histogram{{NAME, 3}, {PRIME0, 5}};
    EXPECT_EQ(computeConfidence(half.configuration(), histogram, table), 0.5);
    EXPECT_EQ(computeConfidence(full.configuration(), histogram, table),
              1.0 / (1.0 + std::exp(-5.0)));
    // The table holds every configured confidence, the two fixed ones and a
    // 0.0 for a name it did not know.
    CConfidenceTable used;
    computeConfidence(half.configuration(), {{"unknown", 1}}, used);
    EXPECT_EQ(used, (CConfidenceTable{{"basicBlock: propagation (size==1)", 0.0},
                                      {PRIME0, 0.5},
                                      {SELF_LOOPS, -1.0},
                                      {"function: call reference matching", 0.75},
                                      {NAME, 0.5},
                                      {"unknown", 0.0}}));
    // An unconfigured step counts -1.0 per match.
    const double weighted = (0.5 * 1 + -1.0 * 1) / 2;
    // The mean is (0.5 - 1.0) / 2 = -0.25, so the exponent is 7.5 and the result about 0.00055. A
    // negative mean is not clamped to 0 first. The table still holds "unknown" from the call
    // before, which does not affect the result.
    EXPECT_EQ(computeConfidence(half.configuration(), {{NAME, 1}, {SELF_LOOPS, 1}}, used),
              1.0 / (1.0 + std::exp(-10.0 * (weighted - 0.5))));
}

TEST(ScoreTest, FullyMatchedPairsScoreOneWhateverTheConfidence) {
    const CTestConfiguration low = confidences(0.1, 0.1);
    CTestDiff diff(program(7), program(7), low);
    matchFunctions(diff.m_Context);
    // Without this check the loop below would also pass on an empty match list.
    ASSERT_EQ(diff.m_Matches.size(), 2u);
    for (const CFunctionMatch& match : diff.m_Matches) {
        // Includes the blockless pair: 0 = 0 = 0 blocks and instructions.
        EXPECT_EQ(match.getSimilarity(), 1.0) << match.getPrimary()->getName();
        // A mean of 0.1 gives 1 / (1 + exp(4)), about 0.018. The similarity of 1.0 above is
        // therefore not scaled by confidence, unlike that of a partly matched pair.
        EXPECT_LT(match.getConfidence(), 0.1);
    }
}

TEST(ScoreTest, PartlyMatchedPairFollowsTheFormula) {
    const CTestConfiguration setup = confidences(0.9, 0.8);
    // Blocks 2 and 3 share their prime and are the two unmatched successors
    // of block 0 on each side, so neither a step nor propagation matches them.
    CTestProgram primary;
    primary.function(0x1000, "f").block({2, 3}).block({5}).block({7}).block({7});
    primary.m_Functions.back().edge(0, 1).edge(0, 2).edge(0, 3);
    const CTestProgram secondary = primary;
    CTestDiff diff(primary, secondary, setup);
    matchFunctions(diff.m_Context);
    const CFunctionMatch& match = *diff.m_Matches.begin();
    // Blocks 0 and 1 matched by prime (2 + 1 of 5 instructions), and with
    // them the edge 0 → 1 (of 3).
    ASSERT_EQ(match.getBasicBlockMatches().size(), 2u);
    CHistogram histogram;
    CCounts counts;
    computeCounts(diff.m_Primary.m_Functions, diff.m_Secondary.m_Functions, diff.m_Matches,
                  histogram, counts);
    EXPECT_EQ(counts.at("flowGraph edge matches (non-library)"), 1u);
    EXPECT_EQ(counts.at("instruction matches (non-library)"), 3u);
    // The step that matched the function pair counts once, next to one entry per matched block.
    // This gives the mean of (0.9 * 1 + 0.8 * 2) / 3 = 0.8333 and a confidence of about 0.966.
    EXPECT_EQ(histogram, (CHistogram{{PRIME0, 2}, {NAME, 1}}));
    const double confidence = 1.0 / (1.0 + std::exp(-10.0 * ((0.9 * 1 + 0.8 * 2) / 3 - 0.5)));
    EXPECT_EQ(match.getConfidence(), confidence);
    // Matched shares weighted 0.55 for edges, 0.30 for blocks and 0.15 for instructions: 0.1833 +
    // 0.15 + 0.09 = 0.4233. The weights add up to 1.0, so a full match would give t = 1.0.
    const double t = 0.55 * 1 / 3.0 + 0.30 * 2 / 4.0 + 0.15 * 3 / 5.0;
    const double m = match.getPrimary()->getMdIndex();
    EXPECT_EQ(m, match.getSecondary()->getMdIndex());
    // Equal MD indices make the difference 0.0 and the first term 1.0. The average with t is
    // 0.7117, and scaling by the confidence gives about 0.687.
    EXPECT_EQ(match.getSimilarity(), ((1.0 - 0.0 / (m + (m + 1.0))) + t) * 0.5 * confidence);
}

TEST(CountsTest, LibraryMatchesStayOutOfTheSimilarityCounts) {
    const CTestConfiguration setup = confidences(1.0, 1.0);
    CTestDiff diff(program(7), program(7), setup);
    CHistogram histogram;
    CCounts counts;
    computeCounts(diff.m_Primary.m_Functions, diff.m_Secondary.m_Functions, diff.m_Matches,
                  histogram, counts);
    // Blocks, edges, functions and instructions, each with matches, primary and secondary totals,
    // each split into library and non-library: 4 * 3 * 2 = 24. The entries exist even before
    // anything is matched.
    EXPECT_EQ(counts.size(), 24u);
    EXPECT_TRUE(histogram.empty());
    CConfidenceTable table;
    EXPECT_EQ(computeConfidence(setup.configuration(), histogram, table), 0.0);
    // Both sides come from the same program, yet equal call graphs alone earn nothing: with no
    // matches the confidence is 0.0 and so is the similarity.
    EXPECT_EQ(computeSimilarity(setup.configuration(), diff.m_Primary.m_CallGraph,
                                diff.m_Secondary.m_CallGraph, histogram, counts),
              0.0);

    matchFunctions(diff.m_Context);
    histogram.clear();
    // counts still holds the entries of the first call, so the exact comparison below would show
    // anything added on top of them.
    computeCounts(diff.m_Primary.m_Functions, diff.m_Secondary.m_Functions, diff.m_Matches,
                  histogram, counts);
    const CCounts expected = {
        {"basicBlock matches (library)", 0},        {"basicBlock matches (non-library)", 3},
        {"basicBlocks primary (library)", 0},       {"basicBlocks primary (non-library)", 3},
        {"basicBlocks secondary (library)", 0},     {"basicBlocks secondary (non-library)", 3},
        {"flowGraph edge matches (library)", 0},    {"flowGraph edge matches (non-library)", 2},
        {"flowGraph edges primary (library)", 0},   {"flowGraph edges primary (non-library)", 2},
        {"flowGraph edges secondary (library)", 0}, {"flowGraph edges secondary (non-library)", 2},
        {"function matches (library)", 1},          {"function matches (non-library)", 1},
        {"functions primary (library)", 1},         {"functions primary (non-library)", 1},
        {"functions secondary (library)", 1},       {"functions secondary (non-library)", 1},
        {"instruction matches (library)", 0},       {"instruction matches (non-library)", 4},
        {"instructions primary (library)", 0},      {"instructions primary (non-library)", 4},
        {"instructions secondary (library)", 0},    {"instructions secondary (non-library)", 4},
    };
    EXPECT_EQ(counts, expected);
    // The library match's name is in the histogram all the same.
    EXPECT_EQ(histogram, (CHistogram{{PRIME0, 3}, {NAME, 2}}));
    // Everything matched and equal call graphs: the count terms add up to 1.0,
    // leaving the confidence.
    EXPECT_EQ(computeSimilarity(setup.configuration(), diff.m_Primary.m_CallGraph,
                                diff.m_Secondary.m_CallGraph, histogram, counts),
              computeConfidence(setup.configuration(), histogram, table));
}

TEST(ScoreMatchTest, AgreesWithTheCountsOfAOneFunctionDiff) {
    // A diff of one function a side: its counts are the pair's, so the
    // similarity and confidence computed from them are what scoring the one
    // match must give, to the bit.
    struct Case {
        const char* m_Name;
        // One inner vector per block, one prime per instruction; the position is the block's index
        // when the edges are added.
        std::vector<std::vector<uint32_t>> m_Primary;
        std::vector<std::vector<uint32_t>> m_Secondary;
    };
    const Case cases[] = {
        {"identical", {{2, 3}, {5}, {7}}, {{2, 3}, {5}, {7}}},
        {"one block changed", {{2, 3}, {5}, {7}}, {{2, 3}, {5}, {11, 13}}},
        {"a block more", {{2, 3}, {5}, {7}}, {{2, 3}, {5}, {7}, {17, 19, 23}}},
        {"instructions reordered", {{2, 3, 5}, {7}}, {{3, 2, 5}, {7, 7}}},
    };
    // The three listed steps have different confidences, so a match credited to the wrong one
    // shifts the mean.
    const CTestConfiguration setup({NAME}, {PRIME0, SELF_LOOPS},
                                   {{NAME, 0.9},
                                    {PRIME0, 0.4},
                                    {SELF_LOOPS, 0.7},
                                    {"basicBlock: propagation (size==1)", 0.2}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_Name);
        const auto build = [](const std::vector<std::vector<uint32_t>>& blocks) {
            CTestProgram program;
            CTestFunction& function = program.function(0x1000, "f");
            for (const auto& primes : blocks) {
                function.block(primes);
            }
            for (std::size_t k = 1; k < blocks.size(); ++k) {
                function.edge(static_cast<int>(k - 1), static_cast<int>(k));
            }
            // A self loop on the last block gives the self loop step a candidate even where that
            // block's primes differ between the sides. The block list must not be empty, since
            // size() - 1 would wrap around.
            function.edge(static_cast<int>(blocks.size() - 1), static_cast<int>(blocks.size() - 1));
            return program;
        };
        CTestDiff diff(build(c.m_Primary), build(c.m_Secondary), setup);
        matchFunctions(diff.m_Context);
        ASSERT_EQ(diff.m_Matches.size(), 1u);
        const CFunctionMatch& match = *diff.m_Matches.begin();
        CHistogram histogram;
        CCounts counts;
        computeCounts(diff.m_Primary.m_Functions, diff.m_Secondary.m_Functions, diff.m_Matches,
                      histogram, counts);
        CConfidenceTable table;
        EXPECT_EQ(match.getConfidence(),
                  computeConfidence(setup.configuration(), histogram, table));
        EXPECT_EQ(match.getSimilarity(),
                  computePairSimilarity(setup.configuration(), *match.getPrimary(),
                                        *match.getSecondary(), histogram, counts));
        // Rules out agreement by default: with an empty histogram both confidences would be 0.0
        // and the comparisons above would prove little.
        EXPECT_GT(match.getConfidence(), 0.0);
    }
}
