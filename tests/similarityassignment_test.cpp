// The similarity assignment step: what it pairs, what it leaves alone, and
// the evidence that tells look-alike functions apart.
#include "addresslocality.h"
#include "testsupport/matchingfixture.h"

#include <gtest/gtest.h>

using namespace matchingfixture;

namespace {

const std::string NAME = "function: name hash matching";
const std::string HASH = "function: hash matching";
const std::string SIMILARITY = "function: similarity assignment";
const std::string BLOCKS = "basicBlock: prime matching (0 instructions minimum)";

const CTestConfiguration& setup() {
    static const CTestConfiguration configuration({NAME, HASH, SIMILARITY}, {BLOCKS});
    return configuration;
}

// A function of its own kind: `seed` picks its instructions, so that
// functions of different seeds differ in every block (and their byte hash
// keys them apart).
CTestFunction& distinct(CTestProgram& program, uint64_t address, uint32_t seed) {
    static const uint32_t primes[] = {3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37, 41, 43, 47};
    const uint32_t a = primes[seed % 14];
    const uint32_t b = primes[(seed * 5 + 3) % 14];
    return program.function(address).block({a, b, a, b}).block({b, a, a}).edge(0, 1);
}

// A look-alike: every one has the same instructions.
CTestFunction& lookAlike(CTestProgram& program, uint64_t address) {
    return program.function(address).block({53, 59, 61}).block({71, 73}).edge(0, 1);
}

// An imported function: named, without code.
void import(CTestProgram& program, uint64_t address, const std::string& name) {
    CTestFunction& function = program.function(address, name);
    function.m_Library = true;
    function.m_WithoutFlowGraph = true;
}

// "main" (matched by its name), whose single block makes the calls listed.
// The secondary's main also calls an import, so that its block never has as
// many calls as the primary's and the calls are not simply followed in order.
CTestFunction& caller(CTestProgram& program, const std::vector<uint64_t>& calls, bool secondary) {
    CTestFunction& function = program.function(0x1000, "main").block({2, 3});
    for (const uint64_t target : calls) {
        function.call(target);
    }
    if (secondary) {
        function.call(0xf000);
        import(program, 0xf000, "puts");
    }
    return function;
}

// Runs the configured steps as a diff does.
CMatchList diff(const CTestProgram& primary, const CTestProgram& secondary,
                const CTestConfiguration& configuration = setup()) {
    CTestDiff result(primary, secondary, configuration);
    matchFunctions(result.m_Context);
    return result.functionMatches();
}

// Three identical functions between two unchanged ones, at other addresses
// on the secondary side.
void lookAlikesInARow(CTestProgram& primary, CTestProgram& secondary) {
    distinct(primary, 0x1000, 1);
    lookAlike(primary, 0x2000);
    lookAlike(primary, 0x3000);
    lookAlike(primary, 0x4000);
    distinct(primary, 0x5000, 2);
    distinct(secondary, 0x1000, 1);
    lookAlike(secondary, 0x2100);
    lookAlike(secondary, 0x2200);
    lookAlike(secondary, 0x2300);
    distinct(secondary, 0x5000, 2);
}

} // namespace

TEST(SimilarityAssignmentTest, ChangedFunctionIsPairedThroughItsMatchedCaller) {
    // The callee was rewritten: other instructions, a block more.
    CTestProgram primary;
    caller(primary, {0x2000}, false);
    primary.function(0x2000).block({3, 5, 7}).block({11}).edge(0, 1);
    CTestProgram secondary;
    caller(secondary, {0x2400}, true);
    secondary.function(0x2400).block({3, 5, 13}).block({11, 17}).block({19}).edge(0, 1).edge(1, 2);

    EXPECT_EQ(diff(primary, secondary).at({0x2000, 0x2400}), SIMILARITY);
}

TEST(SimilarityAssignmentTest, FunctionOnOneSideOnlyLeavesItsLookAlikesUnmatched) {
    // main calls two look-alikes on the primary side and one on the
    // secondary: which of the two it is cannot be told.
    CTestProgram primary;
    caller(primary, {0x2000, 0x3000}, false);
    lookAlike(primary, 0x2000);
    lookAlike(primary, 0x3000);
    CTestProgram secondary;
    caller(secondary, {0x2000, 0xf100}, true);
    import(secondary, 0xf100, "free");
    lookAlike(secondary, 0x2000);

    EXPECT_EQ(diff(primary, secondary), (CMatchList{{{0x1000, 0x1000}, NAME}}));
}

