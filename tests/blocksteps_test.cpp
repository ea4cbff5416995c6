// Basic block steps, the block driver, its marks and propagation.
#include "basicblockmatching.h"
#include "testsupport/matchingfixture.h"

#include <gtest/gtest.h>

using namespace matchingfixture;

namespace {

// These strings serve twice: they select the steps in a configuration, and they are compared with
// the algorithm name a block match reports. They must therefore agree with the step names letter
// for letter.
const std::string MD_TOP_DOWN = "basicBlock: MD index matching (top down)";
const std::string COUNT = "basicBlock: instruction count matching";
const std::string JUMPS = "basicBlock: jump sequence matching";
const std::string HASH4 = "basicBlock: hash matching (4 instructions minimum)";
const std::string PRIME4 = "basicBlock: prime matching (4 instructions minimum)";
const std::string PRIME0 = "basicBlock: prime matching (0 instructions minimum)";
const std::string ENTRY = "basicBlock: entry point matching";
const std::string EXIT = "basicBlock: exit point matching";
const std::string CALLS = "basicBlock: call reference matching";
const std::string SELF_LOOPS = "basicBlock: self loop matching";
const std::string LOOP_ENTRY = "basicBlock: loop entry matching";
const std::string STRINGS = "basicBlock: string references matching";
const std::string EDGE_PRIMES = "basicBlock: edges prime product";
const std::string BACK_EDGES = "basicBlock: edges Lengauer Tarjan dominated";
// This name appears in expected results but in no step list: matchBasicBlocks propagates on its
// own, between neighbours of matched blocks.
const std::string PROPAGATION = "basicBlock: propagation (size==1)";

using CBlockMatchList = std::map<std::pair<uint64_t, uint64_t>, std::string>;

// The map is keyed by the address pair, so comparisons do not depend on the order in which matches
// were made.
CBlockMatchList blockMatches(const CFunctionMatch& match) {
    CBlockMatchList result;
    for (const CBasicBlockMatch& blockMatch : match.getBasicBlockMatches()) {
        result[{blockMatch.getPrimaryAddress(), blockMatch.getSecondaryAddress()}] =
            blockMatch.getAlgorithmName();
    }
    return result;
}

// Every test function sits at 0x1000; blocks at 0x1000, 0x1010, …
uint64_t block(int index) {
    return 0x1000 + 0x10 * index;
}

// Matched blocks are left out, so a second run of a step sees just what the first one left over.
// The addresses follow the vertex order.
CBlockAddresses allBlocks(const CFlowGraph& graph) {
    CBlockAddresses blocks;
    for (CFlowGraph::Vertex vertex = 0; vertex < graph.getBasicBlockCount(); ++vertex) {
        if (graph.getBasicBlock(vertex).m_BasicBlockMatch == nullptr) {
            blocks.push_back(graph.getAddress(vertex));
        }
    }
    return blocks;
}

// A diff of one function pair, matched without a name, with the given block
// step list configured.
class CBlockDiff {
public:
    // The function pair is put into the store by hand, and the function step is named in the
    // configuration without being run here. Both programs must have a function at 0x1000. m_Match
    // refers to the stored match, so it is usable only as long as m_Diff lives.
    CBlockDiff(const CTestProgram& primary, const CTestProgram& secondary,
               const std::vector<std::string>& steps)
        : m_Setup({"function: hash matching"}, steps), m_Diff(primary, secondary, m_Setup),
          m_Match(
              *m_Diff.m_Context.m_Store
                   .add(m_Diff.m_Primary.function(0x1000), m_Diff.m_Secondary.function(0x1000), "")
                   .first) {}

