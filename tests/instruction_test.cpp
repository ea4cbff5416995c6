// Mnemonic table collisions and the instruction alignment's tie-breaks.
#include "deferredlog.h"
#include "instructionalignment.h"
#include "testsupport/modelfixtures.h"

#include <gtest/gtest.h>
#include <random>

// Checks two things that matching results depend on: how a mnemonic table treats two texts with
// one prime, and which instruction pairs an alignment picks when several are equally good. The
// table tests compare the warnings written as well as the contents, since a table filled
// separately may replace in-order registration just when both agree. The alignment tests use fixed
// cases for the choice among ties and random blocks, checked against a separate length
// computation, for optimality.
TEST(MnemonicTableTest, CollisionWarnsOnEveryDifferingTextAndKeepsTheFirst) {
    CLogCapture log;
    CMnemonicTable table;
    // Constructing an instruction registers its mnemonic in the table, so these temporaries are
    // needed for that effect alone.
    CInstruction(table, 0x10, "mov", 2);
    CInstruction(table, 0x11, "mov", 2);
    EXPECT_EQ(log.text(), "");

    CInstruction(table, 0x12, "push", 2);
    const std::string first = log.text();
    EXPECT_NE(first.find("\"warning: prime collision detected! mnemonics 'mov' and 'push'\"\n"),
              std::string::npos)
        << first;
    CInstruction(table, 0x13, "push", 2);
    // The repeated "push" must warn again at the same length, hence exactly twice the first text.
    EXPECT_EQ(log.text().size(), 2 * first.size());
    ASSERT_NE(table.findMnemonic(2), nullptr);
    EXPECT_EQ(*table.findMnemonic(2), "mov");
    EXPECT_EQ(table.findMnemonic(3), nullptr);
}

namespace {

using CRegistrations = std::vector<std::pair<uint32_t, std::string>>;

// Registers `registrations` in `table` and returns what they wrote, log lines
// without their time.
std::vector<std::string> registerAll(CMnemonicTable& table, const CRegistrations& registrations) {
    // The inner block ends the log scope before the entries are read, so just the warnings of
    // these registrations are collected.
    CDeferredLog log;
    {
        const CDeferredLogScope scope(log);
        for (const auto& [prime, mnemonic] : registrations) {
            table.registerMnemonic(prime, mnemonic);
        }
    }
    std::vector<std::string> written;
    for (const CDeferredLog::CEntry& entry : log.getEntries()) {
        // Cuts off what precedes the first quote, as times would make equal runs differ. When
        // there is no quote, find gives npos and the min turns it into the text's size, which
        // yields an empty string instead of an out_of_range exception.
        written.push_back(
            entry.m_Text.substr(std::min(entry.m_Text.find('"'), entry.m_Text.size())));
    }
    return written;
}

// m_Accepted serves as the expected answer of acceptsLater and also as whether separate and
// in-order registration write the same warnings.
struct CLaterTableCase {
    const char* m_What;
    CRegistrations m_Earlier;
    CRegistrations m_Later;
    bool m_Accepted;
};

} // namespace

// A table filled apart is accepted when its registrations wrote what they
// would have written after the earlier table's; merged, the two then hold
// what one table given every registration in order holds.
TEST(MnemonicTableTest, LaterTableAcceptedWhenItsWarningsWouldNotChange) {
    // In the third case the separate tables write nothing, but in order "push" meets "mov" on
    // prime 2 and warns, so the later table must be refused. In the last case both tables keep
    // "mov", yet the logs are still expected to differ: what is written also depends on collisions
    // already reported.
    const std::vector<CLaterTableCase> cases = {
        {"other primes", {{2, "mov"}}, {{3, "add"}}, true},
        {"a prime with the same text", {{2, "mov"}}, {{2, "mov"}, {3, "add"}}, true},
        {"a prime with another text", {{2, "mov"}}, {{3, "add"}, {2, "push"}}, false},
        {"a collision of the later table alone", {{2, "mov"}}, {{3, "add"}, {3, "sub"}}, true},
        {"a collision of the earlier table alone", {{2, "mov"}, {2, "push"}}, {{2, "mov"}}, true},
        {"a later collision of a prime both hold", {{2, "mov"}}, {{2, "mov"}, {2, "push"}}, true},
        {"a collision reported by both",
         {{2, "mov"}, {2, "pop"}},
         {{2, "mov"}, {2, "push"}},
         false},
    };
    for (const CLaterTableCase& c : cases) {
        SCOPED_TRACE(c.m_What);
        CMnemonicTable earlier;
        CMnemonicTable later;
        std::vector<std::string> apart = registerAll(earlier, c.m_Earlier);
        const std::vector<std::string> laterWritten = registerAll(later, c.m_Later);
        apart.insert(apart.end(), laterWritten.begin(), laterWritten.end());

        // The reference: a single table that receives the earlier registrations and then the later
        // ones.
        CMnemonicTable one;
        std::vector<std::string> inOrder = registerAll(one, c.m_Earlier);
        const std::vector<std::string> rest = registerAll(one, c.m_Later);
        inOrder.insert(inOrder.end(), rest.begin(), rest.end());

        EXPECT_EQ(earlier.acceptsLater(later), c.m_Accepted);
        EXPECT_EQ(apart == inOrder, c.m_Accepted) << ::testing::PrintToString(apart);
        // A refused table is not merged, so the checks below apply to accepted cases.
        if (!c.m_Accepted) {
            continue;
        }
        earlier.merge(later);
        EXPECT_EQ(earlier.size(), one.size());
        // 2 and 3 are the primes the cases use. The assertion on null comes first so that neither
        // pointer is dereferenced when the prime is absent.
        for (const uint32_t prime : {2u, 3u}) {
            const std::string* merged = earlier.findMnemonic(prime);
            const std::string* expected = one.findMnemonic(prime);
            ASSERT_EQ(merged == nullptr, expected == nullptr) << prime;
            if (merged != nullptr) {
                EXPECT_EQ(*merged, *expected) << prime;
            }
        }
        // The merged table knows which collisions were reported already.
        const CRegistrations next = {{2, "xor"}, {3, "xor"}};
        EXPECT_EQ(registerAll(earlier, next), registerAll(one, next));
    }
}

