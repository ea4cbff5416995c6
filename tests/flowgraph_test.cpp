// Flow graph model: derived values, loops, call positions and triviality.
#include "testsupport/modelfixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

CFlowGraphFileInstruction instruction(uint64_t address, const std::string& bytes,
                                      uint64_t callTarget = 0, uint32_t stringReference = 0) {
    CFlowGraphFileInstruction result;
    result.m_Address = address;
    result.m_Prime = 2;
    result.m_Mnemonic = "mov";
    result.m_Bytes = bytes;
    result.m_CallTarget = callTarget;
    result.m_StringReference = stringReference;
    return result;
}

} // namespace

TEST(FlowGraphTest, SdbmHash) {
    EXPECT_EQ(sdbmHash(""), 0u);
    EXPECT_EQ(sdbmHash(std::string("\x01\x02", 2)), 65601u);
    // Bytes count as unsigned, and the product wraps at 32 bits.
    EXPECT_EQ(sdbmHash(std::string("\xff\xff\xff", 3)),
              uint32_t((255u * 65599u + 255u) * 65599u + 255u));
}

TEST(FlowGraphTest, BlockAndFunctionValuesFromInstructions) {
    CFlowGraphFileRecord record = makeRecord(0x10, {{0x10, {}}, {0x20, {}}, {0x30, {}}});
    auto& blocks = record.m_Blocks;
    blocks[0].m_Instructions = {instruction(0x10, "\x01"), instruction(0x11, ""),
                                instruction(0x12, "\x02", 0x1000, 2), instruction(0x13, "", 0, 3)};
    blocks[1].m_Instructions = {instruction(0x20, "", 0x1000), instruction(0x21, "", 0),
                                instruction(0x22, "", 0x2000)};
    blocks[2].m_Instructions = {instruction(0x30, "\x03", 0, 0)};
    blocks[0].m_Prime = uint64_t(1) << 63;
    blocks[1].m_Prime = uint64_t(1) << 63;
    blocks[2].m_Prime = 5;
    const auto program = loadFunction(record);
    const CFlowGraph& fg = *program->flowGraph(0x10);

    // String references fold as j = j × (v + j): 1 × (2 + 1) = 3, 3 × (3 + 3) = 18.
    EXPECT_EQ(fg.getStringReferences(0x10), 18u);
    EXPECT_EQ(fg.getStringReferences(0x20), 1u);
    EXPECT_EQ(fg.getStringReferences(), 18u);
    // Two primes of 2^63 wrap to 0.
    EXPECT_EQ(fg.getPrime(), 5u);
    // Instructions without bytes add nothing to the hashes.
    EXPECT_EQ(fg.getByteHash(0), 65601u);
    EXPECT_EQ(fg.getByteHash(1), 0u);
    EXPECT_EQ(fg.getByteHash(), sdbmHash(std::string("\x01\x02\x03", 3)));

    EXPECT_THAT(fg.getCallTargets(), ::testing::ElementsAre(0x1000, 0x1000, 0x2000));
    ASSERT_EQ(fg.getCallTargetCount(1), 2u);
    EXPECT_EQ(fg.getCallTargets(1)[0], 0x1000u);
    EXPECT_EQ(fg.getCallTargets(1)[1], 0x2000u);
    EXPECT_EQ(fg.getInstructionCount(0), 4u);
    EXPECT_EQ(fg.getInstructionAddress(fg.getInstructions(2)[0]), 0x30u);
    EXPECT_EQ(fg.getCallTargetCount(2), 0u);
}

TEST(FlowGraphTest, InstructionAddressesKeepTheirHighHalves) {
    // Instructions keep the low half of their address and the flow graph the
    // high half: shared by the whole function, or one per instruction where
    // a function crosses a 4 GiB boundary.
    struct Case {
        const char* m_Name;
        uint64_t m_Entry;
        std::vector<uint64_t> m_Addresses;
    };
    const Case cases[] = {
        {"low addresses", 0x10, {0x10, 0x11, 0x12}},
        {"one high half", 0xFFFFFFFF80000010ull, {0xFFFFFFFF80000010ull, 0xFFFFFFFF80000014ull}},
        {"across 4 GiB",
         0xFFFFFFFCull,
         {0xFFFFFFFCull, 0xFFFFFFFEull, 0x100000000ull, 0x100000003ull}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_Name);
        CFlowGraphFileRecord record = makeRecord(c.m_Entry, {{c.m_Entry, {}}});
        for (const uint64_t address : c.m_Addresses) {
            record.m_Blocks[0].m_Instructions.push_back(instruction(address, "\x90"));
        }
        const auto program = loadFunction(record);
        const CFlowGraph& fg = *program->flowGraph(c.m_Entry);
        std::vector<uint64_t> addresses;
        for (const CInstruction& instruction : fg.getInstructions()) {
            addresses.push_back(fg.getInstructionAddress(instruction));
        }
        EXPECT_EQ(addresses, c.m_Addresses);
    }
}

