// Round trip: files written by the input-file writer read back into the model
// they describe.
#include "callgraphreader.h"
#include "testsupport/modelfixtures.h"
#include "testsupport/testutil.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

TEST(InputFilesTest, WrittenFilesReadBackAsDescribed) {
    CCallGraphFile callGraph;
    callGraph.m_ExeFilename = "prog.exe";
    callGraph.m_ExeHash = "0123456789abcdef0123456789abcdef";
    callGraph.m_Vertices = {{0x1000, 0, 0x10, 0, "kernel32.main"},
                            {0x2000, 1, 0x18, 7, "user32.MessageBoxA"},
                            {0x3000, 2, 0x10, 0, "helper"}};
    callGraph.m_Edges = {{0x3000, 0x3004, 0x1000},
                         {0x1000, 0x1010, 0x2000},
                         {0x1000, 0x1020, 0x3000},
                         {0x1000, 0x1030, 0x2000}};

    std::vector<CFlowGraphFileRecord> records;
    records.push_back(makeRecord(0x1000, {{0x1000, {2, 3}}, {0x1010, {5}}, {0x1020, {7, 11, 13}}},
                                 {{0x1000, 0x1010}, {0x1000, 0x1020}, {0x1010, 0x1020}}));
    records[0].m_Blocks[0].m_Prime = 6;
    records[0].m_Blocks[0].m_Instructions[1].m_CallTarget = 0x2000;
    records[0].m_Blocks[0].m_Instructions[1].m_Operands = {"eax", "[ebx+4]"};
    records[0].m_Blocks[0].m_Instructions[1].m_Bytes = std::string("\xe8\0\0\0\0", 5);
    records[0].m_Blocks[0].m_Instructions[1].m_Text = "call MessageBoxA";
    records[0].m_Blocks[2].m_Instructions[0].m_StringReference = 9;
    records.push_back(makeRecord(0x3000, {{0x3000, {2}}}, {{0x3000, 0x3000}}));

    CTempDir dir;
    writeCallGraphFile(dir.file("prog.exe.callGraph"), callGraph);
    writeFlowGraphsFile(dir.file("prog.exe.flowGraphs"), records);

    CCallGraph graph;
    readCallGraph(dir.file("prog.exe.callGraph"), graph);
    CTestProgram program; // owns the flow graphs
    readFlowGraphs(dir.file("prog.exe"), graph, program.m_FlowGraphs, program.m_Mnemonics);

    EXPECT_EQ(graph.getFilename(), "prog.exe");
    EXPECT_EQ(graph.getExeFilename(), callGraph.m_ExeFilename);
    EXPECT_EQ(graph.getExeHash(), callGraph.m_ExeHash);
    ASSERT_EQ(graph.getVertexCount(), 3u);
    const std::vector<std::string> names = {"main", "MessageBoxA", "helper"};
    for (CCallGraph::Vertex v = 0; v < 3; ++v) {
        EXPECT_EQ(graph.getAddress(v), callGraph.m_Vertices[v].m_Address);
        EXPECT_EQ(graph.getName(v), names[v]);
    }
    // 0x2000 has no record: an empty library flow graph; it was library anyway.
    EXPECT_TRUE(graph.isLibrary(1));
    EXPECT_FALSE(graph.isLibrary(0));
    EXPECT_FALSE(graph.isLibrary(2));

    // Edges grouped by source, file order within a source.
    std::vector<std::tuple<uint64_t, uint64_t, uint64_t, bool>> edges;
    for (auto [e, end] = graph.getEdges(); e != end; ++e) {
        edges.emplace_back(graph.getAddress(graph.getSource(*e)), graph.getCallSite(*e),
                           graph.getAddress(graph.getTarget(*e)), graph.isDuplicate(*e));
    }
    EXPECT_EQ(edges, (std::vector<std::tuple<uint64_t, uint64_t, uint64_t, bool>>{
                         {0x1000, 0x1010, 0x2000, false},
                         {0x1000, 0x1020, 0x3000, false},
                         {0x1000, 0x1030, 0x2000, true},
                         {0x3000, 0x3004, 0x1000, false}}));

    ASSERT_EQ(program.m_FlowGraphs.size(), 3u);
    const CFlowGraph& main = *graph.getFlowGraph(0);
    ASSERT_EQ(main.getBasicBlockCount(), 3u);
    for (CFlowGraph::Vertex v = 0; v < 3; ++v) {
        const CFlowGraphFileBlock& block = records[0].m_Blocks[v];
        EXPECT_EQ(main.getAddress(v), block.m_Address);
        EXPECT_EQ(main.getPrime(v), block.m_Prime);
        ASSERT_EQ(main.getInstructionCount(v), block.m_Instructions.size());
        for (std::size_t i = 0; i < block.m_Instructions.size(); ++i) {
            EXPECT_EQ(main.getInstructionAddress(main.getInstructions(v)[i]),
                      block.m_Instructions[i].m_Address);
            EXPECT_EQ(main.getInstructions(v)[i].getPrime(), block.m_Instructions[i].m_Prime);
        }
    }
    EXPECT_THAT(main.getCallTargets(), ::testing::ElementsAre(0x2000));
    EXPECT_EQ(main.getStringReferences(0x1020), 10u);
    EXPECT_EQ(main.getByteHash(0), sdbmHash(std::string("\xe8\0\0\0\0", 5)));
    std::vector<std::pair<uint64_t, uint64_t>> flowEdges;
    for (auto [e, end] = main.getEdges(); e != end; ++e) {
        flowEdges.emplace_back(main.getAddress(main.getSource(*e)), main.getTargetAddress(*e));
    }
    EXPECT_EQ(flowEdges, (std::vector<std::pair<uint64_t, uint64_t>>{
                             {0x1000, 0x1010}, {0x1000, 0x1020}, {0x1010, 0x1020}}));
    EXPECT_EQ(graph.getFlowGraph(2)->getEdgeCount(), 1u);
    ASSERT_NE(program.m_Mnemonics.findMnemonic(13), nullptr);
    EXPECT_EQ(*program.m_Mnemonics.findMnemonic(13), "m13");
}
