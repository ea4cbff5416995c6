// The matches by call graph vertex: in the order of the match set, and
// trusted only while they hold every match of it.
#include "matchesbyvertex.h"
#include "testsupport/matchingfixture.h"

#include <algorithm>
#include <gtest/gtest.h>

using namespace matchingfixture;

namespace {

// Checks that the match indexes by vertex on both sides agree with the ordered match set while
// matches are added and removed. The diffs pair two programs of six functions with the same block,
// and matches are made by entry address through a small helper. Adding and removing both go
// through the diff's context, which holds the two indexes, so set and indexes are expected to
// change together. One match uses a function of a separate program, to show how covers() reports a
// set that an index cannot hold in full.
CTestProgram sixFunctions() {
    CTestProgram program;
    for (const uint64_t address : {0x1000, 0x2000, 0x3000, 0x4000, 0x5000, 0x6000}) {
        program.function(address).block({2, 3});
    }
    return program;
}

// Built on the first call and kept until the program ends, so the returned reference outlives
// every diff made from it.
const CTestConfiguration& configuration() {
    static const CTestConfiguration configuration(
        {"function: hash matching"}, {"basicBlock: prime matching (0 instructions minimum)"});
    return configuration;
}

// Only the match pointer is passed on, so a caller that depends on the match has to check the
// pointer.
CFunctionMatch* match(CTestDiff& diff, uint64_t primary, uint64_t secondary) {
    return addFunctionMatch(diff.m_Primary.function(primary), diff.m_Secondary.function(secondary),
                            "test", diff.m_Context)
        .first;
}

TEST(MatchesByVertexTest, VerticesInOrderGiveTheMatchesInTheSetsOrder) {
    CTestDiff diff(sixFunctions(), sixFunctions(), configuration());
    // Made out of address order, and crossing on the secondary side.
    match(diff, 0x5000, 0x1000);
    match(diff, 0x1000, 0x6000);
    // Removed again below, so one vertex on each side goes from matched back to free, and 0x1000,
    // 0x2000 and 0x5000 remain.
    CFunctionMatch* removed = match(diff, 0x3000, 0x3000);
    match(diff, 0x2000, 0x4000);
    removeFunctionMatch(*removed, diff.m_Context);
    const CMatchesByVertex& primary = diff.m_Context.m_MatchesByPrimaryVertex;
    const CMatchesByVertex& secondary = diff.m_Context.m_MatchesBySecondaryVertex;
    ASSERT_TRUE(primary.covers(diff.m_Matches));
    ASSERT_TRUE(secondary.covers(diff.m_Matches));
    std::vector<const CFunctionMatch*> byVertex;
    for (CCallGraph::Vertex vertex = 0; vertex < primary.size(); ++vertex) {
        EXPECT_EQ(primary.isMatched(vertex), primary.at(vertex) != nullptr) << vertex;
        if (primary.at(vertex) != nullptr) {
            byVertex.push_back(primary.at(vertex));
        }
    }
    std::vector<const CFunctionMatch*> inSet;
    for (const CFunctionMatch& stored : diff.m_Matches) {
        inSet.push_back(&stored);
        const CCallGraph::Vertex vertex = stored.getSecondary()->getCallGraphVertex();
        EXPECT_EQ(secondary.at(vertex), &stored);
        EXPECT_TRUE(secondary.isMatched(vertex));
    }
    EXPECT_EQ(byVertex, inSet);
    EXPECT_EQ(inSet.size(), 3u);
    // Where a match of each primary function would go: before the first
    // match of a later primary function.
    for (const uint64_t address : {0x1000, 0x2000, 0x3000, 0x4000, 0x5000, 0x6000}) {
        // A plain search gives the reference result: for 0x3000 it stops at the match of 0x5000,
        // for 0x5000 and 0x6000 it reaches end().
        const auto expected = std::find_if(
            diff.m_Matches.begin(), diff.m_Matches.end(),
            [&](const CFunctionMatch& stored) { return stored.getPrimaryAddress() > address; });
        EXPECT_TRUE(primary.successorOf(diff.m_Primary.function(address), diff.m_Matches) ==
                    expected)
            << std::hex << address;
    }
    // 0x3000 lost its only match above, so its secondary vertex must read as free.
    EXPECT_FALSE(secondary.isMatched(diff.m_Secondary.function(0x3000).getCallGraphVertex()));
}

TEST(MatchesByVertexTest, AMatchOfAFunctionOfAnotherGraphIsNotCovered) {
    CTestDiff diff(sixFunctions(), sixFunctions(), configuration());
    CFixtureProgram other(sixFunctions());
    match(diff, 0x1000, 0x1000);
    CFunctionMatch* foreign =
        addFunctionMatch(other.function(0x2000), diff.m_Secondary.function(0x2000), "test",
                         diff.m_Context)
            .first;
    ASSERT_NE(foreign, nullptr);
    EXPECT_FALSE(diff.m_Context.m_MatchesByPrimaryVertex.covers(diff.m_Matches));
    EXPECT_TRUE(diff.m_Context.m_MatchesBySecondaryVertex.covers(diff.m_Matches));
    // An index that does not cover the set is handed out as null, so it cannot be used by mistake
    // for a full one.
    EXPECT_EQ(diff.m_Context.completeMatchIndexes().m_Primary, nullptr);
    // With the foreign match out of the set, the primary index again holds all that is left.
    removeFunctionMatch(*foreign, diff.m_Context);
    EXPECT_TRUE(diff.m_Context.m_MatchesByPrimaryVertex.covers(diff.m_Matches));
}

} // namespace
