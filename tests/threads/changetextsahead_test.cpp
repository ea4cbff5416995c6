// The change classes from instruction texts read while matching runs (at
// two threads and more) against those read once the matches are known: the
// same classes, changed instructions and differing positions, also for a
// file that ends early.
#include "changeclass.h"
#include "hex.h"
#include "syntheticprogram.h"
#include "testsupport/matchingfixture.h"
#include "testsupport/testutil.h"

#include <gtest/gtest.h>

using namespace matchingfixture;

namespace {

using CFiles = std::pair<CCallGraphFile, std::vector<CFlowGraphFileRecord>>;

// The program's records with operands, so that the texts tell more than
// the mnemonics: calls name their target, a body instruction whose first
// byte is small reads data at an address of `dataBase` given relative to
// the next instruction, the others take that byte as an immediate.
CFiles filesWithOperands(const CSyntheticProgram& program, uint64_t dataBase) {
    CFiles files{renderCallGraph(program), renderFlowGraphs(program)};
    for (CFlowGraphFileRecord& record : files.second) {
        for (CFlowGraphFileBlock& block : record.m_Blocks) {
            for (CFlowGraphFileInstruction& instruction : block.m_Instructions) {
                const std::string mnemonic = instruction.m_Mnemonic;
                const unsigned char first =
                    instruction.m_Bytes.empty()
                        ? 0
                        : static_cast<unsigned char>(instruction.m_Bytes[0]);
                if (instruction.m_CallTarget != 0) {
                    instruction.m_Operands = {hex(instruction.m_CallTarget)};
                } else if (mnemonic == "jz" || mnemonic == "jnz" || mnemonic == "jmp" ||
                           mnemonic == "ret") {
                    continue;
                } else if (first < 48) {
                    const uint64_t next = instruction.m_Address + instruction.m_Bytes.size();
                    instruction.m_Operands = {"rax", "qword ptr [rip + " +
                                                         hex(dataBase + first * 8 - next) + "]"};
                } else {
                    instruction.m_Operands = {"eax", hex(first)};
                }
                instruction.m_Text.clear();
            }
        }
    }
    return files;
}

// A hand-made program: functions of one or more blocks of instructions
// "mnemonic operands" (prime, text), one byte each, laid out from their
// address; a call's operand is its target.
struct CHandInstruction {
    uint32_t m_Prime;
    std::string m_Mnemonic;
    std::vector<std::string> m_Operands;
    uint64_t m_CallTarget = 0;
};
struct CHandFunction {
    uint64_t m_Address;
    std::string m_Name; // empty: unnamed
    std::vector<std::vector<CHandInstruction>> m_Blocks;
};

CFiles handMade(const std::vector<CHandFunction>& functions) {
    CFiles files;
    files.first.m_ExeFilename = "hand";
    for (const CHandFunction& function : functions) {
        files.first.m_Vertices.push_back(
            {function.m_Address, 0, function.m_Name.empty() ? 0u : 0x10u, 0, function.m_Name});
        CFlowGraphFileRecord record;
        record.m_EntryPoint = function.m_Address;
        uint64_t address = function.m_Address;
        for (const std::vector<CHandInstruction>& instructions : function.m_Blocks) {
            CFlowGraphFileBlock block;
            block.m_Address = address;
            block.m_Prime = 1;
            for (const CHandInstruction& instruction : instructions) {
                CFlowGraphFileInstruction written;
                written.m_Address = address;
                written.m_Prime = instruction.m_Prime;
                written.m_Mnemonic = instruction.m_Mnemonic;
                written.m_Operands = instruction.m_Operands;
                written.m_Bytes = std::string(1, static_cast<char>(instruction.m_Prime));
                written.m_CallTarget = instruction.m_CallTarget;
                if (instruction.m_CallTarget != 0) {
                    files.first.m_Edges.push_back(
                        {function.m_Address, address, instruction.m_CallTarget});
                }
                block.m_Prime *= instruction.m_Prime;
                block.m_Instructions.push_back(written);
                ++address;
            }
            if (!record.m_Blocks.empty()) {
                record.m_Edges.push_back({record.m_Blocks.back().m_Address, block.m_Address, 0});
            }
            record.m_Blocks.push_back(block);
        }
        files.second.push_back(record);
    }
    return files;
}

void expectSameClasses(const CChangeClasses& ahead, const CChangeClasses& after) {
    ASSERT_EQ(ahead.size(), after.size());
    for (std::size_t row = 0; row < after.size(); ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(ahead[row].m_Class, after[row].m_Class);
        EXPECT_EQ(ahead[row].m_ChangedInstructions, after[row].m_ChangedInstructions);
        EXPECT_EQ(ahead.differingPositions(row), after.differingPositions(row));
    }
    EXPECT_EQ(ahead.summary().line(), after.summary().line());
    EXPECT_EQ(ahead.problem(), after.problem());
}

class ChangeTextsAheadTest : public ::testing::Test {
protected:
    void SetUp() override {
        const CSyntheticProgram original = generateProgram(1500, 21);
        m_Primary = filesWithOperands(original, 0x900000);
        // Data moved as a whole: references to it are moves, not changes.
        m_Secondary = filesWithOperands(mutateProgram(original, 4, 30), 0x910000);
        writeFlowGraphsFile(m_Dir.file("p.flowGraphs"), m_Primary.second);
        writeFlowGraphsFile(m_Dir.file("s.flowGraphs"), m_Secondary.second);
    }

