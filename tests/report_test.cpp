// The readable results: names demangled, JSON text escaped from hostile
// bytes, instruction texts read back from .flowGraphs files, and the HTML
// report's detail folder and its rollback, on a small diff matched by hand.
// The page itself is checked in a browser by tests/browser.
#include "commandline.h"
#include "demangle.h"
#include "htmlreport.h"
#include "inputfilewriter.h"
#include "instructiontexts.h"
#include "jsontext.h"
#include "jsonwriter.h"
#include "testsupport/matchingfixture.h"
#include "testsupport/testutil.h"
#include "testsupport/writerfixture.h"

#include <boost/filesystem.hpp>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

using namespace matchingfixture;
namespace fs = boost::filesystem;

namespace {

// Checks option parsing, demangling, JSON encoding, the instruction text reader and the two report
// writers against literal expected values. The first tests call one function on a table of cases
// or on small files in a temporary directory, with record() and instruction() building the input
// for the reader. The CReportTest tests share one diff whose matches the fixture's constructor
// adds and scores itself; writeDiff sends it to a writer, and the tests then look at the files
// left in the directory. HOSTILE serves both as a name that cannot be demangled and as a function
// name that would break out of a script element if it were written raw.
const char* const HOSTILE = "</script><img src=x onerror=alert(1)>";

TEST(ReportOptionsTest, SwitchesComeAfterTheSpecifiedOptionsAndLeaveTheDefaultFileAlone) {
    // The parser takes its arguments in the form of main(), so a program name is put in front. The
    // vector is taken by value, which lets each call insert into its own copy.
    const auto options = [](std::vector<const char*> arguments) {
        arguments.insert(arguments.begin(), "velmora");
        return diffOptionsOf(parseCommandLine(static_cast<int>(arguments.size()), arguments.data(),
                                              buildOptionTable()));
    };
    const CDiffOptions both = options({"-r", "--json"});
    EXPECT_TRUE(both.m_WriteReport && both.m_WriteJson);
    // Without -l or -x the results document is still written.
    EXPECT_TRUE(both.writesBinary());
    const CDiffOptions none = options({"-l"});
    EXPECT_FALSE(none.m_WriteReport || none.m_WriteJson);
    // A shortened spelling has to select the same switch as the full one.
    EXPECT_TRUE(options({"--rep"}).m_WriteReport);

    std::ostringstream usage;
    writeUsage(usage, buildOptionTable());
    const std::string text = usage.str();
    // Comparing offsets in the usage text checks the order of the options without fixing the
    // wording around them.
    EXPECT_LT(text.find("--verbose"), text.find("--report"));
    EXPECT_LT(text.find("--report"), text.find("--json"));
}

TEST(DemangleTest, CppNamesAreDemangledAndOthersLeftAlone) {
    // Malformed names go through the same call as good ones, so they have to come back with their
    // table entry and must not throw.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"_ZN3foo3barEv", "foo::bar()"},
        {"_ZNKSt6vectorIiSaIiEE4sizeEv", "std::vector<int, std::allocator<int> >::size() const"},
        // Linker suffixes stay after the demangled name.
        {"_ZdlPv@GLIBCXX_3.4", "operator delete(void*)@GLIBCXX_3.4"},
        {"_Z3foov.cold", "foo() [clone .cold]"},
        {"main", ""},
        {"_Z", ""},
        {"_Zinvalid!", ""},
        {"", ""},
        {HOSTILE, ""},
    };
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(demangleName(name), expected) << name;
    }
}

