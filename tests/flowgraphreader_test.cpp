// Reading .flowGraphs files: linking to the call graph, the end-of-file rule,
// empty flow graphs for the rest, and damaged records.
#include "callgraphreader.h"
#include "deferredlog.h"
#include "testsupport/modelfixtures.h"
#include "testsupport/testutil.h"

#include <gtest/gtest.h>
#include <optional>

namespace {

// The message of the runtime error that loading throws, or "".
std::string loadError(const CCallGraphFile& callGraph, const std::string& flowGraphs) {
    // The call graph, set and mnemonic table are new on each call, so one failed load cannot
    // influence the next. Only std::runtime_error is caught below; an exception of another kind
    // leaves this function and fails the calling test.
    auto graph = loadCallGraph(callGraph);
    CFlowGraphs set;
    CMnemonicTable mnemonics;
    std::istringstream stream(flowGraphs);
    try {
        // The returned damage report is dropped. Input whose first record is good and whose later
        // record is broken therefore gives "" as well, because that case is logged as a warning
        // and not thrown.
        readFlowGraphs(stream, false, "bad.flowGraphs", *graph, set, mnemonics);
    } catch (const std::runtime_error& error) {
        // The set holds plain pointers, and flow graphs may have been added before the throw, so
        // it has to be freed on this path as well as on the normal one.
        deleteFlowGraphs(set);
        return error.what();
    }
    deleteFlowGraphs(set);
    return "";
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A record whose single instruction carries the given lengths.
CFlowGraphFileRecord recordWithLengths(uint64_t entry, std::size_t bytes, std::size_t text,
                                       std::size_t operand) {
    // One block with one instruction, so each length can be pushed to its limit while the other
    // two stay harmless. The short operand "eax" follows the long one, so a wrong length for the
    // first would also upset what is read next.
    CFlowGraphFileRecord record = makeRecord(entry, {{entry, {2}}});
    auto& instruction = record.m_Blocks[0].m_Instructions[0];
    instruction.m_Bytes.assign(bytes, 'b');
    instruction.m_Text.assign(text, 't');
    instruction.m_Operands = {std::string(operand, 'o'), "eax"};
    return record;
}

// A function at 0x10 of two instructions, the first with these operands
// and mnemonic.
CFlowGraphFileRecord recordWithOperands(const std::vector<std::string>& operands,
                                        const std::string& mnemonic) {
    // Only the first instruction is changed. The second keeps what makeRecord gives it, so a test
    // that needs both alike must set the second itself.
    CFlowGraphFileRecord record = makeRecord(0x10, {{0x10, {2, 3}}});
    auto& instruction = record.m_Blocks[0].m_Instructions[0];
    instruction.m_Operands = operands;
    instruction.m_Mnemonic = mnemonic;
    return record;
}

} // namespace

// Five records arrive out of address order for three functions. The result must be one flow graph
// for each function, sorted by entry point and linked both ways with the call graph.
TEST(FlowGraphReaderTest, LinksRecordsAndCompletesEveryFunction) {
    const CCallGraphFile callGraph = makeCallGraphFile({0x10, 0x20, 0x30});
    const auto program =
        loadProgram(callGraph, {makeRecord(0x20, {{0x20, {2, 3}}, {0x28, {5}}}, {{0x20, 0x28}}),
                                makeRecord(0x99, {{0x99, {2}}}), // no such function
                                makeRecord(0x20, {{0x20, {7}}}), // second record: dropped
                                makeRecord(0x10, {}),            // B = 0
                                makeRecord(0x30, {{0x30, {2}}}, {{0x30, 0x31}, {0x29, 0x30}})});
    const CCallGraph& graph = *program->m_CallGraph;
    // Three graphs from five records: 0x99 belongs to no function and the second 0x20 is a repeat,
    // so neither may add an entry.
    ASSERT_EQ(program->m_FlowGraphs.size(), 3u);
    uint64_t previous = 0;
    // The order check would accept two graphs with the same entry point. The last check in the
    // loop would not: a vertex gives back a single flow graph, so one of the two would differ from
    // it.
    for (const CFlowGraph* fg : program->m_FlowGraphs) {
        EXPECT_GE(fg->getEntryPointAddress(), previous);
        previous = fg->getEntryPointAddress();
        EXPECT_EQ(fg->getCallGraph(), &graph);
        EXPECT_EQ(graph.getFlowGraph(graph.getVertex(previous)), fg);
    }
    // The first record of 0x20 has two blocks and the second has one, so a count of 2 shows that
    // the first one was kept.
    EXPECT_EQ(program->flowGraph(0x20)->getBasicBlockCount(), 2u);
    EXPECT_FALSE(program->flowGraph(0x20)->isLibrary());

    // A record with no blocks still counts as a record: the function is not marked as library and
    // its byte hash is 0, the hash of no bytes. String references give 1 because their fold starts
    // at 1 and nothing changes it.
    const CFlowGraph& empty = *program->flowGraph(0x10);
    EXPECT_EQ(empty.getBasicBlockCount(), 0u);
    EXPECT_EQ(empty.getByteHash(), 0u);
    EXPECT_EQ(empty.getStringReferences(), 1u);
    EXPECT_EQ(empty.getPrime(), 0u);
    EXPECT_EQ(empty.getMdIndex(), 0.0);
    EXPECT_FALSE(empty.isLibrary());

    // Both edges of 0x30 name addresses that are no block of the record.
    EXPECT_EQ(program->flowGraph(0x30)->getEdgeCount(), 0u);
}

TEST(FlowGraphReaderTest, FunctionsWithoutRecordGetEmptyLibraryFlowGraphs) {
    const auto program =
        loadProgram(makeCallGraphFile({0x10, 0x20}), {makeRecord(0x20, {{0x20, {2}}})});
    // With no record at all, the function gets a flow graph that differs from the one made for a
    // record with zero blocks: the byte hash is 1 instead of 0, and the function is marked as
    // library.
    const CFlowGraph& made = *program->flowGraph(0x10);
    EXPECT_EQ(made.getBasicBlockCount(), 0u);
    EXPECT_EQ(made.getByteHash(), 1u);
    EXPECT_EQ(made.getStringReferences(), 1u);
    EXPECT_TRUE(made.isLibrary());
    EXPECT_TRUE(made.isTrivial());
    EXPECT_FALSE(program->flowGraph(0x20)->isLibrary());
}

TEST(FlowGraphReaderTest, NothingUsableIsAnError) {
    const CCallGraphFile callGraph = makeCallGraphFile({0x10});
    EXPECT_EQ(loadError(callGraph, ""), "end of file reached: bad.flowGraphs holds no flow graph");
    // Another program's flow graphs: they read, but none belongs here.
    EXPECT_EQ(loadError(callGraph,
                        encodeFlowGraphs({makeRecord(0x50, {{0x50, {2}}}), makeRecord(0x60, {})})),
              "end of file reached: bad.flowGraphs holds 2 flow graphs and none is of a function "
              "in the call graph (are the two files of different programs?)");
    // A wrong version is an error here because it is in record 0 and nothing has been read yet.
    // The same fault in a later record only ends reading with a warning, as
    // AnUnreadableLaterRecordEndsReadingWithAWarning checks.
    CFlowGraphFileRecord wrong = makeRecord(0x10, {});
    wrong.m_Version = 3;
    EXPECT_EQ(loadError(callGraph, encodeFlowGraphRecord(wrong)),
              "wrong version .flowGraphs file (bad.flowGraphs, record 0)");
    EXPECT_EQ(
        loadError(callGraph, encodeFlowGraphRecord(makeRecord(0x10, {{0x20, {2}}, {0x10, {2}}}))),
        "basicblocks not sorted by address! (bad.flowGraphs, record 0)");

    CTempDir dir;
    // The file is a gzip file with empty content, so opening and unpacking succeed and the error
    // has to come from finding no record. The overload used below takes the path without its
    // extension and adds ".flowGraphs" itself.
    writeGzipFile(dir.file("a.flowGraphs"), "");
    auto graph = loadCallGraph(callGraph);
    CFlowGraphs set;
    CMnemonicTable mnemonics;
    try {
        readFlowGraphs(dir.file("a"), *graph, set, mnemonics);
        // ADD_FAILURE records the failure and lets the test go on, so the missing file "b" is
        // still tried. FAIL would return from the test at this point.
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(error.what(),
                  "end of file reached: " + dir.file("a.flowGraphs") + " holds no flow graph");
    }
    try {
        readFlowGraphs(dir.file("b"), *graph, set, mnemonics);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(error.what(), "file not found: " + dir.file("b") + ".flowGraphs");
    }
    // Neither failed read may leave a flow graph behind. That is also why this test has no
    // deleteFlowGraphs call.
    EXPECT_TRUE(set.empty());
}

TEST(FlowGraphReaderTest, LengthLimits) {
    const CCallGraphFile callGraph = makeCallGraphFile({0x10});
    const auto load = [&](std::size_t bytes, std::size_t text, std::size_t operand) {
        return loadError(callGraph,
                         encodeFlowGraphRecord(recordWithLengths(0x10, bytes, text, operand)));
    };
    // 4095 is the largest length accepted for bytes and for text. The operand has no such limit:
    // 70000 is beyond both 4096 and the range of a 16-bit length, and it still loads.
    EXPECT_EQ(load(4095, 4095, 70000), "");
    const std::string bytes = load(4096, 0, 0);
    EXPECT_TRUE(contains(bytes, "raw byte count 4096 is not below 4096")) << bytes;
    EXPECT_TRUE(contains(bytes, "0x10 in bad.flowGraphs")) << bytes;
    const std::string text = load(0, 4096, 0);
    EXPECT_TRUE(contains(text, "text length 4096 is not below 4096")) << text;
}

// Once one record has been read, a broken one no longer throws. Reading stops there, the functions
// not reached get empty library flow graphs, and the caller learns of it through the returned
// damage and the log.
TEST(FlowGraphReaderTest, AnUnreadableLaterRecordEndsReadingWithAWarning) {
    const CCallGraphFile callGraph = makeCallGraphFile({0x10, 0x20, 0x30});
    const std::string first = encodeFlowGraphRecord(makeRecord(0x10, {{0x10, {2}}}));
    const std::string third = encodeFlowGraphRecord(makeRecord(0x30, {{0x30, {2}}}));
    CFlowGraphFileRecord version3 = makeRecord(0x20, {{0x20, {2}}});
    version3.m_Version = 3;
    // The self edge makes an edge the last thing in the record, so cutting off 3 bytes damages
    // edge 0 and leaves the header and the block whole.
    const std::string full = encodeFlowGraphRecord(makeRecord(0x20, {{0x20, {2}}}, {{0x20, 0x20}}));

    // Truncated records end the data; the others are followed by a good one.
    struct CCase {
        const char* m_Name;
        std::string m_Rest;
        std::string m_Reason;
    };
    // The reason shows how far the reader got. After 10 bytes the entry address is not known yet,
    // so the record is named "?"; with the cut in the edge it is named 0x20.
    const std::vector<CCase> cases = {
        {"version 3", encodeFlowGraphRecord(version3) + third, "wrong version .flowGraphs file"},
        {"long bytes", encodeFlowGraphRecord(recordWithLengths(0x20, 5000, 0, 0)) + third,
         "raw byte count"},
        {"truncated version", full.substr(0, 2), "the version field"},
        {"truncated header", full.substr(0, 10), "truncated .flowGraphs record ? in w.flowGraphs"},
        {"truncated edge", full.substr(0, full.size() - 3),
         "truncated .flowGraphs record 0x20 in w.flowGraphs: edge 0"},
    };
    for (const CCase& test : cases) {
        CLogCapture log;
        auto graph = loadCallGraph(callGraph);
        CFlowGraphs set;
        CMnemonicTable mnemonics;
        std::istringstream stream(first + test.m_Rest);
        const std::optional<CFlowGraphsDamage> damage =
            readFlowGraphs(stream, false, "w.flowGraphs", *graph, set, mnemonics);
        ASSERT_TRUE(damage.has_value()) << test.m_Name;
        // Records count from 0, so 1 is the broken second record. The two empty functions are 0x20
        // and 0x30: even where a good record for 0x30 follows, it is not read, because reading
        // does not resume after a broken record.
        EXPECT_EQ(damage->m_Record, 1u) << test.m_Name;
        EXPECT_EQ(damage->m_EmptyFunctions, 2u) << test.m_Name;
        EXPECT_EQ(damage->m_ReadFunctions, 1u) << test.m_Name;
        EXPECT_TRUE(contains(damage->m_Reason, test.m_Reason)) << test.m_Name;
        // The set is complete in spite of the damage: one flow graph read from the stream and two
        // empty ones.
        EXPECT_EQ(set.size(), 3u);
        EXPECT_FALSE(graph->isLibrary(graph->getVertex(0x10))) << test.m_Name;
        EXPECT_TRUE(graph->isLibrary(graph->getVertex(0x20))) << test.m_Name;
        EXPECT_TRUE(graph->isLibrary(graph->getVertex(0x30))) << test.m_Name;
        const std::string text = log.text();
        EXPECT_TRUE(contains(text, "\"warning: reading w.flowGraphs stopped at record 1: "))
            << test.m_Name << ": " << text;
        EXPECT_TRUE(contains(text, test.m_Reason)) << test.m_Name << ": " << text;
        deleteFlowGraphs(set);
    }
}

TEST(FlowGraphReaderTest, CleanEndWritesNothingAndIsNoDamage) {
    // The capture has to exist before the program is loaded, or a warning written during the load
    // would be missed.
    CLogCapture log;
    const auto program =
        loadProgram(makeCallGraphFile({0x10, 0x20}), {makeRecord(0x10, {{0x10, {2}}})});
    EXPECT_EQ(log.text(), "");
    auto graph = loadCallGraph(makeCallGraphFile({0x10, 0x20}));
    CFlowGraphs set;
    CMnemonicTable mnemonics;
    std::istringstream stream(encodeFlowGraphRecord(makeRecord(0x10, {{0x10, {2}}})));
    // This second read calls readFlowGraphs directly to see its return value. Function 0x20 has no
    // record and is filled in as an empty one, yet the result holds no damage because the stream
    // ends exactly between two records.
    EXPECT_FALSE(readFlowGraphs(stream, false, "clean", *graph, set, mnemonics).has_value())
        << "a function without a record is no damage";
    deleteFlowGraphs(set);
}

TEST(FlowGraphReaderTest, TruncatedFirstRecordIsAnError) {
    const std::string record = encodeFlowGraphRecord(recordWithLengths(0x10, 3, 3, 3)) +
                               encodeFlowGraphRecord(makeRecord(0x10, {{0x10, {2}}}));
    const std::size_t firstSize = encodeFlowGraphRecord(recordWithLengths(0x10, 3, 3, 3)).size();
    // Every cut inside the first record is tried, byte by byte. Size 0 is left out because an
    // empty stream gives the "holds no flow graph" error, and firstSize because the record would
    // then be whole.
    for (std::size_t size = 1; size < firstSize; ++size) {
        const std::string message = loadError(makeCallGraphFile({0x10}), record.substr(0, size));
        EXPECT_TRUE(message.starts_with("truncated .flowGraphs record")) << size << ": " << message;
    }
}

TEST(FlowGraphReaderTest, HugeCountsWithoutDataAllocateNothing) {
    // A record claiming 2^31 − 2 blocks and 2^32 − 1 edges, with no data.
    std::string content = encodeFlowGraphRecord(makeRecord(0x10, {}));
    // The header takes 20 bytes, with the block count at offset 12 and the edge count at 16, both
    // little-endian: fe ff ff 7f reads as 0x7FFFFFFE.
    content.replace(12, 8, std::string("\xfe\xff\xff\x7f\xff\xff\xff\xff", 8));
    // Memory reserved by the claimed count could fail with std::bad_alloc or std::length_error.
    // Neither is a std::runtime_error, so it would pass the catch in loadError and fail the test
    // instead of giving this message.
    EXPECT_TRUE(loadError(makeCallGraphFile({0x10}), content).starts_with("truncated"));
    // An instruction count and an operand count of 2^32 − 1.
    CFlowGraphFileRecord record = makeRecord(0x10, {{0x10, {2}}});
    content = encodeFlowGraphRecord(record);
    // The block starts at offset 20, after the header, and its instruction count is 24 bytes
    // further on, at 44.
    content.replace(20 + 24, 4, std::string("\xff\xff\xff\xff", 4));
    EXPECT_TRUE(loadError(makeCallGraphFile({0x10}), content).starts_with("truncated"));
    // The record is encoded again because the replacement above spoiled the instruction count, and
    // reading would stop there before it reached the next field.
    content = encodeFlowGraphRecord(record);
    // The first instruction starts at 48, after the 20-byte header and 28 bytes of block data; the
    // changed field is 8 bytes into it, at 56.
    content.replace(20 + 28 + 8, 4, std::string("\xff\xff\xff\xff", 4));
    EXPECT_TRUE(loadError(makeCallGraphFile({0x10}), content).starts_with("truncated"));
}

TEST(FlowGraphReaderTest, OneMnemonicTableServesBothSides) {
    CLogCapture log;
    CFlowGraphFileRecord primary = makeRecord(0x10, {{0x10, {2}}});
    CFlowGraphFileRecord secondary = makeRecord(0x10, {{0x10, {2}}});
    // Both instructions keep prime 2 but now have different mnemonics, "m2" and "push". The clash
    // can only be noticed if both reads use the same table; with a table for each side, both would
    // look consistent.
    secondary.m_Blocks[0].m_Instructions[0].m_Mnemonic = "push";
    auto first = loadCallGraph(makeCallGraphFile({0x10}));
    auto second = loadCallGraph(makeCallGraphFile({0x10}));
    CFlowGraphs firstSet, secondSet;
    CMnemonicTable mnemonics;
    std::istringstream firstStream(encodeFlowGraphRecord(primary));
    std::istringstream secondStream(encodeFlowGraphRecord(secondary));
    readFlowGraphs(firstStream, false, "p", *first, firstSet, mnemonics);
    readFlowGraphs(secondStream, false, "s", *second, secondSet, mnemonics);
    EXPECT_TRUE(contains(log.text(), "mnemonics 'm2' and 'push'")) << log.text();
    deleteFlowGraphs(firstSet);
    deleteFlowGraphs(secondSet);
}

TEST(FlowGraphReaderTest, CompressedFileCutAfterTheFirstRecordsKeepsThemAndWarns) {
    CTempDir dir;
    CCallGraphFile callGraph;
    std::vector<CFlowGraphFileRecord> records;
    for (uint64_t i = 0; i < 400; ++i) {
        // Entry points are 0x100 apart, from 0x1000 for i = 0 to 0x19F00 for i = 399, so the
        // second block at address + 8 never runs into the next function.
        const uint64_t address = 0x1000 + i * 0x100;
        callGraph.m_Vertices.push_back({address, 0, 0x10, 0, "f" + std::to_string(i)});
        records.push_back(makeRecord(address, {{address, {2, uint32_t(i), 5}}, {address + 8, {7}}},
                                     {{address, address + 8}}));
    }
    writeCallGraphFile(dir.file("p.callGraph"), callGraph);
    writeFlowGraphsFile(dir.file("p.flowGraphs"), records);
    const std::string bytes = readTextFile(dir.file("p.flowGraphs"));
    // Half of the compressed bytes are kept, so the data breaks off in the middle of the stream
    // and the gzip trailer is gone. How many records survive depends on the compression, so the
    // checks below name no number.
    writeTextFile(dir.file("p.flowGraphs"), bytes.substr(0, bytes.size() / 2));

    CLogCapture log;
    CCallGraph graph;
    readCallGraph(dir.file("p.callGraph"), graph);
    CTestProgram program;
    readFlowGraphs(dir.file("p"), graph, program.m_FlowGraphs, program.m_Mnemonics);
    EXPECT_EQ(program.m_FlowGraphs.size(), 400u);
    // The functions are listed by rising address, so vertex 0 is the one at 0x1000, whose record
    // comes first, and vertex 399 the one whose record comes last and is lost.
    EXPECT_FALSE(graph.isLibrary(0));
    EXPECT_TRUE(graph.isLibrary(399));
    EXPECT_TRUE(contains(log.text(),
                         "warning: reading " + dir.file("p.flowGraphs") + " stopped at record "))
        << log.text();
}

TEST(FlowGraphReaderTest, ATrailerThatDoesNotMatchIsDamageAfterEveryRecordWasRead) {
    // Three records for four functions; the gzip trailer's CRC-32 or length
    // is wrong.
    CTempDir dir;
    const CCallGraphFile callGraph = makeCallGraphFile({0x10, 0x20, 0x30, 0x40});
    std::vector<CFlowGraphFileRecord> records;
    for (const uint64_t entry : {0x10, 0x20, 0x30}) {
        records.push_back(makeRecord(entry, {{entry, {2, 3}}}));
    }
    writeFlowGraphsFile(dir.file("good.flowGraphs"), records);
    const std::string good = readTextFile(dir.file("good.flowGraphs"));
    struct CCase {
        std::size_t m_FromEnd; // of the byte changed
        const char* m_Reason;
    };
    for (const CCase test : {CCase{8, "the CRC-32 in the gzip trailer does not match the data"},
                             CCase{1, "the length in the gzip trailer does not match the data"}}) {
        SCOPED_TRACE(test.m_Reason);
        const std::string base = dir.file("t" + std::to_string(test.m_FromEnd));
        std::string bytes = good;
        // A gzip file ends with a 4-byte CRC-32 and then the 4-byte length of the data, low byte
        // first. 8 from the end is the first byte of the CRC and 1 from the end the top byte of
        // the length, so each case spoils one of them and leaves the other right. Flipping a bit
        // changes the byte whatever its value is.
        bytes[bytes.size() - test.m_FromEnd] ^= 0x01;
        writeTextFile(base + ".flowGraphs", bytes);
        auto graph = loadCallGraph(callGraph);
        CFlowGraphs set;
        CMnemonicTable mnemonics;
        CLogCapture log;
        CDeferredLog reports;
        std::optional<CFlowGraphsDamage> damage;
        {
            // The inner block ends the scope before the entries are looked at, so the reports hold
            // just what this read produced.
            const CDeferredLogScope scope(reports);
            damage = readFlowGraphs(base, *graph, set, mnemonics);
        }
        ASSERT_TRUE(damage.has_value());
        EXPECT_TRUE(damage->m_TrailerMismatch);
        // The three records are 0, 1 and 2, so 3 stands for the place after the last one: the
        // damage was found only when the data had ended. The one empty function is 0x40, which
        // never had a record.
        EXPECT_EQ(damage->m_Record, 3u);
        EXPECT_EQ(damage->m_EmptyFunctions, 1u);
        EXPECT_EQ(damage->m_ReadFunctions, 3u);
        EXPECT_EQ(damage->m_Reason, std::string("gzip error: ") + test.m_Reason);
        // Every record was read and attached.
        EXPECT_EQ(set.size(), 4u);
        EXPECT_FALSE(graph->isLibrary(graph->getVertex(0x30)));
        EXPECT_TRUE(graph->isLibrary(graph->getVertex(0x40)));
        const std::string path = base + ".flowGraphs";
        // One damaged file gives two entries: first the warning line for the log, then a longer
        // message that also says how many functions have a flow graph.
        ASSERT_EQ(reports.getEntries().size(), 2u);
        EXPECT_EQ(reports.getEntries()[1].m_Text,
                  path + " is damaged: gzip error: " + test.m_Reason +
                      "; the 3 records before it were read (3 functions have a flow graph), but "
                      "any of them may be wrong (the results cannot be trusted)");
        EXPECT_TRUE(contains(reports.getEntries()[0].m_Text,
                             "\"warning: " + path + " is damaged: gzip error: " + test.m_Reason +
                                 "; the 3 records before it may be wrong\"\n"))
            << reports.getEntries()[0].m_Text;
        deleteFlowGraphs(set);
    }
}

TEST(FlowGraphReaderTest, KeepsUnusualImmediatesOfNonBranchInstructionsAsConstants) {
    // Operand texts and mnemonic of one instruction each; which of them give
    // a constant.
    struct Case {
        std::vector<std::string> m_Operands;
        std::string m_Mnemonic;
        uint64_t m_CallTarget;
        bool m_Kept;
    };
    // The kept cases cover a hex value, a decimal one (4096 is 0x1000), one with the "#" prefix
    // and a negative one. Of the others, 0x12g4 is dropped as a whole, not read as 0x12 up to the
    // bad digit.
    const std::vector<Case> cases = {
        {{"eax", "0xedb88320"}, "mov", 0, true},
        {{"rcx", "4096"}, "and", 0, true},
        {{"w0", "#0x1f00"}, "mov", 0, true},
        {{"rsp", "-0x1000"}, "add", 0, true},
        {{"eax", "0xff"}, "and", 0, false},              // small: everywhere
        {{"qword ptr [rip + 0x2f00]"}, "mov", 0, false}, // a memory operand
        {{"0x401000"}, "jmp", 0, false},                 // a code address
        {{"0x401000"}, "call", 0x401000, false},
        {{"eax", "0x12g4"}, "mov", 0, false},
    };
    const CCallGraphFile callGraph = makeCallGraphFile({0x10, 0x20});
    for (const Case& c : cases) {
        CFlowGraphFileRecord record = recordWithOperands(c.m_Operands, c.m_Mnemonic);
        // Only the first instruction gets the call target. In the call case the second has the
        // same operand and mnemonic without it, and must give no constant either.
        record.m_Blocks[0].m_Instructions[0].m_CallTarget = c.m_CallTarget;
        // The same constant twice in one function is kept once.
        record.m_Blocks[0].m_Instructions[1].m_Operands = c.m_Operands;
        // The mnemonic has to be copied along with the operands. Otherwise, in the jmp case, the
        // second instruction would pair the code address 0x401000 with makeRecord's own mnemonic
        // and would no longer be a branch.
        record.m_Blocks[0].m_Instructions[1].m_Mnemonic = c.m_Mnemonic;
        const auto program = loadProgram(callGraph, {record});
        EXPECT_EQ(program->flowGraph(0x10)->getConstants().size(), c.m_Kept ? 1u : 0u)
            << c.m_Mnemonic << " " << c.m_Operands.back();
    }
}

TEST(FlowGraphReaderTest, KeepsSmallImmediatesAsASetOfTheirOwn) {
    // Operand texts of one instruction each; which small values it gives.
    struct Case {
        std::vector<std::string> m_Operands;
        std::string m_Mnemonic;
        std::vector<uint64_t> m_Small;
        std::size_t m_Constants;
    };
    // The sets meet without overlapping: 0xff is still a small value, while 0x100 is already a
    // constant. A negative value goes in by its size, -0x80 as 0x80, and one instruction can feed
    // both sets, as imul does with 0x20 and 0x4000.
    const std::vector<Case> cases = {
        {{"esi", "0x1c"}, "cmp", {0x1c}, 0},
        {{"eax", "7"}, "mov", {7}, 0},
        {{"w0", "#0xff"}, "and", {0xff}, 0},
        {{"rsp", "-0x80"}, "sub", {0x80}, 0},
        {{"eax", "1"}, "mov", {}, 0}, // 0 and 1 are everywhere
        {{"eax", "0"}, "mov", {}, 0},
        {{"eax", "0x100"}, "mov", {}, 1}, // a constant, not a small one
        {{"eax", "0x20", "0x4000"}, "imul", {0x20}, 1},
        {{"0x40"}, "jmp", {}, 0}, // a code address
        {{"qword ptr [rdi + 0x18]"}, "mov", {}, 0},
    };
    const CCallGraphFile callGraph = makeCallGraphFile({0x10, 0x20});
    for (const Case& c : cases) {
        const CFlowGraphFileRecord record = recordWithOperands(c.m_Operands, c.m_Mnemonic);
        const auto program = loadProgram(callGraph, {record});
        const CFlowGraph& function = *program->flowGraph(0x10);
        CSmallConstants expected;
        for (const uint64_t value : c.m_Small) {
            expected.add(value);
        }
        // The size has to be checked as well, because two empty sets have a Jaccard value of 0.0,
        // the same as two sets with nothing in common. The comparison alone would not show a stray
        // value where none is expected.
        EXPECT_EQ(function.getSmallConstants().size(), c.m_Small.size())
            << c.m_Mnemonic << " " << c.m_Operands.back();
        EXPECT_EQ(function.getSmallConstants().jaccard(expected), c.m_Small.empty() ? 0.0 : 1.0)
            << c.m_Mnemonic << " " << c.m_Operands.back();
        EXPECT_EQ(function.getConstants().size(), c.m_Constants)
            << c.m_Mnemonic << " " << c.m_Operands.back();
    }
}

TEST(FlowGraphReaderTest, SmallConstantSetsCompareByJaccard) {
    const auto set = [](std::initializer_list<uint64_t> values) {
        CSmallConstants constants;
        for (const uint64_t value : values) {
            constants.add(value);
        }
        return constants;
    };
    // For two empty sets the ratio would be 0 / 0. It is defined as 0.0, so two functions without
    // small constants do not count as alike on that ground.
    EXPECT_EQ(set({}).jaccard(set({})), 0.0);
    EXPECT_EQ(set({2, 3}).jaccard(set({2, 3})), 1.0);
    // One shared value, 3, out of the three in either set, 2, 3 and 4, gives 1/3.
    EXPECT_EQ(set({2, 3}).jaccard(set({3, 4})), 1.0 / 3.0);
    // Only equal values count: 0x30 and 0x31 are neighbours and still add nothing.
    EXPECT_EQ(set({2, 0x30}).jaccard(set({0x31, 0x40})), 0.0);
    // From 128 on, a value shares the bit of the one 128 below it.
    EXPECT_EQ(set({0x85}).jaccard(set({5})), 1.0);
    // Values outside 2..255 are not small constants.
    EXPECT_TRUE(set({0, 1, 256, 4096}).empty());
}