    // Matches the pair at `threads`, with the texts read ahead from the
    // files at those paths, and compares the classes with those of a
    // reading afterwards.
    void diffAndCompare(unsigned threads, const std::string& primaryPath,
                        const std::string& secondaryPath) {
        CTestDiff diff(m_Primary, m_Secondary, m_Setup);
        diff.m_Context.m_Threads = threads;
        const CDiffSide primary{diff.m_Primary.m_CallGraph, diff.m_Primary.m_Functions};
        const CDiffSide secondary{diff.m_Secondary.m_CallGraph, diff.m_Secondary.m_Functions};
        CChangeSource source(primaryPath, secondaryPath, threads);
        source.readAhead(primary, secondary);
        matchFunctions(diff.m_Context);
        const CDiffFigures figures;
        const CChangeClasses& ahead = source.get({primary, secondary, diff.m_Matches, figures});
        const CChangeClasses after(primary.m_CallGraph, secondary.m_CallGraph, primary.m_FlowGraphs,
                                   secondary.m_FlowGraphs, diff.m_Matches, primaryPath,
                                   secondaryPath, 1);
        expectSameClasses(ahead, after);
        m_Counts = ahead.summary();
        m_Problem = ahead.problem();
    }

    const CTestConfiguration m_Setup{
        readTextFile(std::string(VELMORA_SOURCE_DIR) + "/config/Corvane.xml")};
    CFiles m_Primary;
    CFiles m_Secondary;
    CTempDir m_Dir;
    CChangeSummary m_Counts;
    std::string m_Problem;
};

TEST_F(ChangeTextsAheadTest, ReadWhileMatchingGivesTheClassesOfAReadAfterwards) {
    for (const unsigned threads : {2u, 4u}) {
        SCOPED_TRACE(threads);
        diffAndCompare(threads, m_Dir.file("p.flowGraphs"), m_Dir.file("s.flowGraphs"));
        // Every class is there to be compared.
        for (const EChangeClass change : {EChangeClass::Identical, EChangeClass::Moved,
                                          EChangeClass::Operands, EChangeClass::Structure}) {
            EXPECT_GT(m_Counts.count(change), 10u) << changeClassName(change);
        }
    }
}

TEST_F(ChangeTextsAheadTest, AFileThatEndsEarlyLeavesTheSameClassesAndProblem) {
    // The secondary's data cut in the middle of its records.
    const std::string whole = encodeFlowGraphs(m_Secondary.second);
    writeGzipFile(m_Dir.file("cut.flowGraphs"), whole.substr(0, whole.size() / 2));
    diffAndCompare(2, m_Dir.file("p.flowGraphs"), m_Dir.file("cut.flowGraphs"));
    EXPECT_NE(m_Problem.find("cut.flowGraphs"), std::string::npos) << m_Problem;
    // The records before the cut are compared on their texts.
    EXPECT_GT(m_Counts.count(EChangeClass::Operands), 0u);
    // And a primary that is not there at all.
    diffAndCompare(4, m_Dir.file("missing.flowGraphs"), m_Dir.file("s.flowGraphs"));
    EXPECT_NE(m_Problem.find("missing.flowGraphs"), std::string::npos) << m_Problem;
}

TEST_F(ChangeTextsAheadTest, ASourceAskedForOtherProgramsReadsThemAfresh) {
    // Read ahead for one load of the pair, asked for the classes of
    // another: the reading ahead is stopped and the other's texts read.
    CTestDiff first(m_Primary, m_Secondary, m_Setup);
    CTestDiff diff(m_Primary, m_Secondary, m_Setup);
    const std::string primaryPath = m_Dir.file("p.flowGraphs");
    const std::string secondaryPath = m_Dir.file("s.flowGraphs");
    CChangeSource source(primaryPath, secondaryPath, 2);
    source.readAhead({first.m_Primary.m_CallGraph, first.m_Primary.m_Functions},
                     {first.m_Secondary.m_CallGraph, first.m_Secondary.m_Functions});
    diff.m_Context.m_Threads = 2;
    matchFunctions(diff.m_Context);
    const CDiffSide primary{diff.m_Primary.m_CallGraph, diff.m_Primary.m_Functions};
    const CDiffSide secondary{diff.m_Secondary.m_CallGraph, diff.m_Secondary.m_Functions};
    const CDiffFigures figures;
    expectSameClasses(source.get({primary, secondary, diff.m_Matches, figures}),
                      CChangeClasses(primary.m_CallGraph, secondary.m_CallGraph,
                                     primary.m_FlowGraphs, secondary.m_FlowGraphs, diff.m_Matches,
                                     primaryPath, secondaryPath, 1));
}

TEST(ChangeTextsAheadHandMadeTest, AFunctionMatchedAtOtherStructureStandsForNoOther) {
    // `a` calls the unnamed `u` before and `y` after, whose code is the
    // same; but `y` is matched by its name to a function of other code,
    // whose texts the classes do not compare: the call is a change, also
    // where every function's texts were read ahead.
    const CHandInstruction add{11, "add", {"eax", "5"}};
    const CHandInstruction ret{89, "ret", {}};
    const auto a = [&](uint64_t address, uint64_t callee) {
        return CHandFunction{
            address, "a", {{{2, "mov", {"eax", "1"}}, {97, "call", {hex(callee)}, callee}, ret}}};
    };
    const CFiles primary = handMade(
        {a(0x1000, 0x2000),
         {0x2000, "", {{add, ret}}},
         {0x3000, "y", {{{17, "cmp", {"eax", "2"}}, {73, "jz", {"0x3003"}}}, {add, ret}}}});
    const CFiles secondary = handMade({a(0x1100, 0x2100), {0x2100, "y", {{add, ret}}}});
    CTempDir dir;
    writeFlowGraphsFile(dir.file("p.flowGraphs"), primary.second);
    writeFlowGraphsFile(dir.file("s.flowGraphs"), secondary.second);
    const CTestConfiguration setup(
        readTextFile(std::string(VELMORA_SOURCE_DIR) + "/config/Corvane.xml"));
    CTestDiff diff(primary, secondary, setup);
    const CDiffSide primarySide{diff.m_Primary.m_CallGraph, diff.m_Primary.m_Functions};
    const CDiffSide secondarySide{diff.m_Secondary.m_CallGraph, diff.m_Secondary.m_Functions};
    CChangeSource source(dir.file("p.flowGraphs"), dir.file("s.flowGraphs"), 2);
    source.readAhead(primarySide, secondarySide);
    diff.m_Context.m_Threads = 2;
    matchFunctions(diff.m_Context);
    ASSERT_EQ(diff.m_Matches.size(), 2u);
    const CDiffFigures figures;
    const CChangeClasses& ahead = source.get({primarySide, secondarySide, diff.m_Matches, figures});
    const CChangeClasses after(primarySide.m_CallGraph, secondarySide.m_CallGraph,
                               primarySide.m_FlowGraphs, secondarySide.m_FlowGraphs, diff.m_Matches,
                               dir.file("p.flowGraphs"), dir.file("s.flowGraphs"), 1);
    expectSameClasses(ahead, after);
    // Row 0 is a's match (the lower primary address).
    EXPECT_EQ(ahead[0].m_Class, EChangeClass::Operands);
    EXPECT_EQ(ahead.differingPositions(0), std::vector<uint32_t>{1});
    EXPECT_EQ(ahead[1].m_Class, EChangeClass::Structure);
}

} // namespace