    // Runs configured step `first` once over all unmatched blocks, with the
    // configured list from there on as the remaining list.
    bool runStep(std::size_t first = 0) {
        // The range passed on begins with the running step itself, followed by the steps it may
        // hand ambiguous blocks to. first must be smaller than the number of configured steps, as
        // front() needs an element.
        const CFlowGraphStepRange steps =
            CFlowGraphStepRange(m_Setup.configuration().getBasicBlockSteps()).subspan(first);
        return steps.front()->findMatches({primary(), secondary(), allBlocks(primary()),
                                           allBlocks(secondary()), m_Match, m_Diff.m_Context,
                                           m_Diff.m_Context.m_Scratch, steps});
    }
    CFlowGraph& primary() { return *m_Match.getPrimary(); }
    CFlowGraph& secondary() { return *m_Match.getSecondary(); }

    // Members are initialised in the order of declaration: m_Diff reads m_Setup, and m_Match is
    // taken from the store inside m_Diff. Reordering these fields would use members before they
    // exist.
    CTestConfiguration m_Setup;
    CTestDiff m_Diff;
    CFunctionMatch& m_Match;
};

CTestProgram single(const std::function<void(CTestFunction&)>& describe) {
    CTestProgram program;
    describe(program.function(0x1000));
    return program;
}

} // namespace

TEST(BlockDriverTest, PropagationFollowsChainsOfSingleNeighbours) {
    // Each number in a block is one instruction, and edges name blocks by their position, starting
    // at 0.
    const CTestProgram primary = single([](CTestFunction& f) {
        f.block({2}).block({3}).block({5}).block({7}).block({11}).block({13});
        f.edge(0, 1).edge(1, 2).edge(2, 3).edge(3, 4).edge(3, 5);
    });
    const CTestProgram secondary = single([](CTestFunction& f) {
        f.block({2}).block({3}).block({5}).block({7}).block({11});
        f.edge(0, 1).edge(1, 2).edge(2, 3).edge(3, 4);
    });
    // The entry step matches block 0 alone. Blocks 1 to 3 then follow as the sole unmatched
    // successor on both sides. At block 3 the primary offers 4 and 5, so the chain stops there,
    // although block 4 has the same content in both functions.
    CBlockDiff pair(primary, secondary, {ENTRY});
    matchBasicBlocks(pair.m_Match, pair.m_Diff.m_Context, pair.m_Diff.m_Context.m_Scratch);
    // Block 3 has two unmatched successors on one side and one on the other.
    EXPECT_EQ(blockMatches(pair.m_Match), (CBlockMatchList{{{block(0), block(0)}, ENTRY},
                                                           {{block(1), block(1)}, PROPAGATION},
                                                           {{block(2), block(2)}, PROPAGATION},
                                                           {{block(3), block(3)}, PROPAGATION}}));
}

TEST(BlockDriverTest, AmbiguousBlocksAreMarkedAndHandedOn) {
    // 0 → 1 and 0 → 2: the two leaves share their MD index and their prime
    // but not their instruction count.
    const CTestProgram program = single([](CTestFunction& f) {
        f.block({2, 3, 5}).block({7}).block({7, 7}).edge(0, 1).edge(0, 2);
        // The second leaf keeps its two instructions but takes the prime of the first, so a prime
        // step cannot tell them apart while the instruction counts 1 and 2 still can.
        f.m_Blocks[2].m_Prime = 7;
    });
    {
        CBlockDiff pair(program, program, {MD_TOP_DOWN, COUNT});
        matchBasicBlocks(pair.m_Match, pair.m_Diff.m_Context, pair.m_Diff.m_Context.m_Scratch);
        EXPECT_EQ(blockMatches(pair.m_Match), (CBlockMatchList{{{block(0), block(0)}, MD_TOP_DOWN},
                                                               {{block(1), block(1)}, COUNT},
                                                               {{block(2), block(2)}, COUNT}}));
        CBlockMatchingScratch& scratch = pair.m_Diff.m_Context.m_Scratch;
        // The bit fits the number of steps that follow the marking one: the first of two steps
        // sets 0x2, and the single step further down sets 0x1. The marks are still there after
        // COUNT has matched the blocks. They are read by vertex number, whereas getFlags takes an
        // address.
        EXPECT_EQ(scratch.getBlockMarks(pair.primary(), 1), 0x2u);
        EXPECT_EQ(scratch.getBlockMarks(pair.secondary(), 2), 0x2u);
        EXPECT_EQ(scratch.getBlockMarks(pair.primary(), 0), 0u);
        // The marks live apart from the loop-entry flag word.
        EXPECT_EQ(pair.primary().getFlags(block(1)), 0u);
    }
    {
        // The leaves share their prime: the last step marks them with bit 0.
        CBlockDiff pair(program, program, {PRIME0});
        matchBasicBlocks(pair.m_Match, pair.m_Diff.m_Context, pair.m_Diff.m_Context.m_Scratch);
        // Only the root is matched. Propagation does not help the leaves either, since both sides
        // have two unmatched successors.
        EXPECT_EQ(blockMatches(pair.m_Match).size(), 1u);
        EXPECT_EQ(pair.m_Diff.m_Context.m_Scratch.getBlockMarks(pair.primary(), 1), 0x1u);
        EXPECT_EQ(pair.m_Diff.m_Context.m_Scratch.getBlockMarks(pair.secondary(), 2), 0x1u);
    }
}

