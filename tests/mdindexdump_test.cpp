// Layout of the single and the directory MD index dumps.
#include "callgraphreader.h"
#include "mdindexdump.h"
#include "testsupport/modelfixtures.h"
#include "testsupport/testutil.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

namespace {

// a.exe: calls 0x10 → 0x20; 0x10 has the two blocks 0x10 → 0x18, 0x20 has no
// record. b.exe: one function 0x40 of one block, no calls.
void writePrograms(const CTempDir& dir) {
    writeCallGraphFile(dir.file("a.exe.callGraph"),
                       makeCallGraphFile({0x10, 0x20}, {{0x10, 0x20}}));
    writeFlowGraphsFile(dir.file("a.exe.flowGraphs"),
                        {makeRecord(0x10, {{0x10, {2}}, {0x18, {3}}}, {{0x10, 0x18}})});
    writeCallGraphFile(dir.file("b.exe.callGraph"), makeCallGraphFile({0x40}));
    writeFlowGraphsFile(dir.file("b.exe.flowGraphs"), {makeRecord(0x40, {{0x40, {2}}})});
}

// 1 / (√3 + √5 + √13), the value of a single edge, in the two notations.
const std::string EDGE_DEFAULT = "0.132036";
const std::string EDGE_FIXED = "0.132036382891";

} // namespace

TEST(MdIndexDumpTest, SingleDumpLayoutAndLastingFormat) {
    CTempDir dir;
    writePrograms(dir);
    CCallGraph graph;
    readCallGraph(dir.file("a.exe.callGraph"), graph);
    CTestProgram program;
    readFlowGraphs(dir.file("a.exe"), graph, program.m_FlowGraphs, program.m_Mnemonics);

    std::ostringstream stream;
    dumpMdIndices(stream, graph, program.m_FlowGraphs);
    EXPECT_EQ(stream.str(),
              "\na.exe\n" + EDGE_DEFAULT + "\n0\t" + EDGE_FIXED + "\n1\t0.000000000000\n");
    // The call graph value of a second dump on the same stream is fixed too.
    stream.str("");
    dumpMdIndices(stream, graph, program.m_FlowGraphs);
    EXPECT_TRUE(stream.str().starts_with("\na.exe\n" + EDGE_FIXED + "\n")) << stream.str();
}

TEST(MdIndexDumpTest, DirectoryDumpCoversEveryCallGraphFile) {
    CTempDir dir;
    writePrograms(dir);
    // Neither is a ".callGraph" file; both would fail to read.
    writeTextFile(dir.file("c.callgraph"), "x");
    writeTextFile(dir.file("d.callGraph.bak"), "x");

    std::ostringstream stream;
    dumpDirectoryMdIndices(stream, dir.path());
    const auto a = [](const std::string& value) {
        return "\na.exe\n" + value + "\n0\t" + EDGE_FIXED + "\n1\t0.000000000000\n";
    };
    const auto b = [](const std::string& value) {
        return "\nb.exe\n" + value + "\n0\t0.000000000000\n";
    };
    // Listing order decides which comes first; the second inherits the format.
    const std::string text = stream.str();
    EXPECT_TRUE(text == a(EDGE_DEFAULT) + b("0.000000000000") || text == b("0") + a(EDGE_FIXED))
        << text;
}

TEST(MdIndexDumpTest, DirectoryDumpPassesReaderErrorsOn) {
    CTempDir dir;
    writeCallGraphFile(dir.file("lonely.callGraph"), makeCallGraphFile({0x10}));
    std::ostringstream stream;
    try {
        dumpDirectoryMdIndices(stream, dir.path());
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(error.what(), "file not found: " + dir.file("lonely") + ".flowGraphs");
    }
    // A file that is no call graph at all is named too.
    boost::filesystem::remove(dir.file("lonely.callGraph"));
    writeTextFile(dir.file("junk.callGraph"), "junk");
    try {
        dumpDirectoryMdIndices(stream, dir.path());
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find(dir.file("junk.callGraph")), std::string::npos)
            << error.what();
    }
    EXPECT_THROW(dumpDirectoryMdIndices(stream, dir.file("missing")), std::runtime_error);
}
