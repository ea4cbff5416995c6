// Loading the two executables of a diff on two threads leaves what loading
// them one after the other leaves: the programs and the numbers of their
// unnamed functions, the mnemonic table, the outcome, and the log lines and
// reports in their order.
#include "deferredlog.h"
#include "loadedprogram.h"
#include "logging.h"
#include "pairloader.h"
#include "testsupport/modelfixtures.h"
#include "testsupport/testutil.h"

#include <gtest/gtest.h>

namespace {

// The files of one executable. Records are written as a .flowGraphs file;
// `m_Tail` is appended to their data (damage), and `m_Missing` leaves the
// .flowGraphs file out. `m_CallGraphCut` bytes are cut off the end of the
// call graph's data.
struct CSideFiles {
    CCallGraphFile m_CallGraph;
    std::vector<CFlowGraphFileRecord> m_Records;
    std::string m_Tail;
    bool m_Missing = false;
    std::size_t m_CallGraphCut = 0;
};

CSideFiles sideOf(CCallGraphFile callGraph, std::vector<CFlowGraphFileRecord> records) {
    CSideFiles side;
    side.m_CallGraph = std::move(callGraph);
    side.m_Records = std::move(records);
    return side;
}

void writeSide(const std::string& base, const CSideFiles& side) {
    const std::string callGraph = encodeCallGraph(side.m_CallGraph);
    writeGzipFile(
        base + ".callGraph",
        callGraph.substr(0, callGraph.size() - std::min(side.m_CallGraphCut, callGraph.size())));
    if (!side.m_Missing) {
        writeGzipFile(base + ".flowGraphs", encodeFlowGraphs(side.m_Records) + side.m_Tail);
    }
}

// Everything of a pair load that the diff or a user could see. Log lines are
// kept from their opening quotation mark on, without the time.
struct CPairOutcome {
    std::vector<std::string> m_Names[2];
    // First and next number of the unnamed functions, primary then secondary.
    std::vector<uint32_t> m_Unnamed;
    std::vector<std::string> m_Mnemonics;
    std::vector<std::string> m_Messages;
    bool m_Damaged = false;
    std::string m_Error;
};

std::string describe(const CDeferredLog::CEntry& entry) {
    switch (entry.m_Kind) {
    case CDeferredLog::EKind::LOG:
        return entry.m_Text.substr(std::min(entry.m_Text.find('"'), entry.m_Text.size()));
    case CDeferredLog::EKind::ERROR:
        return "error: " + entry.m_Text;
    case CDeferredLog::EKind::WARNING:
        return "warning: " + entry.m_Text;
    }
    return "";
}

// The primes the fixtures use.
constexpr uint32_t g_HighestPrime = 16;

CPairOutcome loadPair(const std::string& directory, bool twoThreads) {
    CPairOutcome outcome;
    CLoadedProgram programs[2];
    CMnemonicTable mnemonics;
    CDeferredLog log;
    {
        // Holds back the calling thread's messages too, with the second
        // thread's replayed among them.
        const CDeferredLogScope scope(log);
        try {
            outcome.m_Damaged = loadProgramPair(
                directory + "/a", directory + "/b", programs[0], programs[1], mnemonics, twoThreads,
                [](const CLoadedProgram& program, double seconds) {
                    EXPECT_GE(seconds, 0.0);
                    writeLog("\"loaded " + program.getCallGraph().getFilename() + "\"\n");
                });
        } catch (const std::exception& error) {
            outcome.m_Error = error.what();
        }
    }
    for (int side = 0; side < 2; ++side) {
        const CCallGraph& callGraph = programs[side].getCallGraph();
        for (CCallGraph::Vertex v = 0; v < callGraph.getVertexCount(); ++v) {
            outcome.m_Names[side].push_back(callGraph.getName(v));
        }
        outcome.m_Unnamed.push_back(programs[side].getFirstUnnamed());
        outcome.m_Unnamed.push_back(programs[side].getNextUnnamed());
    }
    for (uint32_t prime = 0; prime <= g_HighestPrime; ++prime) {
        if (const std::string* text = mnemonics.findMnemonic(prime)) {
            outcome.m_Mnemonics.push_back(std::to_string(prime) + "=" + *text);
        }
    }
    for (const CDeferredLog::CEntry& entry : log.getEntries()) {
        outcome.m_Messages.push_back(describe(entry));
    }
    return outcome;
}

// A call graph of the functions at `named` (symbol names "f<hex>") and at
// `unnamed` (no name: numbered by the reader), sorted by address.
CCallGraphFile callGraphOf(std::vector<uint64_t> named, std::vector<uint64_t> unnamed) {
    CCallGraphFile file = makeCallGraphFile({});
    std::vector<std::pair<uint64_t, bool>> functions;
    for (const uint64_t address : named) {
        functions.emplace_back(address, true);
    }
    for (const uint64_t address : unnamed) {
        functions.emplace_back(address, false);
    }
    std::sort(functions.begin(), functions.end());
    for (const auto& [address, isNamed] : functions) {
        std::ostringstream name;
        name << "f" << std::hex << address;
        file.m_Vertices.push_back(
            {address, 0, isNamed ? 0x10u : 0u, 0, isNamed ? name.str() : std::string()});
    }
    return file;
}

// A record of one block at `address` whose instructions have the primes and
// mnemonic texts given.
CFlowGraphFileRecord recordOf(uint64_t address,
                              std::vector<std::pair<uint32_t, std::string>> instructions) {
    CFlowGraphFileRecord record = makeRecord(address, {{address, {}}});
    for (const auto& [prime, mnemonic] : instructions) {
        CFlowGraphFileInstruction instruction;
        instruction.m_Address = address + record.m_Blocks[0].m_Instructions.size();
        instruction.m_Prime = prime;
        instruction.m_Mnemonic = mnemonic;
        record.m_Blocks[0].m_Instructions.push_back(instruction);
    }
    return record;
}

struct CPairCase {
    const char* m_What;
    CSideFiles m_Primary;
    CSideFiles m_Secondary;
    // What the load must show, one after the other and at once alike.
    std::vector<std::string> m_Names[2];
    std::size_t m_Messages;
    bool m_Damaged;
    std::string m_ErrorStart;
};

std::vector<CPairCase> pairCases() {
    const CSideFiles plain = sideOf(callGraphOf({0x10}, {0x20, 0x30}),
                                    {recordOf(0x10, {{2, "mov"}, {3, "add"}}),
                                     recordOf(0x20, {{2, "mov"}}), recordOf(0x30, {{5, "ret"}})});
    CSideFiles obsolete = plain;
    obsolete.m_CallGraph.m_Version = 2;
    CSideFiles damaged = plain;
    damaged.m_Tail = encodeFlowGraphRecord(recordOf(0x30, {{5, "ret"}})).substr(0, 30);
    damaged.m_Records.pop_back();
    CSideFiles missing = plain;
    missing.m_Missing = true;
    // Refused after its version is read, while it is still being decoded.
    CSideFiles unknownVersion = plain;
    unknownVersion.m_CallGraph.m_Version = 7;
    // Read up to its calls, which set the secondary going on a second thread.
    CSideFiles cutInCalls = plain;
    cutInCalls.m_CallGraph.m_Edges = {{0x10, 0x14, 0x20}, {0x20, 0x24, 0x30}};
    cutInCalls.m_CallGraphCut = 4;
    const std::vector<std::string> plainNames = {"f10", "0", "1"};
    return {
        {"unnamed functions on both sides",
         plain,
         sideOf(callGraphOf({0x40}, {0x10, 0x50}),
                {recordOf(0x10, {{2, "mov"}, {7, "jmp"}}), recordOf(0x40, {{11, "nop"}})}),
         {plainNames, {"2", "f40", "3"}},
         2,
         false,
         ""},
        {"a prime with two texts in the secondary alone",
         plain,
         sideOf(callGraphOf({0x10}, {}), {recordOf(0x10, {{13, "shl"}, {13, "sal"}, {13, "sal"}})}),
         {plainNames, {"f10"}},
         5,
         false,
         ""},
        {"a prime that stands for another text on the other side",
         plain,
         sideOf(callGraphOf({0x10}, {}), {recordOf(0x10, {{3, "sub"}, {3, "sub"}, {2, "mov"}})}),
         {plainNames, {"f10"}},
         5,
         false,
         ""},
        {"a collision reported on both sides",
         sideOf(callGraphOf({0x10}, {}), {recordOf(0x10, {{3, "add"}, {3, "adc"}})}),
         sideOf(callGraphOf({0x10}, {}), {recordOf(0x10, {{3, "add"}, {3, "adc"}})}),
         {{"f10"}, {"f10"}},
         5,
         false,
         ""},
        {"the secondary's flow graphs end in a damaged record",
         plain,
         damaged,
         {plainNames, {"f10", "2", "3"}},
         4,
         true,
         ""},
        {"the primary's flow graphs are damaged and the secondary's obsolete",
         damaged,
         obsolete,
         {plainNames, {"f10", "2", "3"}},
         6,
         true,
         ""},
        {"the primary's flow graphs are missing",
         missing,
         plain,
         {plainNames, {}},
         0,
         false,
         "file not found: "},
        {"the primary's call graph ends within its calls",
         cutInCalls,
         plain,
         {{}, {}},
         0,
         false,
         "truncated callGraph file "},
        {"the secondary's flow graphs are missing",
         plain,
         missing,
         {plainNames, {"f10", "2", "3"}},
         1,
         false,
         "file not found: "},
        {"the primary's call graph is of an unknown version",
         unknownVersion,
         plain,
         {{}, {}},
         0,
         false,
         "unsupported file version: 7"},
        {"the secondary's call graph is of an unknown version",
         plain,
         unknownVersion,
         {plainNames, {}},
         1,
         false,
         "unsupported file version: 7"},
    };
}

TEST(PairLoaderTest, TwoThreadsLeaveWhatOneAfterTheOtherLeaves) {
    for (const CPairCase& c : pairCases()) {
        SCOPED_TRACE(c.m_What);
        CTempDir directory;
        writeSide(directory.file("a"), c.m_Primary);
        writeSide(directory.file("b"), c.m_Secondary);
        const CPairOutcome sequential = loadPair(directory.path(), false);
        EXPECT_EQ(sequential.m_Names[0], c.m_Names[0]);
        EXPECT_EQ(sequential.m_Names[1], c.m_Names[1]);
        EXPECT_EQ(sequential.m_Messages.size(), c.m_Messages)
            << ::testing::PrintToString(sequential.m_Messages);
        EXPECT_EQ(sequential.m_Damaged, c.m_Damaged);
        EXPECT_TRUE(sequential.m_Error.starts_with(c.m_ErrorStart)) << sequential.m_Error;
        EXPECT_EQ(sequential.m_Error.empty(), c.m_ErrorStart.empty()) << sequential.m_Error;
        // Several rounds: the two threads finish in either order.
        for (int round = 0; round < 4; ++round) {
            const CPairOutcome parallel = loadPair(directory.path(), true);
            EXPECT_EQ(parallel.m_Names[0], sequential.m_Names[0]);
            EXPECT_EQ(parallel.m_Names[1], sequential.m_Names[1]);
            EXPECT_EQ(parallel.m_Mnemonics, sequential.m_Mnemonics);
            EXPECT_EQ(parallel.m_Messages, sequential.m_Messages);
            EXPECT_EQ(parallel.m_Damaged, sequential.m_Damaged);
            EXPECT_EQ(parallel.m_Error, sequential.m_Error);
            EXPECT_EQ(parallel.m_Unnamed, sequential.m_Unnamed);
        }
    }
}

TEST(PairLoaderTest, SecondaryNumbersItsUnnamedFunctionsOnFromThePrimarys) {
    const CPairCase c = pairCases().front();
    CTempDir directory;
    writeSide(directory.file("a"), c.m_Primary);
    writeSide(directory.file("b"), c.m_Secondary);
    for (const bool twoThreads : {false, true}) {
        const CPairOutcome outcome = loadPair(directory.path(), twoThreads);
        EXPECT_EQ(outcome.m_Unnamed, (std::vector<uint32_t>{0, 2, 2, 4})) << twoThreads;
        EXPECT_EQ(outcome.m_Mnemonics,
                  (std::vector<std::string>{"2=mov", "3=add", "5=ret", "7=jmp", "11=nop"}));
        EXPECT_EQ(outcome.m_Messages,
                  (std::vector<std::string>{"\"loaded a\"\n", "\"loaded b\"\n"}));
    }
}

} // namespace