TEST(BlockStepTest, MaskedStepsTakeOnlyBlocksCarryingTheMask) {
    const CTestProgram program = single([](CTestFunction& f) {
        f.block({2, 3, 5}).block({7}).block({7, 7}).edge(0, 1).edge(0, 2);
    });
    for (const std::string& step : {COUNT, JUMPS}) {
        // Mask 0x2: a top-down MD index step one place before.
        CBlockDiff pair(program, program, {MD_TOP_DOWN, step});
        // No block carries a mark yet, so the step finds nothing, although the instruction counts
        // 3, 1 and 2 are all different.
        EXPECT_FALSE(pair.runStep(1)) << step;
        CBlockMatchingScratch& scratch = pair.m_Diff.m_Context.m_Scratch;
        for (CFlowGraph* graph : {&pair.primary(), &pair.secondary()}) {
            scratch.addBlockMark(*graph, 1, 0x2);
            // The extra bit in 0x3 shows that the mask is tested as a bit and not for equality.
            // Block 0 stays unmarked and must remain unmatched below.
            scratch.addBlockMark(*graph, 2, 0x3);
        }
        EXPECT_TRUE(pair.runStep(1)) << step;
        EXPECT_EQ(blockMatches(pair.m_Match),
                  (CBlockMatchList{{{block(1), block(1)}, step}, {{block(2), block(2)}, step}}));
    }
}

