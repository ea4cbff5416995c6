// The match store and its matches by call graph vertex: in the order of the
// match set, holding every match of it.
#include "internalerror.h"
#include "matchesbyvertex.h"
#include "testsupport/matchingfixture.h"

#include <algorithm>
#include <gtest/gtest.h>

using namespace matchingfixture;

namespace {

// Checks the match store as the single way to add and remove function matches, and the vertex
// indexes it keeps beside the ordered match set. The diffs pair two programs of six functions with
// the same block, so any function can be matched with any other by address. After a series of adds
// and removes, the indexes are compared with the set and with the match each function points at.
// Further tests offer the store a function of a foreign graph and release the indexes between two
// changes.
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

// Drops the inserted flag that the store returns with the match, so the tests pass pairs in which
// both functions are still free.
CFunctionMatch* match(CTestDiff& diff, uint64_t primary, uint64_t secondary) {
    return diff.m_Context.m_Store
        .add(diff.m_Primary.function(primary), diff.m_Secondary.function(secondary), "test")
        .first;
}

TEST(MatchesByVertexTest, VerticesInOrderGiveTheMatchesInTheSetsOrder) {
    CTestDiff diff(sixFunctions(), sixFunctions(), configuration());
    // Made out of address order, and crossing on the secondary side.
    match(diff, 0x5000, 0x1000);
    match(diff, 0x1000, 0x6000);
    CFunctionMatch* removed = match(diff, 0x3000, 0x3000);
    match(diff, 0x2000, 0x4000);
    // Leaves the matches of 0x1000, 0x2000 and 0x5000, with a free vertex between the last two on
    // the primary side.
    diff.m_Context.m_Store.remove(*removed);
    const CMatchesByVertex& primary = diff.m_Context.m_Store.byVertex(true);
    const CMatchesByVertex& secondary = diff.m_Context.m_Store.byVertex(false);
    std::vector<const CFunctionMatch*> byVertex;
    for (CCallGraph::Vertex vertex = 0; vertex < primary.size(); ++vertex) {
        // Asked of free vertices too, since isMatched() and at() must give the same answer for
        // both kinds.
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
    EXPECT_FALSE(secondary.isMatched(diff.m_Secondary.function(0x3000).getCallGraphVertex()));
}

TEST(MatchStoreTest, RefusesAFunctionOfAnotherGraph) {
    CTestDiff diff(sixFunctions(), sixFunctions(), configuration());
    CFixtureProgram other(sixFunctions());
    match(diff, 0x1000, 0x1000);
    // The foreign function has the same address as one of the diff's own, so the refusal must rest
    // on the graph it belongs to, not on its address.
    EXPECT_THROW(diff.m_Context.m_Store.add(other.function(0x2000),
                                            diff.m_Secondary.function(0x2000), "test"),
                 CInternalError);
    EXPECT_THROW(
        diff.m_Context.m_Store.add(diff.m_Primary.function(0x2000), other.function(0x2000), "test"),
        CInternalError);
    // Nothing of the refused matches is left behind.
    EXPECT_EQ(diff.m_Matches.size(), 1u);
    // Both functions must still be free after the exception: a match pointer left on either would
    // refer to a match that is not in the set.
    EXPECT_EQ(other.function(0x2000).getFunctionMatch(), nullptr);
    EXPECT_EQ(diff.m_Secondary.function(0x2000).getFunctionMatch(), nullptr);
    EXPECT_FALSE(diff.m_Context.m_Store.byVertex(false).isMatched(
        diff.m_Secondary.function(0x2000).getCallGraphVertex()));
}

TEST(MatchStoreTest, IndexesComeBackAfterARelease) {
    CTestDiff diff(sixFunctions(), sixFunctions(), configuration());
    CMatchStore& store = diff.m_Context.m_Store;
    match(diff, 0x2000, 0x5000);
    CFunctionMatch* taken = match(diff, 0x4000, 0x1000);
    // The two matches made so far are now known from the set alone, so the rebuilt indexes must
    // still find 0x2000 with 0x5000.
    store.releaseIndexes();
    // A change after the release builds the indexes from the set again.
    store.remove(*taken);
    match(diff, 0x6000, 0x3000);
    const CMatchesByVertex& primary = store.byVertex(true);
    const CMatchesByVertex& secondary = store.byVertex(false);
    for (const uint64_t address : {0x1000, 0x2000, 0x3000, 0x4000, 0x5000, 0x6000}) {
        const CFlowGraph& function = diff.m_Primary.function(address);
        // Covers free functions as well: there the index and the function must both give null, as
        // for 0x4000 after its removal.
        EXPECT_EQ(primary.at(function.getCallGraphVertex()), function.getFunctionMatch())
            << std::hex << address;
        const CFlowGraph& partner = diff.m_Secondary.function(address);
        EXPECT_EQ(secondary.at(partner.getCallGraphVertex()), partner.getFunctionMatch())
            << std::hex << address;
    }
    EXPECT_EQ(diff.m_Matches.size(), 2u);
    // Three adds gave serials 1 to 3. A removal does not take a serial back; it is counted
    // separately and drops the match from the step list, which leaves 2.
    EXPECT_EQ(store.getLatestSerial(), 3u);
    EXPECT_EQ(store.getRemovedCount(), 1u);
    EXPECT_EQ(store.getStepMatches().size(), 2u);
}

} // namespace