TEST(FlowGraphTest, LoopCounting) {
    struct CCase {
        const char* m_Name;
        CFlowGraphFileRecord m_Record;
        std::vector<uint64_t> m_LoopEntries;
        uint16_t m_LoopCount;
    };
    const std::vector<CCase> cases = {
        {"A→B→C→A",
         makeRecord(0xA, {{0xA, {1}}, {0xB, {1}}, {0xC, {1}}},
                    {{0xA, 0xB}, {0xB, 0xC}, {0xC, 0xA}}),
         {0xA},
         1},
        {"self edge", makeRecord(0xA, {{0xA, {1}}, {0xB, {1}}}, {{0xA, 0xB}, {0xB, 0xB}}), {}, 0},
        {"two back edges",
         makeRecord(0xA, {{0xA, {1}}, {0xB, {1}}, {0xC, {1}}, {0xD, {1}}},
                    {{0xA, 0xB}, {0xB, 0xC}, {0xB, 0xD}, {0xC, 0xA}, {0xD, 0xA}}),
         {0xA},
         2},
        // Dominators come from the lowest block 0x10, not from the entry 0x20:
        // 0x20 → 0x10 closes the loop.
        {"entry not lowest",
         makeRecord(0x20, {{0x10, {1}}, {0x20, {1}}}, {{0x20, 0x10}, {0x10, 0x20}}),
         {0x10},
         1},
        // 0x40 is unreachable from 0x10, so its edge is no back edge.
        {"unreachable",
         makeRecord(0x10, {{0x10, {1}}, {0x20, {1}}, {0x40, {1}}}, {{0x10, 0x20}, {0x40, 0x10}}),
         {},
         0},
    };
    for (const CCase& test : cases) {
        const auto program = loadFunction(test.m_Record);
        const CFlowGraph& fg = *program->flowGraph(test.m_Record.m_EntryPoint);
        EXPECT_EQ(fg.getLoopCount(), test.m_LoopCount) << test.m_Name;
        std::vector<uint64_t> entries;
        for (CFlowGraph::Vertex v = 0; v < fg.getBasicBlockCount(); ++v) {
            if (fg.isLoopEntry(fg.getAddress(v))) {
                entries.push_back(fg.getAddress(v));
            }
        }
        EXPECT_EQ(entries, test.m_LoopEntries) << test.m_Name;
        int loopEdges = 0;
        for (auto [e, end] = fg.getEdges(); e != end; ++e) {
            if (fg.getEdgeFlags(*e) & CFlowGraph::EDGE_LOOP) {
                ++loopEdges;
                EXPECT_TRUE(fg.isLoopEntry(fg.getTargetAddress(*e))) << test.m_Name;
            }
        }
        EXPECT_EQ(loopEdges, test.m_LoopCount) << test.m_Name;
    }
}

TEST(FlowGraphTest, DeepFunctionsDoNotExhaustTheStack) {
    // A chain of 300000 blocks with a back edge from the last to the second.
    CFlowGraphFileRecord record;
    record.m_EntryPoint = 0;
    const uint64_t count = 300000;
    for (uint64_t i = 0; i < count; ++i) {
        record.m_Blocks.push_back({i, 0, 0, {}});
        if (i > 0) {
            record.m_Edges.push_back({i - 1, i, 0});
        }
    }
    record.m_Edges.push_back({count - 1, 1, 0});
    const auto program = loadFunction(record);
    const CFlowGraph& fg = *program->flowGraph(0);
    EXPECT_EQ(fg.getLoopCount(), 1);
    EXPECT_TRUE(fg.isLoopEntry(1));
    // The top-down levels of a chain this long wrap at 16 bits.
    EXPECT_EQ(fg.getLevel(fg.getVertex(65536), EDirection::TOP_DOWN), 0);
}