TEST(BlockStepTest, KeysAndConditions) {
    // Each case: the primary and secondary function, the step list and the
    // block matches one run of the first step makes.
    const struct {
        const char* m_Case;
        std::function<void(CTestFunction&)> m_Primary;
        std::function<void(CTestFunction&)> m_Secondary;
        // Only the first step is started, but it receives the whole list. With ENTRY and PRIME0,
        // two entries a side are too many for ENTRY, and PRIME0 then pairs them crosswise: block 0
        // holds 2 in the primary, block 1 in the secondary.
        std::vector<std::string> m_Steps;
        // This is the complete result, so an additional match fails the case just as a missing one
        // does.
        CBlockMatchList m_Expected;
    } cases[] = {
        {"3 instructions: no hash with minimum 4",
         [](CTestFunction& f) {
             // The content is equal on both sides, so the minimum is the sole reason for the empty
             // result. The PRIME0 case below uses the same blocks and matches them.
             f.block({2, 3, 5});
         },
         [](CTestFunction& f) {
             f.block({2, 3, 5});
         },
         {HASH4},
         {}},
        {"3 instructions: no prime with minimum 4",
         [](CTestFunction& f) {
             f.block({2, 3, 5});
         },
         [](CTestFunction& f) {
             f.block({2, 3, 5});
         },
         {PRIME4},
         {}},
        {"3 instructions: prime with minimum 0",
         [](CTestFunction& f) {
             f.block({2, 3, 5});
         },
         [](CTestFunction& f) {
             f.block({2, 3, 5});
         },
         {PRIME0},
         {{{block(0), block(0)}, PRIME0}}},
        {"4 instructions: hash",
         [](CTestFunction& f) {
             // Four instructions just reach the minimum, which is therefore inclusive. The
             // successors have one instruction each and differ, so they stay unmatched.
             f.block({2, 3, 5, 7}).block({2}).edge(0, 1);
         },
         [](CTestFunction& f) {
             f.block({2, 3, 5, 7}).block({3}).edge(0, 1);
         },
         {HASH4},
         {{{block(0), block(0)}, HASH4}}},
        {"one entry a side",
         [](CTestFunction& f) { f.block({2}).block({3}).edge(0, 1); },
         [](CTestFunction& f) { f.block({5}).block({7}).edge(0, 1); },
         {ENTRY},
         {{{block(0), block(0)}, ENTRY}}},
        {"two entries on one side go to the next step",
         [](CTestFunction& f) { f.block({2}).block({3}).block({5}).edge(0, 2).edge(1, 2); },
         [](CTestFunction& f) { f.block({3}).block({2}).block({7}).edge(0, 2).edge(1, 2); },
         {ENTRY, PRIME0},
         {{{block(0), block(1)}, PRIME0}, {{block(1), block(0)}, PRIME0}}},
        {"one exit a side",
         [](CTestFunction& f) { f.block({2}).block({3}).edge(0, 1); },
         [](CTestFunction& f) { f.block({5}).block({7}).edge(0, 1); },
         {EXIT},
         {{{block(1), block(1)}, EXIT}}},
        {"self loops",
         [](CTestFunction& f) { f.block({2}).block({3}).edge(0, 1).edge(1, 1); },
         [](CTestFunction& f) { f.block({5}).block({7}).edge(0, 1).edge(1, 1); },
         {SELF_LOOPS},
         {{{block(1), block(1)}, SELF_LOOPS}}},
        {"loop entries by rank",
         [](CTestFunction& f) {
             f.block({2}).block({3}).block({5}).block({7});
             // The edges 1 → 0 and 3 → 2 close two loops, headed by blocks 0 and 2. With two loop
             // entries on each side the first is paired with the first and the second with the
             // second.
             f.edge(0, 1).edge(1, 0).edge(1, 2).edge(2, 3).edge(3, 2);
         },
         [](CTestFunction& f) {
             f.block({2}).block({3}).block({5}).block({7});
             f.edge(0, 1).edge(1, 0).edge(1, 2).edge(2, 3).edge(3, 2);
         },
         {LOOP_ENTRY},
         {{{block(0), block(0)}, LOOP_ENTRY}, {{block(2), block(2)}, LOOP_ENTRY}}},
        {"string references above 1",
         [](CTestFunction& f) {
             f.block({2}).block({3}).block({5}).edge(0, 1).edge(0, 2);
             // Only block 1 gets a string reference value above 1. Blocks 0 and 2 keep their
             // default value and give no key.
             f.m_Blocks[1].m_Instructions[0].m_StringReference = 4;
         },
         [](CTestFunction& f) {
             f.block({2}).block({3}).block({5}).edge(0, 1).edge(0, 2);
             f.m_Blocks[1].m_Instructions[0].m_StringReference = 4;
         },
         {STRINGS},
         {{{block(1), block(1)}, STRINGS}}},
        {"edge key is a sum of primes: 5 + 7 + 1 = 6 + 6 + 1",
         [](CTestFunction& f) {
             f.block({2}).block({3}).edge(0, 1);
             f.m_Blocks[0].m_Prime = 5;
             f.m_Blocks[1].m_Prime = 7;
         },
         [](CTestFunction& f) {
             f.block({2}).block({3}).edge(0, 1);
             // Neither block keeps its prime, 5 against 6 and 7 against 6, so the match can come
             // only from the edge. A product would tell the functions apart, with 35 against 36.
             f.m_Blocks[0].m_Prime = 6;
             f.m_Blocks[1].m_Prime = 6;
         },
         {EDGE_PRIMES},
         {{{block(0), block(0)}, EDGE_PRIMES}}},
        {"back edges",
         [](CTestFunction& f) {
             // Block 1 dominates block 2, as every path from the entry to 2 runs through 1. That
             // makes 2 → 1 the only back edge, and the step matches its source, block 2.
             f.block({2}).block({3}).block({5}).edge(0, 1).edge(1, 2).edge(2, 1);
         },
         [](CTestFunction& f) {
             f.block({2}).block({3}).block({5}).edge(0, 1).edge(1, 2).edge(2, 1);
         },
         {BACK_EDGES},
         {{{block(2), block(2)}, BACK_EDGES}}},
    };
    for (const auto& testCase : cases) {
        CBlockDiff pair(single(testCase.m_Primary), single(testCase.m_Secondary), testCase.m_Steps);
        pair.runStep();
        EXPECT_EQ(blockMatches(pair.m_Match), testCase.m_Expected) << testCase.m_Case;
    }
}

