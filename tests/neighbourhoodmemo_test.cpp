// The similarity rounds' memo keeps what it was given until a new match next
// to it may have changed it.
#include "neighbourhoodmemo.h"
#include "testsupport/matchingfixture.h"
#include "testsupport/modelfixtures.h"

#include <gtest/gtest.h>

using namespace matchingfixture;

namespace {

// main at 0x1000 calls 0x2000; 0x4000 calls 0x5000; 0x6000 stands alone;
// 0x7000 calls 0x3000 from its block, but the call graph lacks that call.
std::pair<CCallGraphFile, std::vector<CFlowGraphFileRecord>> program() {
    CCallGraphFile callGraph =
        makeCallGraphFile({0x1000, 0x2000, 0x3000, 0x4000, 0x5000, 0x6000, 0x7000},
                          {{0x1000, 0x2000}, {0x4000, 0x5000}});
    const auto caller = [](uint64_t address, uint64_t callee) {
        CFlowGraphFileRecord record = makeRecord(address, {{address, {2, 3}}});
        record.m_Blocks[0].m_Instructions[1].m_CallTarget = callee;
        return record;
    };
    std::vector<CFlowGraphFileRecord> records = {caller(0x1000, 0x2000), caller(0x7000, 0x3000)};
    for (const uint64_t address : {0x2000, 0x3000, 0x4000, 0x5000, 0x6000}) {
        records.push_back(makeRecord(address, {{address, {7, 11}}}));
    }
    return {callGraph, records};
}

const CTestConfiguration& configuration() {
    static const CTestConfiguration configuration({"function: similarity assignment"},
                                                  {"basicBlock: prime matching (0 instructions "
                                                   "minimum)"});
    return configuration;
}

// A memo over the matched main functions of two copies of program(), and
// how often it had to work each kind of answer out.
class CMemoTest : public ::testing::Test {
protected:
    CMemoTest() : m_Diff(program(), program(), configuration()) {
        m_Main = match(0x1000);
        ask();
    }

    CFunctionMatch* match(uint64_t address) {
        CFunctionMatch* match = m_Diff.m_Context.m_Store
                                    .add(m_Diff.m_Primary.function(address),
                                         m_Diff.m_Secondary.function(address), "test")
                                    .first;
        EXPECT_NE(match, nullptr) << address;
        return match;
    }

    // Matches the functions at `address` and tells the memo, as a round does.
    void matchAndForget(uint64_t address) {
        CFunctionMatch* made = match(address);
        m_Memo.forgetAround(std::span<CFunctionMatch* const>(&made, 1));
    }

    // Asks for every kind of answer; each is worked out only when not kept.
    void ask() {
        m_Memo.votes(*m_Main, [&] {
            ++m_Votes;
            return CCallVotes{};
        });
        m_Memo.freeNeighbours(*m_Main, true, true, [&] {
            ++m_FreeNeighbours;
            return CNeighbourhoodMemo::CFunctions{};
        });
        m_Memo.neighbourMatches(m_Diff.m_Primary.function(0x5000), false, [&] {
            ++m_NeighbourMatches;
            return CNeighbourhoodMemo::CMatches{m_Main};
        });
    }

    CTestDiff m_Diff;
    CNeighbourhoodMemo m_Memo;
    CFunctionMatch* m_Main = nullptr;
    int m_Votes = 0;
    int m_FreeNeighbours = 0;
    int m_NeighbourMatches = 0;
};

TEST_F(CMemoTest, KeepsItsAnswersWhileNoMatchIsMadeNextToThem) {
    ask();
    matchAndForget(0x6000);
    ask();
    EXPECT_EQ(m_Votes, 1);
    EXPECT_EQ(m_FreeNeighbours, 1);
    EXPECT_EQ(m_NeighbourMatches, 1);
    // The answer given is the one kept.
    EXPECT_EQ(m_Memo.neighbourMatches(m_Diff.m_Primary.function(0x5000), false,
                                      [] { return CNeighbourhoodMemo::CMatches{}; }),
              CNeighbourhoodMemo::CMatches{m_Main});
}

TEST_F(CMemoTest, ForgetsWhatAMatchedCalleeChanges) {
    matchAndForget(0x2000);
    ask();
    EXPECT_EQ(m_Votes, 2);
    EXPECT_EQ(m_FreeNeighbours, 2);
    EXPECT_EQ(m_NeighbourMatches, 1);
}

TEST_F(CMemoTest, ForgetsTheMatchesNextToAFunctionWhoseCallerIsMatched) {
    matchAndForget(0x4000);
    ask();
    EXPECT_EQ(m_NeighbourMatches, 2);
    EXPECT_EQ(m_Votes, 1);
    EXPECT_EQ(m_FreeNeighbours, 1);
}

TEST_F(CMemoTest, KeepsNoVotesOfACallerWhoseCallsTheCallGraphLacks) {
    // A new match of 0x3000 would change them, and no call graph edge leads
    // from it to its caller.
    CFunctionMatch* caller = match(0x7000);
    int computed = 0;
    const auto votes = [&] {
        ++computed;
        return CCallVotes{};
    };
    m_Memo.votes(*caller, votes);
    m_Memo.votes(*caller, votes);
    EXPECT_EQ(computed, 2);
    // Those of main, whose call is an edge, are kept meanwhile.
    ask();
    EXPECT_EQ(m_Votes, 1);
}

} // namespace
