// The learned pair score: the built-in model, its calibration, the evidence
// files it is trained on, and the step that uses it.
#include "functionfeatures.h"
#include "learnedpairscore.h"
#include "matchcompletion.h"
#include "testsupport/matchingfixture.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

using namespace matchingfixture;

namespace {

const std::string NAME = "function: name hash matching";
const std::string LEARNED = "function: learned similarity assignment";
const std::string HAND = "function: similarity assignment";
const std::string BLOCKS = "basicBlock: prime matching (0 instructions minimum)";

// Evidence of a pair that agrees in everything, and of one that agrees in
// nothing.
CPairEvidence alike() {
    CPairEvidence values;
    values.fill(1.0f);
    values[PRIMARY_BLOCKS] = values[SECONDARY_BLOCKS] = 4.0f;
    values[PRIMARY_INSTRUCTIONS] = values[SECONDARY_INSTRUCTIONS] = 6.0f;
    values[ROW_CANDIDATES] = values[COLUMN_CANDIDATES] = 1.0f;
    values[ROW_MARGIN] = values[COLUMN_MARGIN] = 0.5f;
    return values;
}

CPairEvidence unlike() {
    CPairEvidence values = alike();
    for (const std::size_t column :
         {HAND_SCORE, CONTENT, MNEMONICS, BLOCK_RATIO, EDGE_RATIO, INSTRUCTION_RATIO, CALL_RATIO,
          LOOP_RATIO, IMPORTS, BLOCK_PRIMES, CONSTANTS, SMALL_CONSTANTS, STRINGS, AGREEMENT,
          CALL_VOTES, LOCALITY, ALIGNED, FOLDED_CONTENT}) {
        values[column] = 0.05f;
    }
    values[ROW_MARGIN] = values[COLUMN_MARGIN] = -0.5f;
    values[ROW_CANDIDATES] = values[COLUMN_CANDIDATES] = 5.0f;
    return values;
}

// main (matched by name) calls one function that the secondary build
// rewrote a little; the secondary's main calls an import as well, so that
// the calls are not simply followed in order. Another function changed
// without a caller.
void changedCallee(CTestProgram& primary, CTestProgram& secondary) {
    primary.function(0x1000, "main").block({2, 3}).call(0x2000);
    CTestFunction& puts = secondary.function(0xf000, "puts");
    puts.m_Library = true;
    puts.m_WithoutFlowGraph = true;
    primary.function(0x2000).block({3, 5, 7, 11, 13}).block({11, 17}).edge(0, 1);
    primary.function(0x3000).block({41, 43}).block({47}).edge(0, 1);
    secondary.function(0x1000, "main").block({2, 3}).call(0x2400).call(0xf000);
    secondary.function(0x2400).block({3, 5, 7, 11, 19}).block({11, 17}).edge(0, 1);
    secondary.function(0x3800).block({41, 43}).block({53}).edge(0, 1);
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

} // namespace

TEST(LearnedPairScoreTest, BuiltInModelPredictsProbabilitiesIndependentOfThreads) {
    const CLearnedPairScore& score = CLearnedPairScore::builtIn();
    EXPECT_EQ(score.getVersion().size(), 12u);
    std::vector<CPairEvidence> rows;
    for (int i = 0; i < 300; ++i) {
        rows.push_back(i % 2 == 0 ? alike() : unlike());
        rows.back()[HAND_SCORE] = static_cast<float>(i) / 300.0f;
    }
    rows[7][IMPORTS] = std::numeric_limits<float>::quiet_NaN(); // missing values are allowed
    const std::vector<float> one = score.predict(rows, 1);
    ASSERT_EQ(one.size(), rows.size());
    EXPECT_EQ(score.predict(rows, 8), one);
    for (const float probability : one) {
        EXPECT_GE(probability, 0.0f);
        EXPECT_LE(probability, 1.0f);
    }
    EXPECT_GT(one[0], 0.5f);
    EXPECT_LT(one[1], 0.5f);
    EXPECT_TRUE(score.predict(std::span<const CPairEvidence>(), 1).empty());
}

TEST(LearnedPairScoreTest, CalibrationIsMonotoneProbability) {
    const CLearnedPairScore& score = CLearnedPairScore::builtIn();
    double previous = 0.0;
    for (int step = 0; step <= 100; ++step) {
        const double calibrated = score.calibrated(step / 100.0);
        EXPECT_GE(calibrated, previous) << step;
        EXPECT_LE(calibrated, 1.0);
        previous = calibrated;
    }
}

TEST(LearnedPairScoreTest, FoldingAddsCountsAndUnitesSets) {
    CFunctionFeatures caller;
    caller.m_Blocks = 2;
    caller.m_Instructions = 10;
    caller.m_Mnemonics[3] = 4;
    caller.m_Imports = {1, 5};
    const std::vector<uint32_t> callerConstants = {0x100, 0x300};
    caller.m_Constants = callerConstants;
    CFunctionFeatures callee;
    callee.m_Blocks = 3;
    callee.m_Instructions = 7;
    callee.m_Mnemonics[3] = 65534; // saturates
    callee.m_Imports = {2, 5};
    const std::vector<uint32_t> calleeConstants = {0x200, 0x300};
    callee.m_Constants = calleeConstants;
    const CFunctionFeatures* callees[] = {&callee};
    CFoldedFeatures folded = foldFeatures(caller, callees);
    const CFoldedFeatures moved = std::move(folded);
    EXPECT_EQ(moved.m_Features.m_Blocks, 5u);
    EXPECT_EQ(moved.m_Features.m_Instructions, 17u);
    EXPECT_EQ(moved.m_Features.m_Mnemonics[3], 65535u);
    EXPECT_EQ(moved.m_Features.m_Imports, (std::vector<uint32_t>{1, 2, 5}));
    const std::vector<uint32_t> constants(moved.m_Features.m_Constants.begin(),
                                          moved.m_Features.m_Constants.end());
    EXPECT_EQ(constants, (std::vector<uint32_t>{0x100, 0x200, 0x300}));
    // A function like the caller with its callee inlined is more like the
    // folded caller than like the caller alone.
    CFunctionFeatures inlined = moved.m_Features;
    inlined.m_Constants = moved.m_Constants;
    EXPECT_GT(featureSimilarity(moved.m_Features, inlined), featureSimilarity(caller, inlined));
}

TEST(LearnedPairScoreTest, ContentPartsMissingOnlyWhereNeitherSideHasTheSet) {
    CFunctionFeatures left;
    left.m_Blocks = 3;
    left.m_Strings = {7};
    CFunctionFeatures right = left;
    right.m_Blocks = 1;
    const CContentParts parts = contentParts(left, right);
    EXPECT_DOUBLE_EQ(parts.m_Blocks, 0.5);
    EXPECT_DOUBLE_EQ(parts.m_Strings, 1.0);
    EXPECT_DOUBLE_EQ(parts.m_Imports, -1.0);
    EXPECT_DOUBLE_EQ(parts.m_Constants, -1.0);
    right.m_Imports = {9};
    EXPECT_DOUBLE_EQ(contentParts(left, right).m_Imports, 0.0);
}

TEST(LearnedPairScoreTest, LearnedStepPairsWithCalibratedConfidence) {
    CTestProgram primary;
    CTestProgram secondary;
    changedCallee(primary, secondary);
    const CTestConfiguration configuration({NAME, LEARNED}, {BLOCKS}, {{LEARNED, 0.9}});
    CTestDiff result(primary, secondary, configuration);
    matchFunctions(result.m_Context);
    completePendingMatches(result.m_Context);
    const CMatchList matches = result.functionMatches();
    ASSERT_EQ(matches.count({0x2000, 0x2400}), 1u);
    EXPECT_EQ(matches.at({0x2000, 0x2400}), LEARNED);
    int learned = 0;
    for (const CFunctionMatch& match : result.m_Matches) {
        if (match.getAlgorithmName() == LEARNED) {
            ++learned;
            // The model's calibrated probability, not the configured 0.9.
            EXPECT_GE(match.getModelConfidence(), 0.0);
            EXPECT_DOUBLE_EQ(match.getConfidence(), match.getModelConfidence());
        }
    }
    EXPECT_GE(learned, 1);
}

TEST(LearnedPairScoreTest, EvidenceFilesChangeNoMatch) {
    CTestProgram primary;
    CTestProgram secondary;
    changedCallee(primary, secondary);
    const CTestConfiguration configuration({NAME, HAND}, {BLOCKS});
    const auto run = [&] {
        CTestDiff result(primary, secondary, configuration);
        matchFunctions(result.m_Context);
        return result.functionMatches();
    };
    const CMatchList without = run();
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("velmora-evidence-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    setenv("VELMORA_PAIR_EVIDENCE", folder.c_str(), 1);
    const CMatchList with = run();
    unsetenv("VELMORA_PAIR_EVIDENCE");
    EXPECT_EQ(with, without);
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        files.push_back(entry.path());
    }
    ASSERT_EQ(files.size(), 1u);
    std::istringstream lines(readFile(files.front()));
    std::string line;
    std::size_t candidates = 0;
    std::vector<std::string> accepted;
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line.rfind("# ", 0), 0u);
    while (std::getline(lines, line)) {
        const std::size_t fields = std::count(line.begin(), line.end(), '\t') + 1;
        if (line[0] == 'C') {
            ++candidates;
            EXPECT_EQ(fields, PAIR_EVIDENCE_COLUMNS + 3) << line;
        } else if (line[0] == 'A') {
            accepted.push_back(line.substr(0, line.rfind('\t')));
        }
    }
    EXPECT_GE(candidates, 1u);
    EXPECT_EQ(accepted, (std::vector<std::string>{"A\t2000\t2400", "A\t3000\t3800"}));
    std::filesystem::remove_all(folder);
}