TEST(BlockStepTest, EdgeMatcherTriesTargetsOnlyWhenSourcesGiveNothing) {
    // Keys: 0 → 2 is 2 + 5 + 1 = 8, 0 → 1 is 2 + 100 + 1 = 103.
    const CTestProgram program = single([](CTestFunction& f) {
        f.block({2}).block({3}).block({5}).edge(0, 1).edge(0, 2);
        // With 100 the edge to block 1 gets a key far above the 8 of 0 → 2, although it is the
        // first edge added. Its own prime 3 would give 2 + 3 + 1 = 6.
        f.m_Blocks[1].m_Prime = 100;
    });
    CBlockDiff pair(program, program, {EDGE_PRIMES});
    // Key 8 matches the sources; key 103 then finds its sources matched and
    // matches its targets. The targets of key 8 wait for another visit.
    pair.runStep();
    EXPECT_EQ(blockMatches(pair.m_Match), (CBlockMatchList{{{block(0), block(0)}, EDGE_PRIMES},
                                                           {{block(1), block(1)}, EDGE_PRIMES}}));
    // runStep collects the unmatched blocks again and finds only block 2 on both sides. The
    // sources of key 8 are already matched, so this time its targets are paired.
    pair.runStep();
    EXPECT_EQ(blockMatches(pair.m_Match), (CBlockMatchList{{{block(0), block(0)}, EDGE_PRIMES},
                                                           {{block(1), block(1)}, EDGE_PRIMES},
                                                           {{block(2), block(2)}, EDGE_PRIMES}}));
}

TEST(BlockStepTest, CallReferenceKeyNeedsEveryCalleeMatched) {
    CTestProgram program;
    // Calls belong to the block added last: block 0 calls both functions, block 1 only 0x2000, and
    // block 2 none. Blocks 0 and 1 start from the same instruction, so their calls have to tell
    // them apart.
    program.function(0x1000)
        .block({2})
        .call(0x2000)
        .call(0x3000)
        .block({2})
        .call(0x2000)
        .block({5})
        .edge(0, 1)
        .edge(1, 2);
    program.function(0x2000).block({7}).block({11}).edge(0, 1);
    program.function(0x3000).block({13}).block({17}).edge(0, 1);
    CBlockDiff pair(program, program, {CALLS});
    // Only the callee at 0x2000 becomes a matched pair. Block 0 also calls the unmatched 0x3000
    // and so has no key, which leaves block 1 as the one match. m_Match must stay valid while the
    // store grows here.
    pair.m_Diff.m_Context.m_Store.add(pair.m_Diff.m_Primary.function(0x2000),
                                      pair.m_Diff.m_Secondary.function(0x2000), "");
    pair.runStep();
    EXPECT_EQ(blockMatches(pair.m_Match), (CBlockMatchList{{{block(1), block(1)}, CALLS}}));
}