namespace {

// Gives the instructions consecutive addresses from 0x1000 and no mnemonic; the expected pairs
// below follow from the primes alone.
std::vector<CInstruction> instructions(const std::vector<uint32_t>& primes) {
    std::vector<CInstruction> result;
    for (std::size_t i = 0; i < primes.size(); ++i) {
        result.emplace_back(0x1000 + i, primes[i]);
    }
    return result;
}

// Expected pairs hold the index in the primary first and the index in the secondary second, in
// rising order.
struct CAlignmentCase {
    std::vector<uint32_t> m_Primary;
    std::vector<uint32_t> m_Secondary;
    std::vector<CAlignedPosition> m_Expected;
};

} // namespace

TEST(InstructionAlignmentTest, FollowsTheFixedTieBreaks) {
    // In the last case the outer 1 and 4 pair up, leaving {2, 3} against {3, 2}. That is the
    // second case again, so 3 is paired as (2, 1) and 2 stays alone. With {7} against {5, 7, 7},
    // the earlier 7 is taken.
    const std::vector<CAlignmentCase> cases = {
        {{2, 3, 5}, {2, 3, 5}, {{0, 0}, {1, 1}, {2, 2}}},
        // Prefix and suffix match nothing; the smallest best split is 0, so
        // the primary 2 stays alone and 3 pairs with the secondary's first.
        {{2, 3}, {3, 2}, {{1, 0}}},
        {{3, 2}, {2, 3}, {{1, 0}}},
        {{7}, {5, 7, 7}, {{0, 1}}},
        {{}, {1}, {}},
        {{1}, {}, {}},
        {{5, 5}, {5}, {{0, 0}}},
        // The suffix stops before the first unmatched position.
        {{1, 5}, {5}, {{1, 0}}},
        {{1, 9, 4}, {1, 8, 4}, {{0, 0}, {2, 2}}},
        {{1, 2, 3, 4}, {1, 3, 2, 4}, {{0, 0}, {2, 1}, {3, 3}}},
    };
    for (const CAlignmentCase& test : cases) {
        const auto a = instructions(test.m_Primary);
        const auto b = instructions(test.m_Secondary);
        // The case number comes from the element's address, which works because test is a
        // reference into the vector and not a copy.
        EXPECT_EQ(alignInstructionPositions(a, b), test.m_Expected)
            << "case " << (&test - cases.data());
    }
}

TEST(InstructionAlignmentTest, FindsALongestCommonSubsequenceOnRandomBlocks) {
    std::mt19937 random(7);
    // Just four distinct primes make repeats and ties frequent, and lengths from 0 include empty
    // blocks.
    std::uniform_int_distribution<uint32_t> prime(1, 4);
    std::uniform_int_distribution<std::size_t> length(0, 40);
    for (int round = 0; round < 300; ++round) {
        std::vector<uint32_t> pa(length(random)), pb(length(random));
        for (auto& p : pa) {
            p = prime(random);
        }
        for (auto& p : pb) {
            p = prime(random);
        }
        // Textbook table for the length only.
        std::vector<std::vector<std::size_t>> lcs(pa.size() + 1,
                                                  std::vector<std::size_t>(pb.size() + 1, 0));
        // Row 0 and column 0 stand for empty prefixes and stay 0, so entry [i][k] compares
        // elements i - 1 and k - 1. For {1, 2} against {2}, [1][1] is 0 and [2][1] is [1][0] + 1 =
        // 1.
        for (std::size_t i = 1; i <= pa.size(); ++i) {
            for (std::size_t k = 1; k <= pb.size(); ++k) {
                lcs[i][k] = pa[i - 1] == pb[k - 1] ? lcs[i - 1][k - 1] + 1
                                                   : std::max(lcs[i - 1][k], lcs[i][k - 1]);
            }
        }
        const auto a = instructions(pa);
        const auto b = instructions(pb);
        const auto pairs = alignInstructionPositions(a, b);
        // Several alignments can share the greatest length, so the pairs are not compared with a
        // fixed answer. Equal primes and strictly rising indices on both sides show that they form
        // a common subsequence, and the length shows that it is a longest one.
        ASSERT_EQ(pairs.size(), lcs[pa.size()][pb.size()]) << "round " << round;
        for (std::size_t i = 0; i < pairs.size(); ++i) {
            EXPECT_EQ(pa[pairs[i].first], pb[pairs[i].second]);
            if (i > 0) {
                EXPECT_LT(pairs[i - 1].first, pairs[i].first);
                EXPECT_LT(pairs[i - 1].second, pairs[i].second);
            }
        }
        // This variant returns pointers to the elements of a and b themselves, so both vectors
        // must outlive the result and must not reallocate.
        const auto references = alignInstructions(a, b);
        ASSERT_EQ(references.size(), pairs.size());
        for (std::size_t i = 0; i < pairs.size(); ++i) {
            EXPECT_EQ(references[i].first, &a[pairs[i].first]);
            EXPECT_EQ(references[i].second, &b[pairs[i].second]);
        }
    }
}