TEST(FlowGraphTest, CallPositionPrefersTheSmallestLevelThenTheLastCall) {
    const uint64_t target = 0x9000, other = 0x8000, never = 0x7000;
    // Levels: 0x08 is 0; 0x30 is 1; 0x10 and 0x20 are 2.
    CFlowGraphFileRecord record =
        makeRecord(0x08, {{0x08, {1}}, {0x10, {1}}, {0x20, {1, 1}}, {0x30, {1, 1}}},
                   {{0x08, 0x30}, {0x30, 0x10}, {0x30, 0x20}});
    record.m_Blocks[1].m_Instructions[0].m_CallTarget = target;
    record.m_Blocks[2].m_Instructions[0].m_CallTarget = other;
    record.m_Blocks[2].m_Instructions[1].m_CallTarget = target;
    record.m_Blocks[3].m_Instructions[0].m_CallTarget = other;
    record.m_Blocks[3].m_Instructions[1].m_CallTarget = target;
    auto program = loadFunction(record);
    const CFlowGraph& fg = *program->flowGraph(0x08);
    EXPECT_EQ(fg.getCallPosition(target), std::make_pair(uint16_t(1), uint16_t(1)));
    EXPECT_EQ(fg.getCallPosition(never), std::make_pair(uint16_t(0xFFFF), uint16_t(0xFFFF)));

    // Without the level 1 call, the two level 2 calls tie: the later one wins.
    record.m_Blocks[3].m_Instructions[1].m_CallTarget = 0;
    program = loadFunction(record);
    EXPECT_EQ(program->flowGraph(0x08)->getCallPosition(target),
              std::make_pair(uint16_t(2), uint16_t(1)));
    // 0x8000 is called at levels 2 (0x20) and 1 (0x30).
    EXPECT_EQ(program->flowGraph(0x08)->getCallPosition(other),
              std::make_pair(uint16_t(1), uint16_t(0)));
}

TEST(FlowGraphTest, Triviality) {
    struct CCase {
        const char* m_Name;
        CFlowGraphFileRecord m_Record;
        bool m_Trivial;
    };
    const std::vector<CCase> cases = {
        {"one instruction", makeRecord(0x10, {{0x10, {2}}}), true},
        {"two instructions, no edges", makeRecord(0x10, {{0x10, {2, 3}}}), true},
        {"self edge, two instructions", makeRecord(0x10, {{0x10, {2, 3}}}, {{0x10, 0x10}}), false},
        {"self edge, one instruction", makeRecord(0x10, {{0x10, {2}}}, {{0x10, 0x10}}), true},
        {"two blocks", makeRecord(0x10, {{0x10, {2}}, {0x20, {2}}}, {{0x10, 0x20}}), false},
        // No block starts at the entry point: that block counts as empty.
        {"entry is no block", makeRecord(0x10, {{0x18, {2, 3}}}, {{0x18, 0x18}}), true},
    };
    for (const CCase& test : cases) {
        const auto program = loadFunction(test.m_Record);
        EXPECT_EQ(program->flowGraph(0x10)->isTrivial(), test.m_Trivial) << test.m_Name;
    }
}

TEST(FlowGraphTest, BlockLookupAndMatchLinks) {
    auto program = loadFunction(
        makeRecord(0x10, {{0x10, {2}}, {0x20, {}}, {0x30, {2}}}, {{0x10, 0x20}, {0x20, 0x30}}));
    CFlowGraph& fg = *program->flowGraph(0x10);
    // A block without instructions keeps the address the file gives it.
    EXPECT_EQ(fg.getVertex(0x20), 1u);
    EXPECT_EQ(fg.getInstructionCount(1), 0u);
    try {
        fg.getVertex(0x11);
        FAIL() << "no error";
    } catch (const CInternalError& error) {
        EXPECT_EQ(error.getCondition(), "getAddress( first ) == address");
    }

    int placeholder = 0;
    auto* blockMatch = reinterpret_cast<CBasicBlockMatch*>(&placeholder);
    auto* functionMatch = reinterpret_cast<CFunctionMatch*>(&placeholder);
    fg.setBasicBlockMatch(0x10, blockMatch);
    fg.setBasicBlockMatch(0x30, blockMatch);
    fg.setFunctionMatch(functionMatch);
    fg.setFlags(0x30, 5);
    EXPECT_EQ(fg.getBasicBlockMatch(0x30), blockMatch);
    fg.resetMatches();
    EXPECT_EQ(fg.getBasicBlockMatch(0x10), nullptr);
    EXPECT_EQ(fg.getBasicBlockMatch(0x30), nullptr);
    EXPECT_EQ(fg.getFunctionMatch(), nullptr);
    EXPECT_EQ(fg.getFlags(0x30), 5u);
}