TEST(SimilarityAssignmentTest, LookAlikesBetweenMatchesArePairedByRank) {
    CTestProgram primary;
    CTestProgram secondary;
    lookAlikesInARow(primary, secondary);

    EXPECT_EQ(diff(primary, secondary), (CMatchList{{{0x1000, 0x1000}, HASH},
                                                    {{0x2000, 0x2100}, SIMILARITY},
                                                    {{0x3000, 0x2200}, SIMILARITY},
                                                    {{0x4000, 0x2300}, SIMILARITY},
                                                    {{0x5000, 0x5000}, HASH}}));
    // Without the step in the configuration, they stay free.
    const CTestConfiguration keysOnly({NAME, HASH}, {BLOCKS});
    EXPECT_EQ(diff(primary, secondary, keysOnly),
              (CMatchList{{{0x1000, 0x1000}, HASH}, {{0x5000, 0x5000}, HASH}}));
}

TEST(SimilarityAssignmentTest, CallOrderTellsLookAlikeCalleesApart) {
    // main calls a, x, b, y on both sides (a and b unchanged, x and y
    // look-alikes); on the secondary side x and y lie in the other address
    // order, with an extra free function among them, so that the layout
    // does not tell. The calls between a and b, and after b, pair them.
    CTestProgram primary;
    caller(primary, {0x2000, 0x3000, 0x4000, 0x5000}, false);
    distinct(primary, 0x2000, 2);
    lookAlike(primary, 0x3000);
    distinct(primary, 0x4000, 3);
    lookAlike(primary, 0x5000);
    CTestProgram secondary;
    caller(secondary, {0x2000, 0x3200, 0x4000, 0x3100}, true);
    distinct(secondary, 0x2000, 2);
    lookAlike(secondary, 0x3100);
    lookAlike(secondary, 0x3200);
    secondary.function(0x3300).block({97, 89}).block({83}).edge(0, 1);
    distinct(secondary, 0x4000, 3);

    const CMatchList matches = diff(primary, secondary);
    EXPECT_EQ(matches.at({0x3000, 0x3200}), SIMILARITY);
    EXPECT_EQ(matches.at({0x5000, 0x3100}), SIMILARITY);
}

TEST(SimilarityAssignmentTest, GapAlignmentIsNotShiftedByAnInsertedFunction) {
    // Between two matched functions, the secondary build has one function
    // more, second in its gap: ranks no longer agree, the alignment still
    // pairs every function with its own.
    CTestProgram primary;
    CTestProgram secondary;
    distinct(primary, 0x1000, 1);
    distinct(secondary, 0x1000, 1);
    for (const uint64_t address : {0x2000, 0x3000, 0x4000}) {
        lookAlike(primary, address);
        lookAlike(secondary, address);
    }
    lookAlike(secondary, 0x2800);
    distinct(primary, 0x9000, 2);
    distinct(secondary, 0x9000, 2);
    CTestDiff result(primary, secondary, setup());
    for (const uint64_t anchor : {0x1000, 0x9000}) {
        result.m_Context.m_Store.add(result.m_Primary.function(anchor),
                                     result.m_Secondary.function(anchor), HASH);
    }
    const CAddressLocality locality(result.m_Context);
    // Own partners are a little more alike than the others; 0x2800 is like
    // all of them.
    const auto similarity = [](const CFlowGraph& left, const CFlowGraph& right) {
        return left.getEntryPointAddress() == right.getEntryPointAddress() ? 0.9 : 0.85;
    };
    const auto addresses = [](const std::vector<std::pair<CFlowGraph*, CFlowGraph*>>& pairs) {
        std::vector<std::pair<uint64_t, uint64_t>> result;
        for (const auto& [left, right] : pairs) {
            result.emplace_back(left->getEntryPointAddress(), right->getEntryPointAddress());
        }
        return result;
    };
    using CAddressPairs = std::vector<std::pair<uint64_t, uint64_t>>;
    EXPECT_EQ(addresses(locality.alignGaps(64, 0.8, similarity)),
              (CAddressPairs{{0x2000, 0x2000}, {0x3000, 0x3000}, {0x4000, 0x4000}}));
    // Pairs not more alike than the bias are never aligned; gaps of more
    // pairs than the limit are left alone.
    EXPECT_TRUE(locality.alignGaps(64, 0.9, similarity).empty());
    EXPECT_TRUE(locality.alignGaps(11, 0.8, similarity).empty());
}
