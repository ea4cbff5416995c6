// The call reference verification step: what it takes back, what it keeps,
// and how its threshold is read.
#include "testsupport/matchingfixture.h"

#include <gtest/gtest.h>

using namespace matchingfixture;

namespace {

// Runs small diffs on one pair of programs whose calls are swapped, so that call reference
// matching first pairs the wrong functions, and checks what verification does with those pairs.
// swappedCalls builds the pair, diff returns the resulting matches, and the last test keeps its
// CTestDiff alive to look at the links themselves. CALLS is in none of the step lists here, yet
// its matches follow from the name match of main.
const std::string NAME = "function: name hash matching";
const std::string CALLS = "function: call reference matching";
const std::string VERIFY = "function: call reference verification";
const std::string SIMILARITY = "function: similarity assignment";
const std::string BLOCKS = "basicBlock: prime matching (0 instructions minimum)";

// Returns only address pairs with the name of the step that made them; the CTestDiff and its
// graphs end with the call, so a test that needs the graphs builds its own.
CMatchList diff(const CTestProgram& primary, const CTestProgram& secondary,
                const CTestConfiguration& configuration) {
    CTestDiff result(primary, secondary, configuration);
    matchFunctions(result.m_Context);
    return result.functionMatches();
}

// main (paired by its name) calls a and b; the secondary build calls them in
// the other order and changed one block of each, so that no key pairs them
// and call reference matching pairs a with b' and b with a'.
void swappedCalls(CTestProgram& primary, CTestProgram& secondary) {
    primary.function(0x1000, "main").block({2, 3}).call(0x2000).call(0x3000);
    // The two callees share no prime (3, 5, 7 against 11, 13, 17, 19) and differ in shape, a chain
    // here and a fork below, so a crosswise pair is clearly dissimilar.
    primary.function(0x2000).block({3, 5, 3, 5}).block({5, 3, 3}).block({7}).edge(0, 1).edge(1, 2);
    primary.function(0x3000)
        .block({11, 13, 11})
        .block({13, 11})
        .block({17, 19})
        .edge(0, 1)
        .edge(0, 2);
    secondary.function(0x1000, "main").block({2, 3}).call(0x3000).call(0x2000);
    secondary.function(0x2000)
        .block({3, 5, 3, 5})
        .block({5, 3, 3})
        .block({23})
        .edge(0, 1)
        .edge(1, 2);
    secondary.function(0x3000)
        .block({11, 13, 11})
        .block({13, 11})
        .block({29, 19})
        .edge(0, 1)
        .edge(0, 2);
}

} // namespace

TEST(VerificationTest, DissimilarCallReferenceMatchesAreTakenBackAndPairedAnew) {
    CTestProgram primary;
    CTestProgram secondary;
    swappedCalls(primary, secondary);

    // Without verification the calls are paired by their positions.
    const CTestConfiguration unverified({NAME, SIMILARITY}, {BLOCKS});
    EXPECT_EQ(diff(primary, secondary, unverified),
              (CMatchList{
                  {{0x1000, 0x1000}, NAME}, {{0x2000, 0x3000}, CALLS}, {{0x3000, 0x2000}, CALLS}}));

    // VERIFY has to come before SIMILARITY: it frees 0x2000 and 0x3000 on both sides, and the
    // later step then pairs each with its own counterpart. Above, both were still taken when
    // SIMILARITY ran.
    const CTestConfiguration verified({NAME, VERIFY, SIMILARITY}, {BLOCKS});
    EXPECT_EQ(diff(primary, secondary, verified), (CMatchList{{{0x1000, 0x1000}, NAME},
                                                              {{0x2000, 0x2000}, SIMILARITY},
                                                              {{0x3000, 0x3000}, SIMILARITY}}));

    // The step only takes back; alone it leaves the functions free.
    const CTestConfiguration verifiedOnly({NAME, VERIFY}, {BLOCKS});
    EXPECT_EQ(diff(primary, secondary, verifiedOnly), (CMatchList{{{0x1000, 0x1000}, NAME}}));
}

TEST(VerificationTest, ThresholdDecidesWhichMatchesStay) {
    CTestProgram primary;
    CTestProgram secondary;
    swappedCalls(primary, secondary);
    // At threshold 0 no similarity is under it; at 1 every imperfect match is.
    const auto withThreshold = [](const std::string& threshold) {
        return "<Corvane><FunctionMatching><Step algorithm=\"" + NAME + "\"/><Step algorithm=\"" +
               VERIFY + "\" threshold=\"" + threshold +
               "\"/></FunctionMatching><BasicBlockMatching><Step algorithm=\"" + BLOCKS +
               "\"/></BasicBlockMatching></Corvane>";
    };
    // Three matches are main and the two crosswise pairs; at threshold 1 both pairs go and one
    // match is left.
    EXPECT_EQ(diff(primary, secondary, CTestConfiguration(withThreshold("0"))).size(), 3u);
    EXPECT_EQ(diff(primary, secondary, CTestConfiguration(withThreshold("1"))).size(), 1u);

    // The bounds 0 and 1 themselves are accepted above; text, an empty value and numbers outside
    // them are refused as the configuration is built, before a diff runs.
    for (const char* bad : {"high", "", "1.5", "-0.1"}) {
        EXPECT_THROW(CTestConfiguration(withThreshold(bad)), std::runtime_error) << bad;
    }
    // The loop above already requires "high" to throw, so this part checks just the wording.
    try {
        CTestConfiguration configuration(withThreshold("high"));
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), ("configuration: threshold \"high\" of step \"" + VERIFY +
                                    "\" is not a number")
                                       .c_str());
    }
}

TEST(VerificationTest, TakenBackMatchesLeaveNoLinks) {
    CTestProgram primary;
    CTestProgram secondary;
    swappedCalls(primary, secondary);
    // Entry point matching is added because prime matching finds no common block in a crosswise
    // pair, and the test needs a block match whose link can be cleared.
    const CTestConfiguration configuration({NAME}, {BLOCKS, "basicBlock: entry point matching"});
    CTestDiff result(primary, secondary, configuration);
    matchFunctions(result.m_Context);
    ASSERT_EQ(result.m_Matches.size(), 3u);
    CFlowGraph& a = result.m_Primary.function(0x2000);
    CFunctionMatch& wrong = *a.getFunctionMatch();
    ASSERT_FALSE(wrong.getBasicBlockMatches().empty());
    // The partner and the block address are taken from the match before remove, since the match is
    // gone from the results afterwards.
    CFlowGraph& partner = *wrong.getSecondary();
    const uint64_t block = wrong.getBasicBlockMatches().begin()->getPrimaryAddress();

    result.m_Context.m_Store.remove(wrong);

    EXPECT_EQ(result.m_Matches.size(), 2u);
    EXPECT_EQ(a.getFunctionMatch(), nullptr);
    EXPECT_EQ(partner.getFunctionMatch(), nullptr);
    EXPECT_EQ(a.getBasicBlockMatch(block), nullptr);
    // The saved address belongs to the primary, so on the secondary side every block is checked.
    for (CFlowGraph::Vertex vertex = 0; vertex < partner.getBasicBlockCount(); ++vertex) {
        EXPECT_EQ(partner.getBasicBlock(vertex).m_BasicBlockMatch, nullptr);
    }
    EXPECT_EQ(result.m_Context.m_Store.getRemovedCount(), 1u);
}