// A lookup from any hint finds what a whole search finds: every address
// (blocks, repeated block addresses, gaps, before and after all blocks) from
// every block, for graphs of 1 to 40 blocks so that the forward search runs
// off the end with strides of every size.
TEST(FlowGraphTest, BlockLookupFromAHintAgreesWithAWholeSearch) {
    for (uint64_t blocks = 1; blocks <= 40; ++blocks) {
        CFlowGraphFileRecord record = makeRecord(0x100, {});
        for (uint64_t i = 0; i < blocks; ++i) {
            // Every fifth block repeats the address before it.
            const uint64_t address = 0x100 + 0x10 * (i - (i % 5 == 4 ? 1 : 0));
            record.m_Blocks.push_back(makeRecord(0, {{address, {2}}}).m_Blocks.front());
        }
        const auto program = loadFunction(record);
        const CFlowGraph& graph = *program->flowGraph(0x100);
        ASSERT_EQ(graph.getBasicBlockCount(), blocks);
        for (uint64_t address = 0xF8; address <= 0x100 + 0x10 * blocks + 8; address += 8) {
            const CFlowGraph::Vertex whole = graph.findVertex(address);
            for (CFlowGraph::Vertex hint = 0; hint <= blocks; ++hint) {
                EXPECT_EQ(graph.findVertex(address, hint), whole)
                    << blocks << " blocks, address " << std::hex << address << ", hint " << std::dec
                    << hint;
            }
        }
    }
}

TEST(FlowGraphTest, CallTargetsKnowTheVertexTheyReach) {
    // Calls to two functions of the program and to an address that is none:
    // the vertices resolved when the function is attached are those a search
    // by address gives, and a flow graph of another call graph is searched.
    CFlowGraphFileRecord caller = makeRecord(0x10, {{0x10, {2, 3}}, {0x20, {5}}}, {{0x10, 0x20}});
    caller.m_Blocks[0].m_Instructions[0].m_CallTarget = 0x300;
    caller.m_Blocks[0].m_Instructions[1].m_CallTarget = 0x999;
    caller.m_Blocks[1].m_Instructions[0].m_CallTarget = 0x200;
    const auto program = loadProgram(
        makeCallGraphFile({0x10, 0x200, 0x300}, {{0x10, 0x200}}),
        {caller, makeRecord(0x200, {{0x200, {7}}}), makeRecord(0x300, {{0x300, {11}}})});
    const CCallGraph& graph = *program->m_CallGraph;
    const CFlowGraph& fg = *program->flowGraph(0x10);
    EXPECT_THAT(fg.getCallTargetVertices(0),
                ::testing::ElementsAre(graph.getVertex(0x300), CCallGraph::ms_InvalidVertex));
    EXPECT_THAT(fg.getCallTargetVertices(1), ::testing::ElementsAre(graph.getVertex(0x200)));
    EXPECT_EQ(graph.getCalleeVertex(fg, 0, 0), graph.getVertex(0x300));
    EXPECT_EQ(graph.getCalleeVertex(fg, 1, 0), graph.getVertex(0x200));

    const auto other =
        loadProgram(makeCallGraphFile({0x5, 0x300}), {makeRecord(0x5, {{0x5, {2}}})});
    EXPECT_EQ(other->m_CallGraph->getCalleeVertex(fg, 0, 0), other->m_CallGraph->getVertex(0x300));
    EXPECT_EQ(other->m_CallGraph->getCalleeVertex(fg, 1, 0), CCallGraph::ms_InvalidVertex);
}