TEST(BlockSimilarityTest, ChangedBlocksArePairedByContentAndPosition) {
    const std::string SIMILARITY = "basicBlock: similarity assignment";
    // The entry block is unchanged; each of its two successors lost or
    // changed one instruction, so no key pairs them.
    CTestProgram primary;
    // The first successors share 5 and 7 of three instructions, the second ones share 13 of two.
    // Pairing them crosswise would leave nothing in common, so position and content point to the
    // same partners.
    primary.function(0x1000).block({2, 3}).block({5, 7, 11}).block({13, 17}).edge(0, 1).edge(0, 2);
    CTestProgram secondary;
    secondary.function(0x1000)
        .block({2, 3})
        .block({5, 7, 19})
        .block({13, 23})
        .edge(0, 1)
        .edge(0, 2);
    {
        // This run without the similarity step is the baseline: two unmatched successors on both
        // sides also stop propagation, so the entry pair stays alone.
        CBlockDiff pair(primary, secondary, {ENTRY});
        matchBasicBlocks(pair.m_Match, pair.m_Diff.m_Context, pair.m_Diff.m_Context.m_Scratch);
        EXPECT_EQ(blockMatches(pair.m_Match), (CBlockMatchList{{{block(0), block(0)}, ENTRY}}));
    }
    // The entry step comes first, so the successors already have a matched predecessor when the
    // similarity step looks at them.
    CBlockDiff pair(primary, secondary, {ENTRY, SIMILARITY});
    matchBasicBlocks(pair.m_Match, pair.m_Diff.m_Context, pair.m_Diff.m_Context.m_Scratch);
    EXPECT_EQ(blockMatches(pair.m_Match), (CBlockMatchList{{{block(0), block(0)}, ENTRY},
                                                           {{block(1), block(1)}, SIMILARITY},
                                                           {{block(2), block(2)}, SIMILARITY}}));
}

TEST(BlockSimilarityTest, TiesAndStrangersStayUnmatched) {
    const std::string SIMILARITY = "basicBlock: similarity assignment";
    struct Case {
        const char* m_What;
        CTestProgram m_Primary;
        CTestProgram m_Secondary;
    };
    std::vector<Case> cases(2);
    // Two successors alike in content and place: no clear best.
    cases[0].m_What = "tie";
    // Each leaf shares just the 5 with both leaves of the other side, so all four pairings are
    // equally good. Choosing one would depend on the order of the blocks.
    cases[0].m_Primary.function(0x1000).block({2, 3}).block({5, 7}).block({5, 7}).edge(0, 1).edge(
        0, 2);
    cases[0]
        .m_Secondary.function(0x1000)
        .block({2, 3})
        .block({5, 11})
        .block({5, 11})
        .edge(0, 1)
        .edge(0, 2);
    // Nothing matched around them and nothing in common: under the threshold.
    cases[1].m_What = "strangers";
    cases[1].m_Primary.function(0x1000).block({5, 7, 11});
    cases[1].m_Secondary.function(0x1000).block({13, 17});
    for (const Case& c : cases) {
        CBlockDiff pair(c.m_Primary, c.m_Secondary, {SIMILARITY});
        // A single run without matchBasicBlocks keeps propagation out of the result. False goes
        // with an empty match list, and that includes the entry blocks of the tie case, which hold
        // 2 and 3 on both sides.
        EXPECT_FALSE(pair.runStep()) << c.m_What;
        EXPECT_TRUE(pair.m_Match.getBasicBlockMatches().empty()) << c.m_What;
    }
}