TEST(JsonTextTest, StringsAreEscapedAndAlwaysValidUtf8) {
    // Each input has two expected texts because the same string is encoded for a JSON file and for
    // a script element in a page. They differ for <, >, & and U+2028.
    struct CCase {
        std::string m_Input;
        std::string m_File;
        std::string m_Html;
    };
    const std::vector<CCase> cases = {
        {"plain", "\"plain\"", "\"plain\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\"", "\"a\\\"b\\\\c\""},
        {std::string("\n\t\r\x01\x7f", 5), "\"\\n\\t\\r\\u0001\\u007f\"",
         "\"\\n\\t\\r\\u0001\\u007f\""},
        {HOSTILE, std::string("\"") + HOSTILE + "\"",
         "\"\\u003c/script\\u003e\\u003cimg src=x onerror=alert(1)\\u003e\""},
        {"a&b", "\"a&b\"", "\"a\\u0026b\""},
        // Valid multi-byte sequences pass; U+2028 is escaped for scripts only.
        {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"",
         "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},
        {"\xe2\x80\xa8", "\"\xe2\x80\xa8\"", "\"\\u2028\""},
        // Stray, overlong, surrogate, too large and cut sequences: U+FFFD per byte.
        {"\x80", "\"\\ufffd\"", "\"\\ufffd\""},
        {"\xc0\xaf", "\"\\ufffd\\ufffd\"", "\"\\ufffd\\ufffd\""},
        {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\"", "\"\\ufffd\\ufffd\\ufffd\""},
        {"\xf4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\"",
         "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},
        {"x\xe2\x82", "\"x\\ufffd\\ufffd\"", "\"x\\ufffd\\ufffd\""},
    };
    for (const CCase& testCase : cases) {
        std::string file;
        std::string html;
        // Without a third argument the text is made for a file. The function appends to what it is
        // given, so every case starts with fresh strings.
        appendJsonString(file, testCase.m_Input);
        appendJsonString(html, testCase.m_Input, EJsonTarget::HtmlScript);
        EXPECT_EQ(file, testCase.m_File) << testCase.m_Input;
        EXPECT_EQ(html, testCase.m_Html) << testCase.m_Input;
    }
}

TEST(JsonTextTest, NumbersReadBackExactlyAndAddressesAreHexStrings) {
    // The number has to be short and still read back as the same double, so 0.1 stays "0.1" and is
    // not padded to 17 digits. JSON has no spelling for NaN or infinity, and both become null.
    const std::vector<std::pair<double, std::string>> cases = {
        {1.0, "1"},
        {0.0, "0"},
        {0.1, "0.1"},
        {0.9818466817792778, "0.9818466817792778"},
        {1e-7, "1e-07"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& [value, expected] : cases) {
        std::string text;
        appendJsonNumber(text, value);
        EXPECT_EQ(text, expected);
    }
    std::string text;
    // An address is written as a string because 0x123456789abcdef lies above 2^53, where a reader
    // that keeps JSON numbers as doubles would round it. The two calls append to the same text
    // with nothing between them, hence the two quotes in the middle of the expected value. Zero is
    // not padded.
    appendJsonAddress(text, 0x123456789abcdefULL);
    appendJsonAddress(text, 0);
    EXPECT_EQ(text, "\"0x123456789abcdef\"\"0x0\"");
}

CFlowGraphFileInstruction instruction(uint64_t address, std::string mnemonic,
                                      std::vector<std::string> operands, std::string text) {
    CFlowGraphFileInstruction result;
    result.m_Address = address;
    result.m_Mnemonic = std::move(mnemonic);
    result.m_Operands = std::move(operands);
    // The prime and the single byte are the same for every instruction. The tests that read these
    // records back compare only addresses, operands and texts, so a test that depends on either
    // value has to set it itself.
    result.m_Prime = 2;
    result.m_Bytes = "\x90";
    result.m_Text = std::move(text);
    return result;
}

CFlowGraphFileRecord record(uint64_t entry, std::vector<CFlowGraphFileInstruction> instructions) {
    CFlowGraphFileRecord result;
    result.m_EntryPoint = entry;
    CFlowGraphFileBlock block;
    block.m_Address = entry;
    block.m_Instructions = std::move(instructions);
    result.m_Blocks.push_back(block);
    // The record has one block, so its entry address has to serve as both ends of the edge.
    result.m_Edges.push_back({entry, entry, 1});
    return result;
}

TEST(InstructionTextsTest, WantedRecordsAreReadOnceWithTheirTexts) {
    CTempDir directory;
    const std::string path = directory.file("p.flowGraphs");
    writeFlowGraphsFile(
        path,
        {record(0x100, {instruction(0x100, "mov", {"rax", "[rbp - 8]"}, "mov rax, [rbp - 8]")}),
         record(0x200, {instruction(0x200, "push", {"rbp"}, "unwanted")}),
         // Without a text, the mnemonic and the operands stand in.
         record(0x300,
                {instruction(0x300, "add", {"eax", "1"}, ""), instruction(0x301, "ret", {}, "")}),
         // A second record of a function is dropped, as the differ drops it.
         record(0x100, {instruction(0x100, "nop", {}, "second")})});
    std::vector<CFunctionTexts> seen;
    // Of the wanted functions, 0x400 is not in the file and causes neither a visit nor an error,
    // while 0x200 is in the file but was not asked for. Two visits remain, in the order of the
    // file.
    readInstructionTexts(path, {0x100, 0x300, 0x400},
                         [&](const CFunctionTexts& texts) { seen.push_back(texts); });
    // The size checks are ASSERTs because the lines after them index into the vectors.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].m_EntryPoint, 0x100u);
    ASSERT_EQ(seen[0].m_Instructions.size(), 1u);
    EXPECT_EQ(seen[0].m_Instructions[0].m_Text, "mov rax, [rbp - 8]");
    EXPECT_EQ(seen[1].m_EntryPoint, 0x300u);
    ASSERT_EQ(seen[1].m_Instructions.size(), 2u);
    EXPECT_EQ(seen[1].m_Instructions[0].m_Address, 0x300u);
    EXPECT_EQ(seen[1].m_Instructions[0].m_Text, "add eax, 1");
    EXPECT_EQ(seen[1].m_Instructions[1].m_Text, "ret");

    // A damaged file: the records before the damage are visited, then the
    // error names the file.
    const std::string content =
        encodeFlowGraphs({record(0x100, {instruction(0x100, "nop", {}, "nop")}),
                          record(0x300, {instruction(0x300, "nop", {}, "nop")})});
    // The content is cut before it is compressed, so the gzip stream itself is complete and the
    // damage lies in the data. The ten lost bytes belong to the second record, which is why
    // exactly one visit is expected below.
    writeGzipFile(path, content.substr(0, content.size() - 10));
    seen.clear();
    try {
        readInstructionTexts(path, {0x100, 0x300},
                             [&](const CFunctionTexts& texts) { seen.push_back(texts); });
        ADD_FAILURE() << "a truncated file was read without an error";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find(path), std::string::npos) << error.what();
    }
    EXPECT_EQ(seen.size(), 1u);
}

// A file of several hundred kilobytes: records, operands and texts fall
// across the boundaries of the pieces the reader takes at a time, read and
// skipped alike.
TEST(InstructionTextsTest, LargeFilesAreReadAcrossPieces) {
    CTempDir directory;
    const std::string path = directory.file("large.flowGraphs");
    std::vector<CFlowGraphFileRecord> records;
    std::vector<uint64_t> wanted;
    for (uint64_t function = 0; function < 600; ++function) {
        // Entries lie 0x100 apart and a function has at most seven instructions, one address
        // apart, so no two functions overlap.
        const uint64_t entry = 0x10000 + function * 0x100;
        std::vector<CFlowGraphFileInstruction> instructions;
        // Counts and lengths are computed from the indexes so that the callback below can compute
        // them again. Function 8 has 1 + 8 % 7 = 2 instructions, whose second operands are 1 + 248
        // = 249 and 1 + 265 = 266 characters long.
        for (uint64_t i = 0; i < 1 + function % 7; ++i) {
            const std::string operand(1 + (function * 31 + i * 17) % 300, 'a' + i % 26);
            instructions.push_back(instruction(entry + i, "mov", {"rax", operand},
                                               std::to_string(function) + "/" + std::to_string(i)));
        }
        records.push_back(record(entry, std::move(instructions)));
        // Functions 1, 4, 7 and so on are left out, so skipped records alternate with read ones
        // through the whole file.
        if (function % 3 != 1) {
            wanted.push_back(entry);
        }
    }
    writeFlowGraphsFile(path, records);
    std::vector<uint64_t> seen;
    readInstructionTexts(path, wanted, [&](const CFunctionTexts& texts) {
        seen.push_back(texts.m_EntryPoint);
        // Turns the entry point back into the index used above: 0x10800 gives 0x800 / 0x100 = 8.
        const uint64_t function = (texts.m_EntryPoint - 0x10000) / 0x100;
        // A failed ASSERT leaves only this callback. Reading goes on with the next function, and
        // the comparison of the visits after it still runs.
        ASSERT_EQ(texts.m_Instructions.size(), 1 + function % 7);
        for (uint64_t i = 0; i < texts.m_Instructions.size(); ++i) {
            const CInstructionText& instruction = texts.m_Instructions[i];
            EXPECT_EQ(instruction.m_Address, texts.m_EntryPoint + i);
            EXPECT_EQ(instruction.m_Text, std::to_string(function) + "/" + std::to_string(i));
            ASSERT_EQ(instruction.m_Operands.size(), 2u);
            EXPECT_EQ(instruction.m_Operands[1].size(), 1 + (function * 31 + i * 17) % 300);
        }
    });
    // Comparing whole vectors also checks the order of the visits and that no function is missed
    // or visited twice.
    EXPECT_EQ(seen, wanted);
}

// Two functions with hostile names, one changed between the two sides, one
// identical.
CTestProgram hostileProgram(bool secondary) {
    CTestProgram result;
    CTestFunction& changed = result.function(0x1000, HOSTILE);
    // The last number of the second block is the only difference between the two sides: 11 in the
    // primary, 13 in the secondary.
    changed.block({2, 3}).block({5, secondary ? 13u : 11u}).edge(0, 1);
    result.function(0x2000, "_ZN3foo3barEv").block({7, 3}).block({5}).edge(0, 1);
    return result;
}

// Holds one scored diff of two function pairs, so that a test only has to choose a writer and look
// at its output. No matching step is run; the constructor enters the matches directly, which keeps
// the outcome independent of the matching code.
class CReportTest : public testing::Test {
protected:
    CReportTest()
        : m_Configuration({"function: name hash matching"}, {"basicBlock: entry point matching"},
                          {{"function: name hash matching", 1.0}}),
          m_Diff(hostileProgram(false), hostileProgram(true), m_Configuration) {
        for (uint64_t address : {0x1000u, 0x2000u}) {
            CFunctionMatch* match =
                m_Diff.m_Context.m_Store
                    .add(m_Diff.m_Primary.function(address), m_Diff.m_Secondary.function(address),
                         "function: name hash matching")
                    .first;
            const auto& configuration = m_Configuration.configuration();
            match->addBasicBlockMatch(address, address,
                                      configuration.internAlgorithmName("basicBlock: hash"));
            // The identical function gets both of its blocks matched, the changed one only its
            // entry block. That leaves the changed function with an unmatched block on each side.
            if (address == 0x2000) {
                match->addBasicBlockMatch(address + 0x10, address + 0x10,
                                          configuration.internAlgorithmName("basicBlock: hash"));
            }
            // Scoring comes after the block pairs are added, so that it sees the complete match.
            scoreMatch(*match, configuration);
        }
    }

    void write(CWriter& writer) {
        writeDiff(writer, m_Diff, figuresOf(m_Diff, m_Configuration.configuration()));
    }

    // The argument decides where the detail goes: with 0 it is put into a folder, with the default
    // limit this small diff stays inside the page.
    CHtmlReportWriter reportWriter(uint64_t inlineInstructions) {
        return CHtmlReportWriter(m_Directory.file("a vs b.html"), "", "", inlineInstructions);
    }

    // Has to be declared before m_Diff: members are initialized in the order of declaration, and
    // m_Diff is constructed with it.
    CTestConfiguration m_Configuration;
    CTestDiff m_Diff;
    CTempDir m_Directory;
};

TEST_F(CReportTest, HostileNamesStayTextInThePageAndStringsInTheJson) {
    CHtmlReportWriter report = reportWriter(CHtmlReportWriter::DEFAULT_INLINE_INSTRUCTIONS);
    write(report);
    CJsonWriter json(m_Directory.file("a vs b.json"));
    write(json);

    const std::string page = readTextFile(m_Directory.file("a vs b.html"));
    // The name reaches the page only in its escaped form: nothing in it can
    // end a script element or open a tag.
    EXPECT_EQ(page.find("<img"), std::string::npos);
    // The escaped name still contains "onerror=alert(1)". The search therefore includes the
    // closing ">", which follows it directly only in the raw form.
    EXPECT_EQ(page.find("onerror=alert(1)>"), std::string::npos);
    EXPECT_NE(page.find("\"\\u003c/script\\u003e\\u003cimg src=x onerror=alert(1)\\u003e\""),
              std::string::npos);
    // Demangled beside the raw name.
    EXPECT_NE(page.find("\"_ZN3foo3barEv\",\"foo::bar()\""), std::string::npos);

    const std::string text = readTextFile(m_Directory.file("a vs b.json"));
    // The JSON file is not embedded in a page, so the name stands there unescaped, as it has no
    // quotes, backslashes or control characters.
    EXPECT_NE(text.find(std::string("\"name\":\"") + HOSTILE + "\""), std::string::npos);
    EXPECT_NE(text.find("\"name\":\"_ZN3foo3barEv\",\"demangled\":\"foo::bar()\""),
              std::string::npos);
}

TEST_F(CReportTest, LargeDetailGoesIntoAFolderThatReplacesAnOldOne) {
    const std::string folder = m_Directory.file("a vs b.files");
    // Stands for the folder of an earlier report, with an entry that must not survive.
    fs::create_directories(folder + "/stale");

    CHtmlReportWriter inPage = reportWriter(CHtmlReportWriter::DEFAULT_INLINE_INSTRUCTIONS);
    write(inPage);
    // The detail of the changed function is in the page; an old folder goes.
    EXPECT_FALSE(fs::exists(folder));
    const std::string page = readTextFile(m_Directory.file("a vs b.html"));
    EXPECT_NE(page.find("id=\"velmora-shard-p0\""), std::string::npos);
    EXPECT_NE(page.find("id=\"velmora-shard-s0\""), std::string::npos);
    EXPECT_NE(page.find("\"folder\":null"), std::string::npos);

    CHtmlReportWriter inFolder = reportWriter(0);
    write(inFolder);
    // Listing the whole directory also shows that no temporary file or folder stays behind.
    EXPECT_EQ(namesIn(m_Directory.path()),
              (std::vector<std::string>{"a vs b.files", "a vs b.html"}));
    EXPECT_EQ(namesIn(folder), (std::vector<std::string>{"p0.js", "s0.js"}));
    // Only the changed function (row 0) has detail; without inputs no texts.
    const std::string shard = readTextFile(folder + "/p0.js");
    // rfind with position 0 tests whether the text starts with this prefix. The shard has to be a
    // call carrying its own name, followed by the rows as keys.
    EXPECT_EQ(shard.rfind("velmoraShard(\"p0\",\n{\"0\":{", 0), 0u) << shard;
    EXPECT_NE(shard.find("\"t\":null"), std::string::npos);
    EXPECT_EQ(shard.find("\"1\":"), std::string::npos);
    EXPECT_NE(readTextFile(m_Directory.file("a vs b.html")).find("\"folder\":\"a vs b.files\""),
              std::string::npos);
}

TEST_F(CReportTest, AFailedPageLeavesNeitherPageNorFolder) {
    // A directory where the page should go makes its final rename fail after
    // the folder was moved into place.
    fs::create_directories(m_Directory.file("a vs b.html/occupied"));
    CHtmlReportWriter report = reportWriter(0);
    EXPECT_THROW(write(report), std::runtime_error);
    // The one name left is the directory made above, not a page. The detail folder, already in
    // place when the rename failed, has to be gone again.
    EXPECT_EQ(namesIn(m_Directory.path()), std::vector<std::string>{"a vs b.html"});
}

} // namespace
