// Match records: inserting function and basic block matches.
#include "testsupport/matchingfixture.h"

#include <gtest/gtest.h>

using namespace matchingfixture;

namespace {

// Three one-block functions per side, nothing configured that would match.
CTestProgram threeFunctions() {
    CTestProgram program;
    // Declared out of address order on purpose; the tests look functions up by entry address, not
    // by position.
    program.function(0x3000).block({2, 3});
    // The edge names blocks by their position in the chain, so it runs from (2, 3, 5) to (7, 11).
    program.function(0x1000).block({2, 3, 5}).block({7, 11}).edge(0, 1);
    program.function(0x2000).block({5});
    return program;
}

// The tests make their matches by hand. What counts here is the table of known names: the two
// listed can be stored with a match, while "function: prime signature matching" is outside it.
const CTestConfiguration& hashOnly() {
    static const CTestConfiguration setup({"function: hash matching"},
                                          {"basicBlock: self loop matching"});
    return setup;
}

} // namespace

// Serials follow the order of insertion and the set follows the primary address, so the two are
// made to differ: 0x3000, 0x1000, 0x2000 get serials 1, 2, 3, while the set lists 0x1000, 0x2000,
// 0x3000.
TEST(FunctionMatchTest, InsertionOrderSerialsAndLinks) {
    CTestDiff diff(threeFunctions(), threeFunctions(), hashOnly());
    CMatchingContext& context = diff.m_Context;
    const std::string name = "function: hash matching";
    const auto [second, inserted] = context.m_Store.add(diff.m_Primary.function(0x3000),
                                                        diff.m_Secondary.function(0x1000), name);
    ASSERT_TRUE(inserted);
    const auto [first, insertedFirst] = context.m_Store.add(
        diff.m_Primary.function(0x1000), diff.m_Secondary.function(0x3000), name);
    ASSERT_TRUE(insertedFirst);
    EXPECT_EQ(second->getSerial(), 1u);
    EXPECT_EQ(first->getSerial(), 2u);
    // Compares pointers: both matches share one stored copy of the name.
    EXPECT_EQ(first->getAlgorithm(), second->getAlgorithm());
    // Functions of both sides point back at their match, which is how a later add can tell that
    // one is taken.
    EXPECT_EQ(diff.m_Primary.function(0x1000).getFunctionMatch(), first);
    EXPECT_EQ(diff.m_Secondary.function(0x3000).getFunctionMatch(), first);
    // The step list keeps insertion order, unlike the set.
    EXPECT_EQ(context.m_Store.getStepMatches(), (std::vector<CFunctionMatch*>{second, first}));

    // Primary already matched, secondary free: nothing changes.
    const auto [none, again] = context.m_Store.add(diff.m_Primary.function(0x1000),
                                                   diff.m_Secondary.function(0x2000), name);
    EXPECT_FALSE(again);
    EXPECT_EQ(none, nullptr);
    // The refused add must leave the secondary function free, because the next add pairs it.
    EXPECT_EQ(diff.m_Secondary.function(0x2000).getFunctionMatch(), nullptr);

    // A name outside the table is stored as "", an empty name as none.
    const auto [unnamed, insertedUnnamed] =
        context.m_Store.add(diff.m_Primary.function(0x2000), diff.m_Secondary.function(0x2000), "");
    ASSERT_TRUE(insertedUnnamed);
    EXPECT_EQ(unnamed->getAlgorithm(), nullptr);
    EXPECT_EQ(unnamed->getSerial(), 3u);

    std::vector<uint64_t> order;
    for (const CFunctionMatch& match : diff.m_Matches) {
        order.push_back(match.getPrimary()->getEntryPointAddress());
    }
    EXPECT_EQ(order, (std::vector<uint64_t>{0x1000, 0x2000, 0x3000}));
    // Adding a match computes no scores; both stay zero until something sets them.
    EXPECT_EQ(first->getConfidence(), 0.0);
    EXPECT_EQ(first->getSimilarity(), 0.0);
}

TEST(FunctionMatchTest, UnknownNameIsStoredAsEmpty) {
    CTestDiff diff(threeFunctions(), threeFunctions(), hashOnly());
    const auto [match, inserted] = diff.m_Context.m_Store.add(diff.m_Primary.function(0x1000),
                                                              diff.m_Secondary.function(0x1000),
                                                              "function: prime signature matching");
    ASSERT_TRUE(inserted);
    // A null pointer would mean that no name was given, so an unknown name has to give a pointer
    // to an empty string instead.
    ASSERT_NE(match->getAlgorithm(), nullptr);
    EXPECT_EQ(*match->getAlgorithm(), "");
}

