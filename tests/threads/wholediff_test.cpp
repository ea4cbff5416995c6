// Whole diffs with the shipped configuration: a program against itself, and
// two versions of a program at several thread counts.
#include "syntheticprogram.h"
#include "testsupport/matchingfixture.h"
#include "testsupport/testutil.h"

#include <gtest/gtest.h>
#include <tuple>

using namespace matchingfixture;

namespace {

using CFiles = std::pair<CCallGraphFile, std::vector<CFlowGraphFileRecord>>;

CFiles files(const CSyntheticProgram& program) {
    return {renderCallGraph(program), renderFlowGraphs(program)};
}

std::string shippedConfiguration(bool withNames) {
    pugi::xml_document document;
    EXPECT_TRUE(document.load_string(
        readTextFile(std::string(VELMORA_SOURCE_DIR) + "/config/Corvane.xml").c_str()));
    if (!withNames) {
        pugi::xml_node steps = document.document_element().child("FunctionMatching");
        steps.remove_child(
            steps.find_child_by_attribute("Step", "algorithm", "function: name hash matching"));
    }
    std::ostringstream text;
    document.save(text);
    return text.str();
}

// What a function looks like to the steps that key single functions.
using CSignature =
    std::tuple<uint32_t, uint64_t, double, double, uint16_t, uint32_t, double, double, uint32_t>;

CSignature signature(const CFlowGraph& function) {
    const CCallGraph& callGraph = *function.getCallGraph();
    const uint64_t address = function.getEntryPointAddress();
    return {function.getByteHash(),
            function.getPrime(),
            function.getMdIndex(),
            function.getMdIndexInverted(),
            function.getLoopCount(),
            function.getStringReferences(),
            callGraph.getVertexMdIndex(address, EDirection::TOP_DOWN),
            callGraph.getVertexMdIndex(address, EDirection::BOTTOM_UP),
            function.getBasicBlockCount()};
}

// Everything a diff decided, by address.
std::string snapshot(const CFunctionMatches& matches) {
    std::ostringstream text;
    text.precision(17);
    for (const CFunctionMatch& match : matches) {
        text << match.getPrimary()->getEntryPointAddress() << ' '
             << match.getSecondary()->getEntryPointAddress() << ' ' << match.getAlgorithmName()
             << ' ' << match.getSimilarity() << ' ' << match.getConfidence() << '\n';
        for (const CBasicBlockMatch& blockMatch : match.getBasicBlockMatches()) {
            text << "  " << blockMatch.getPrimaryAddress() << ' '
                 << blockMatch.getSecondaryAddress() << ' ' << blockMatch.getAlgorithmName() << ' '
                 << blockMatch.getInstructionMatchCount() << '\n';
        }
    }
    return text.str();
}

} // namespace

TEST(WholeDiffTest, ProgramAgainstItselfMatchesEveryDistinctFunctionWithItsTwin) {
    // Without the name step, so that structure alone has to do it.
    const CTestConfiguration setup(shippedConfiguration(false));
    const CFiles program = files(generateProgram(300, 5));
    CTestDiff diff(program, program, setup);
    matchFunctions(diff.m_Context);

    std::map<CSignature, int> occurrences;
    for (const CFlowGraph* function : diff.m_Primary.m_Functions) {
        ++occurrences[signature(*function)];
    }
    int distinct = 0;
    for (const CFlowGraph* function : diff.m_Primary.m_Functions) {
        const CFunctionMatch* match = function->getFunctionMatch();
        if (occurrences[signature(*function)] == 1) {
            ++distinct;
            ASSERT_NE(match, nullptr) << function->getEntryPointAddress();
            EXPECT_EQ(match->getSecondary()->getEntryPointAddress(),
                      function->getEntryPointAddress());
        } else if (match != nullptr) {
            // Look-alikes may pair up crosswise, but only with a look-alike.
            EXPECT_EQ(signature(*match->getSecondary()), signature(*function));
        }
    }
    EXPECT_GT(distinct, 200);
    for (const CFunctionMatch& match : diff.m_Matches) {
        if (match.getPrimary()->getEntryPointAddress() ==
            match.getSecondary()->getEntryPointAddress()) {
            EXPECT_EQ(match.getBasicBlockMatches().size(),
                      match.getPrimary()->getBasicBlockCount());
        }
    }
}

// The steps that spread work over threads (the proximity MD indices, the
// similarity scores, block matching at the end of a step) give the same diff
// at any count. Without names, so that the similarity step has many
// candidates to score.
TEST(WholeDiffTest, TwoVersionsGiveTheSameResultAtAnyThreadCount) {
    const CTestConfiguration setup(shippedConfiguration(false));
    const CSyntheticProgram original = generateProgram(3000, 9);
    const CFiles primary = files(original);
    // Most functions changed, so that the later steps have work to divide.
    const CFiles secondary = files(mutateProgram(original, 3, 70));
    std::string first;
    // Generated functions are small: with the shipped bound none would have
    // its block matching deferred to the end of its step, so some runs defer
    // them all.
    const std::pair<unsigned, bool> runs[] = {
        {1, false}, {2, false}, {2, true}, {8, true}, {1, false}};
    for (const auto& [threads, deferAll] : runs) {
        CTestDiff diff(primary, secondary, setup);
        diff.m_Context.m_Threads = threads;
        if (deferAll) {
            diff.m_Context.m_Pending.m_MinBlocks = 0;
        }
        matchFunctions(diff.m_Context);
        const std::string result = snapshot(diff.m_Matches);
        if (first.empty()) {
            first = result;
            EXPECT_GT(diff.m_Matches.size(), 2000u);
        } else {
            EXPECT_EQ(result, first) << threads << " threads, all deferred: " << deferAll;
        }
    }
}