TEST(BasicBlockMatchTest, AlignmentOrderAndOneMatchPerBlock) {
    CTestProgram primary;
    // Blocks start 0x10 apart and instructions 1 apart, so the three blocks lie at 0x1000, 0x1010
    // and 0x1020, and the 11 of the middle one at 0x1011.
    primary.function(0x1000).block({2, 3, 5}).block({7, 11}).block({13}).edge(0, 1).edge(1, 2);
    CTestProgram secondary;
    // Differs from the primary in the middle block alone, which has an extra 11 in front.
    secondary.function(0x1000)
        .block({2, 3, 5})
        .block({11, 7, 11})
        .block({13})
        .edge(0, 1)
        .edge(1, 2);
    CTestDiff diff(primary, secondary, hashOnly());
    CFunctionMatch& match = *diff.m_Context.m_Store
                                 .add(diff.m_Primary.function(0x1000),
                                      diff.m_Secondary.function(0x1000), "function: hash matching")
                                 .first;
    // Block matches take a pointer to the configuration's own copy of the name, not text, so the
    // name is looked up first.
    const std::string* name =
        diff.m_Context.m_Configuration.internAlgorithmName("basicBlock: self loop matching");

    // Inserted out of order, listed by primary address.
    ASSERT_TRUE(match.addBasicBlockMatch(0x1010, 0x1010, name).second);
    const auto [identical, inserted] = match.addBasicBlockMatch(0x1000, 0x1000, name);
    ASSERT_TRUE(inserted);
    // Identical sequences pair every instruction with its twin.
    const CInstructionMatchRange identicalPairs = match.getInstructionMatches(*identical);
    ASSERT_EQ(identicalPairs.size(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        // A pair holds pointers to instructions; the address comes from the flow graph of the side
        // the instruction belongs to.
        EXPECT_EQ(match.getPrimary()->getInstructionAddress(*identicalPairs[i].first), 0x1000 + i);
        EXPECT_EQ(match.getSecondary()->getInstructionAddress(*identicalPairs[i].second),
                  0x1000 + i);
    }
    std::vector<uint64_t> order;
    for (const CBasicBlockMatch& blockMatch : match.getBasicBlockMatches()) {
        order.push_back(blockMatch.getPrimaryAddress());
    }
    // 0x1010 went in first but is listed second, which is why the next lines find the middle match
    // one step after begin().
    EXPECT_EQ(order, (std::vector<uint64_t>{0x1000, 0x1010}));
    // (7, 11) against (11, 7, 11): one longest common subsequence.
    const CBasicBlockMatch& middle = *std::next(match.getBasicBlockMatches().begin());
    // Stored as positions: 7 and 11 of the primary with the secondary's last two.
    std::vector<std::pair<uint64_t, uint64_t>> middlePairs;
    for (const auto& [left, right] : match.getInstructionMatches(middle)) {
        middlePairs.emplace_back(match.getPrimary()->getInstructionAddress(*left),
                                 match.getSecondary()->getInstructionAddress(*right));
    }
    // The secondary's first 11, at 0x1010, stays unpaired: matching it with the primary's 11 would
    // leave no partner for the 7 and give one pair instead of two.
    EXPECT_EQ(middlePairs,
              (std::vector<std::pair<uint64_t, uint64_t>>{{0x1010, 0x1011}, {0x1011, 0x1012}}));
    EXPECT_EQ(middle.getInstructionMatchCount(), 2u);
    // Compares addresses of records: the function's lookup by block address returns the very match
    // stored in the function match.
    EXPECT_EQ(diff.m_Primary.function(0x1000).getBasicBlockMatch(0x1010), &middle);

    // Either block already matched: nothing stored.
    EXPECT_FALSE(match.addBasicBlockMatch(0x1000, 0x1020, name).second);
    // The call before fails on its primary block, this one on its secondary block, so both sides
    // are shown to be checked.
    EXPECT_FALSE(match.addBasicBlockMatch(0x1020, 0x1010, name).second);
    // Without a name: no algorithm, no instruction pairs.
    const auto [bare, insertedBare] = match.addBasicBlockMatch(0x1020, 0x1020, nullptr);
    ASSERT_TRUE(insertedBare);
    EXPECT_EQ(bare->getAlgorithm(), nullptr);
    EXPECT_EQ(bare->getInstructionMatchCount(), 0u);
    // The matches of 0x1000, 0x1010 and 0x1020; the two refused calls added nothing.
    EXPECT_EQ(match.getBasicBlockMatches().size(), 3u);
}
