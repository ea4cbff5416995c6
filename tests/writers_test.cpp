// The three results formats and the writer chain, on a small diff whose
// matches are set by hand.
#include "binarywriter.h"
#include "logwriter.h"
#include "testsupport/gunzip.h"
#include "testsupport/matchingfixture.h"
#include "testsupport/testutil.h"
#include "testsupport/writerfixture.h"
#include "writer.h"
#include "xmltext.h"
#include "xmlwriter.h"

#include <boost/filesystem.hpp>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <iconv.h>
#include <initializer_list>
#include <map>
#include <pugixml.hpp>
#include <regex>
#include <string>
#include <vector>

using namespace matchingfixture;
namespace fs = boost::filesystem;

namespace {

// The step names serve twice: as keys that set up the configuration and as text expected word for
// word in the files. This one has 28 characters, so the log pads it with 32 dots to reach its
// 60-character name column.
const char* const NAME_HASH = "function: name hash matching";
// 59 characters: the longest step name, followed by a single dot.
const char* const FLOWGRAPH_BOTTOM_UP =
    "function: MD index matching (flowgraph MD index, bottom up)";
const char* const ENTRY_POINT = "basicBlock: entry point matching";
// This step is configured without a confidence value, which is why the log's confidence table is
// expected to show -1 for it.
const char* const PRIME = "basicBlock: prime matching (0 instructions minimum)";

// Takes nine hexadecimal digits, so it shows that no format cuts an address to 32 bits and that
// names padded to eight digits can grow longer.
const uint64_t FAR_AWAY = 0x123456789; // above 4 GiB

// main calls helper; main's third block differs between the two sides; far
// lies above 4 GiB; lonely and extra exist on one side only.
CTestProgram program(bool secondary) {
    // The expected totals follow from this program. Each side has 4 functions, 3+1+1+2 = 7 blocks,
    // 3+1 = 4 flow graph edges and 6+2+1+3 = 12 instructions. A change here means new numbers in
    // nearly every expected text below.
    CTestProgram result;
    CTestFunction& main = result.function(0x1000, "main");
    // The call counts as an instruction, so the first block has three, at 1000, 1001 and 1002. The
    // next block starts at 1010, because the expected texts place the blocks of a function 0x10
    // apart.
    main.block({2, 3}).call(0x2000).block({5}).block({7, secondary ? 13u : 11u});
    // Only the edge from block 0 to block 1 joins two blocks that matchByHand pairs. The other two
    // end in the unmatched third block, which gives main 1 matched edge of 3.
    main.edge(0, 1).edge(0, 2).edge(1, 2);
    // The name holds markup characters: the log must print them as they are, the XML of the
    // compressed results must escape them.
    result.function(0x2000, "helper<&>").block({2, 3});
    // Each side gets one function at an address the other side lacks, so both sides count four
    // functions and each has one to list as unmatched.
    if (secondary) {
        result.function(0x5000, "extra").block({17});
    } else {
        result.function(0x3000, "lonely").block({13});
    }
    result.function(FAR_AWAY, "far").block({5, 7}).block({3}).edge(0, 1);
    return result;
}

// GoogleTest builds a new fixture for each test, so every test starts with an unmatched diff and a
// directory of its own. A test that wants matches calls matchByHand before it writes or asks for
// figures.
class CWriterTest : public testing::Test {
protected:
    CWriterTest()
        : m_Configuration(
              {NAME_HASH, FLOWGRAPH_BOTTOM_UP}, {ENTRY_POINT, PRIME},
              {{NAME_HASH, 0.123456}, {FLOWGRAPH_BOTTOM_UP, 0.00001234}, {ENTRY_POINT, 0.5}}),
          m_Diff(program(false), program(true), m_Configuration) {}

    // main: two of three blocks; helper: no block matches; far: both blocks.
    void matchByHand() {
        // Stores one function pair, then its block pairs, then scores it. The lambda returns void
        // because the ASSERT macros leave with a plain return. They leave only the lambda, so the
        // later calls in matchByHand still run after a failure.
        const auto match = [&](uint64_t address, const char* algorithm,
                               std::vector<std::pair<uint64_t, const char*>> blocks) {
            CFunctionMatch* stored = m_Diff.m_Context.m_Store
                                         .add(m_Diff.m_Primary.function(address),
                                              m_Diff.m_Secondary.function(address), algorithm)
                                         .first;
            ASSERT_NE(stored, nullptr);
            // Both sides use the same addresses, so one block address names the block on either
            // side.
            for (const auto& [block, name] : blocks) {
                ASSERT_TRUE(stored
                                ->addBasicBlockMatch(block, block,
                                                     configuration().internAlgorithmName(name))
                                .second);
            }
            // Scoring comes last, when the block matches it is to reflect are in place. The
            // expected texts read the resulting similarity and confidence back from the match.
            scoreMatch(*stored, configuration());
        };
        // Leaves out the third block, at 1020. The paired blocks have 3 and 1 instructions, hence
        // 4 matched instructions of 6 in main. With the 3 of the function far, the total is 7.
        match(0x1000, NAME_HASH, {{0x1000, ENTRY_POINT}, {0x1010, PRIME}});
        // A function match without any block match: it must still be listed, with zero counts and
        // no block entries.
        match(0x2000, NAME_HASH, {});
        match(FAR_AWAY, FLOWGRAPH_BOTTOM_UP, {{FAR_AWAY, ENTRY_POINT}, {FAR_AWAY + 0x10, PRIME}});
    }

    const CMatchingConfiguration& configuration() const { return m_Configuration.configuration(); }

    // Works out the figures anew on each call, so they reflect the matches present at that moment.
    // A test that needs other figures calls writeDiff itself.
    void write(CWriter& writer) { writeDiff(writer, m_Diff, figures()); }

    CDiffFigures figures() const { return figuresOf(m_Diff, configuration()); }

    // Dereferences the match pointer without a check, so the address must belong to a primary
    // function that has been matched.
    const CFunctionMatch& matchAt(uint64_t address) {
        return *m_Diff.m_Primary.function(address).getFunctionMatch();
    }
    double mdIndex(bool secondary, uint64_t address) {
        return (secondary ? m_Diff.m_Secondary : m_Diff.m_Primary).function(address).getMdIndex();
    }

    // Must stay declared before m_Diff: members are initialised in the order of declaration, and
    // the constructor of m_Diff takes this configuration.
    CTestConfiguration m_Configuration;
    CTestDiff m_Diff;
    CTempDir m_Directory;
};

} // namespace

// Compares the whole log with a text built by hand. Counts and addresses are literal, while scores
// and MD indexes are taken from the diff and formatted here, so the test pins their place and
// format, not how they are calculated.
TEST_F(CWriterTest, ResultsLogLayout) {
    matchByHand();
    CLogWriter writer(m_Directory.file("a vs b.results"));
    write(writer);
    const CDiffFigures totals = figures();
    const std::string dots32(32, '.');
    // Two significant digits after the confidence table.
    const auto g2 = [](double value) { return formatNumber("%.2g", value); };
    // Builds the head line of a matched pair. One hex string and one name serve for both sides,
    // since the matched functions have equal addresses and names; the two MD indexes are looked up
    // separately because main differs between the sides.
    const auto matchLine = [&](uint64_t address, const char* hex, const char* algorithm,
                               const char* name) {
        const CFunctionMatch& match = matchAt(address);
        return std::string(hex) + "\t" + hex + "\t" + g2(match.getSimilarity()) + "\t" +
               g2(match.getConfidence()) + "\t" + g2(mdIndex(false, address)) + "\t" +
               g2(mdIndex(true, address)) + "\t0\t0\t" + algorithm + "\t\"" + name + "\"\t\"" +
               name + "\"\n";
    };
    // In the tables the name is filled with dots to 60 characters, then come a colon and the
    // value, right-aligned to 7. The confidence 0.00001234 becomes 1.2e-05 and fills those 7
    // exactly. Below a match line, one tab starts its block counts and block pairs, two tabs the
    // instruction counts and instruction pairs. In each triple of counts the matched number comes
    // first, then primary and secondary.
    const std::string expected =
        "\n\n"
        "callGraph1 MD index " +
        formatNumber("%.32g", m_Diff.m_Primary.m_CallGraph.getMdIndex()) +
        "\n"
        "callGraph2 MD index " +
        formatNumber("%.32g", m_Diff.m_Secondary.m_CallGraph.getMdIndex()) +
        "\n"
        "\n"
        " --------- statistics ---------\n"
        "basicBlock matches (library)................................:      0\n"
        "basicBlock matches (non-library)............................:      4\n"
        "basicBlocks primary (library)...............................:      0\n"
        "basicBlocks primary (non-library)...........................:      7\n"
        "basicBlocks secondary (library).............................:      0\n"
        "basicBlocks secondary (non-library).........................:      7\n"
        "flowGraph edge matches (library)............................:      0\n"
        "flowGraph edge matches (non-library)........................:      2\n"
        "flowGraph edges primary (library)...........................:      0\n"
        "flowGraph edges primary (non-library).......................:      4\n"
        "flowGraph edges secondary (library).........................:      0\n"
        "flowGraph edges secondary (non-library).....................:      4\n"
        "function matches (library)..................................:      0\n"
        "function matches (non-library)..............................:      3\n"
        "functions primary (library).................................:      0\n"
        "functions primary (non-library).............................:      4\n"
        "functions secondary (library)...............................:      0\n"
        "functions secondary (non-library)...........................:      4\n"
        "instruction matches (library)...............................:      0\n"
        "instruction matches (non-library)...........................:      7\n"
        "instructions primary (library)..............................:      0\n"
        "instructions primary (non-library)..........................:     12\n"
        "instructions secondary (library)............................:      0\n"
        "instructions secondary (non-library)........................:     12\n"
        "\n"
        "basicBlock: entry point matching............................:      2\n"
        "basicBlock: prime matching (0 instructions minimum).........:      2\n"
        "function: MD index matching (flowgraph MD index, bottom up).:      1\n"
        "function: name hash matching" +
        dots32 +
        ":      2\n"
        "\n"
        "similarity: " +
        formatNumber("%.32g", totals.m_Similarity) +
        "\n"
        "confidence: " +
        formatNumber("%.32g", totals.m_Confidence) +
        "\n"
        "\n"
        "individual confidence values used: \n"
        "basicBlock: entry point matching............................:    0.5\n"
        "basicBlock: prime matching (0 instructions minimum).........:     -1\n"
        "basicBlock: propagation (size==1)...........................:      0\n"
        "function: MD index matching (flowgraph MD index, bottom up).:1.2e-05\n"
        "function: call reference matching...........................:   0.75\n"
        "function: name hash matching" +
        dots32 +
        ":   0.12\n"
        "\n"
        " --------- matched 3 of 4/4 (0/0) ------------ \n" +
        matchLine(0x1000, "1000", NAME_HASH, "main") +
        "\t2\t3\t3\n"
        "\t1000\t1000\tbasicBlock: entry point matching\n"
        "\t\t3\t3\t3\n"
        "\t\t1000\t1000\n"
        "\t\t1001\t1001\n"
        "\t\t1002\t1002\n"
        "\t1010\t1010\tbasicBlock: prime matching (0 instructions minimum)\n"
        "\t\t1\t1\t1\n"
        "\t\t1010\t1010\n" +
        matchLine(0x2000, "2000", NAME_HASH, "helper<&>") + "\t0\t1\t1\n" +
        matchLine(FAR_AWAY, "123456789", FLOWGRAPH_BOTTOM_UP, "far") +
        "\t2\t2\t2\n"
        "\t123456789\t123456789\tbasicBlock: entry point matching\n"
        "\t\t2\t2\t2\n"
        "\t\t123456789\t123456789\n"
        "\t\t12345678a\t12345678a\n"
        "\t123456799\t123456799\tbasicBlock: prime matching (0 instructions minimum)\n"
        "\t\t1\t1\t1\n"
        "\t\t123456799\t123456799\n"
        " --------- unmatched primary (1) ------------ \n"
        "3000\t0\t" +
        g2(mdIndex(false, 0x3000)) +
        "\tlonely\n"
        " --------- unmatched secondary (1) ------------ \n"
        "5000\t0\t" +
        g2(mdIndex(true, 0x5000)) + "\textra\n";
    // The writer still exists here, so the log has to be complete when write returns and not just
    // when the writer is destroyed.
    EXPECT_EQ(readTextFile(m_Directory.file("a vs b.results")), expected);
    // The result is the sole entry, so a temporary file left behind would fail the test.
    EXPECT_EQ(namesIn(m_Directory.path()), std::vector<std::string>{"a vs b.results"});
}

// With nothing matched, both overall scores must come out as a plain 0, and the list of matches is
// empty.
TEST_F(CWriterTest, ResultsLogOfADiffWithoutMatches) {
    CLogWriter writer(m_Directory.file("none.results"));
    write(writer);
    const std::string text = readTextFile(m_Directory.file("none.results"));
    EXPECT_NE(text.find("\nsimilarity: 0\nconfidence: 0\n"), std::string::npos) << text;
    // The heading of the unmatched list follows the matched heading directly, which proves that no
    // match line stands between them.
    const std::size_t matched = text.find("\n --------- matched 0 of 4/4 (0/0) ------------ \n"
                                          " --------- unmatched primary (4) ------------ \n"
                                          "1000\t0\t");
    ASSERT_NE(matched, std::string::npos) << text;
    // The MD index column is left open; all else is fixed. Functions come in numeric order of
    // address: 123456789 stands after 3000 and 5000, whereas sorting the hex text would put it
    // before 2000.
    const std::regex unmatched(" --------- unmatched primary \\(4\\) ------------ \n"
                               "1000\t0\t[^\t]+\tmain\n2000\t0\t[^\t]+\thelper<&>\n"
                               "3000\t0\t[^\t]+\tlonely\n123456789\t0\t[^\t]+\tfar\n"
                               " --------- unmatched secondary \\(4\\) ------------ \n"
                               "1000\t0\t[^\t]+\tmain\n2000\t0\t[^\t]+\thelper<&>\n"
                               "5000\t0\t[^\t]+\textra\n123456789\t0\t[^\t]+\tfar\n$");
    EXPECT_TRUE(std::regex_search(text, unmatched)) << text;
}

TEST(EscapeXmlTest, ReplacesTheFiveMarkupCharactersAmpersandFirst) {
    // If the ampersand were replaced after the others, the &lt; made from < would turn into
    // &amp;lt;.
    EXPECT_EQ(escapeXml("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e&apos;f");
    // Text that already looks escaped is escaped once more, so a reader gets back exactly the name
    // that went in.
    EXPECT_EQ(escapeXml("&amp;"), "&amp;amp;");
    // Tab, line feed, carriage return and 0x7f are allowed in XML 1.0, and the valid two-byte and
    // four-byte UTF-8 sequences pass unchanged.
    EXPECT_EQ(escapeXml("plain \t\n\r\x7f caf\xc3\xa9 \xf0\x9f\x98\x80 text"),
              "plain \t\n\r\x7f caf\xc3\xa9 \xf0\x9f\x98\x80 text");
    EXPECT_EQ(escapeXml(""), "");
}

// Each character XML 1.0 cannot hold becomes one U+FFFD; a byte that starts
// no valid UTF-8 sequence counts as one character. The raw form names those
// bytes and doubles backslashes, so that the name can be read back exactly.
TEST(EscapeXmlTest, ReplacesWhatXmlCannotHoldAndKeepsTheRawBytesReadable) {
    // U+FFFD, the replacement character, in UTF-8.
    const std::string R = "\xef\xbf\xbd";
    // The number of replacements depends on whether the bytes form a valid sequence. The cut
    // sequence e2 82 gives two, one for each byte, and the encoded surrogate ed a0 80 gives three.
    // The bytes ef bf bf are valid UTF-8 for U+FFFF, which XML excludes, so they give one, though
    // the raw form still names all three bytes. The first text passes its length, as a literal
    // would otherwise end at its zero byte.
    const struct {
        std::string m_Text;
        std::string m_Escaped;
        std::string m_Raw;
    } cases[] = {
        {std::string("\0nul", 4), R + "nul", "\\x00nul"},
        {"\x01start", R + "start", "\\x01start"},
        {"end\x1f", "end" + R, "end\\x1f"},
        {"latin1 \xff\xfe", "latin1 " + R + R, "latin1 \\xff\\xfe"},
        {"cut \xe2\x82", "cut " + R + R, "cut \\xe2\\x82"},
        {"overlong \xc0\xaf", "overlong " + R + R, "overlong \\xc0\\xaf"},
        {"surrogate \xed\xa0\x80", "surrogate " + R + R + R, "surrogate \\xed\\xa0\\x80"},
        {"noncharacter \xef\xbf\xbf", "noncharacter " + R, "noncharacter \\xef\\xbf\\xbf"},
        {"a\\b<\x02>", "a\\b&lt;" + R + "&gt;", "a\\\\b<\\x02>"},
    };
    for (const auto& testCase : cases) {
        // The raw form labels the case, because the text itself has bytes that would not print
        // readably.
        SCOPED_TRACE(escapeRawBytes(testCase.m_Text));
        EXPECT_TRUE(needsXmlReplacement(testCase.m_Text));
        EXPECT_EQ(escapeXml(testCase.m_Text), testCase.m_Escaped);
        EXPECT_EQ(escapeRawBytes(testCase.m_Text), testCase.m_Raw);
    }
    // Markup characters, a backslash and a genuine U+FFFD do not count as needing replacement, so
    // a name that already holds U+FFFD is not mistaken for a damaged one.
    EXPECT_FALSE(needsXmlReplacement("a&b \t\n\r caf\xc3\xa9 \xef\xbf\xbd\\"));
}

// Checks the container first, then the unpacked document as a whole, with the date masked because
// it changes from run to run.
TEST_F(CWriterTest, CompressedResultsContainerAndDocument) {
    matchByHand();
    const std::string path = m_Directory.file("a vs b.Tavrel");
    {
        CBinaryWriter writer(path);
        // Creating the writer must not create the file. It appears under its name only through
        // write, so nobody can pick up a half-written one.
        EXPECT_FALSE(fs::exists(path)) << "nothing appears under the name before it is complete";
        write(writer);
        EXPECT_TRUE(fs::exists(path)) << "complete once write returns";
    }
    const std::string bytes = readTextFile(path);
    // A gzip file has a header of 10 bytes and a trailer of 8, so anything shorter cannot be
    // complete. The check also guards the substr and the unpacking that follow.
    ASSERT_GE(bytes.size(), 18u);
    // The gzip header announces deflate, sets no flags and has a zero time stamp, so it is the
    // same for every run. The length is given because the literal contains zero bytes.
    EXPECT_EQ(bytes.substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10));
    std::string document = gunzip(bytes);
    const std::regex date("\t<Date>[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}</Date>\n");
    // The shape of the date is checked before it is masked. Without a match the replacement would
    // change nothing, and the failure would surface only in the long comparison below.
    ASSERT_TRUE(std::regex_search(document, date)) << document;
    document = std::regex_replace(document, date, "\t<Date>DATE</Date>\n");

    const CDiffFigures totals = figures();
    // A double needs at most 17 significant digits to be told apart from its neighbours, so 30
    // digits lose nothing.
    const auto g30 = [](double value) { return formatNumber("%.30g", value); };
    const auto scores = [&](uint64_t address) {
        const CFunctionMatch& match = matchAt(address);
        return "similarity=\"" + g30(match.getSimilarity()) + "\" confidence=\"" +
               g30(match.getConfidence()) + "\"";
    };
    // The file name and hash elements are empty because the test diff sets none, yet they must be
    // present. Addresses are lowercase hex without padding. A function without block matches, as
    // at 2000, ends after its counts and gets no BasicBlock element.
    const std::string expected =
        "<?xml version=\"1.0\" ?>\n"
        "<CorvaneResults>\n"
        "\t<Version>Halvorn Tavrel 3.2.0</Version>\n"
        "\t<Primary></Primary>\n"
        "\t<Secondary></Secondary>\n"
        "\t<PrimaryExeName></PrimaryExeName>\n"
        "\t<SecondaryExeName></SecondaryExeName>\n"
        "\t<PrimaryExeMd5></PrimaryExeMd5>\n"
        "\t<SecondaryExeMd5></SecondaryExeMd5>\n"
        "\t<Date>DATE</Date>\n"
        "\t<Match similarity=\"" +
        g30(totals.m_Similarity) + "\" confidence=\"" + g30(totals.m_Confidence) +
        "\"/>\n"
        "\t<Functions matched=\"3\" primary=\"4\" secondary=\"4\"/>\n"
        "\t<Edges matched=\"2\" primary=\"4\" secondary=\"4\"/>\n"
        "\t<Function primary=\"1000\" secondary=\"1000\">\n"
        "\t\t<Match " +
        scores(0x1000) +
        " algorithm=\"function: name hash matching\"/>\n"
        "\t\t<Name primary=\"main\" secondary=\"main\"/>\n"
        "\t\t<BasicBlocks matched=\"2\" primary=\"3\" secondary=\"3\"/>\n"
        "\t\t<Edges matched=\"1\" primary=\"3\" secondary=\"3\"/>\n"
        "\t\t<Instructions matched=\"4\" primary=\"6\" secondary=\"6\"/>\n"
        "\t\t<BasicBlock primary=\"1000\" secondary=\"1000\">\n"
        "\t\t\t<Match algorithm=\"basicBlock: entry point matching\"/>\n"
        "\t\t\t<Instructions matched=\"3\" primary=\"3\" secondary=\"3\">\n"
        "\t\t\t\t<Instruction primary=\"1000\" secondary=\"1000\"/>\n"
        "\t\t\t\t<Instruction primary=\"1001\" secondary=\"1001\"/>\n"
        "\t\t\t\t<Instruction primary=\"1002\" secondary=\"1002\"/>\n"
        "\t\t\t</Instructions>\n"
        "\t\t</BasicBlock>\n"
        "\t\t<BasicBlock primary=\"1010\" secondary=\"1010\">\n"
        "\t\t\t<Match algorithm=\"basicBlock: prime matching (0 instructions minimum)\"/>\n"
        "\t\t\t<Instructions matched=\"1\" primary=\"1\" secondary=\"1\">\n"
        "\t\t\t\t<Instruction primary=\"1010\" secondary=\"1010\"/>\n"
        "\t\t\t</Instructions>\n"
        "\t\t</BasicBlock>\n"
        "\t</Function>\n"
        "\t<Function primary=\"2000\" secondary=\"2000\">\n"
        "\t\t<Match " +
        scores(0x2000) +
        " algorithm=\"function: name hash matching\"/>\n"
        "\t\t<Name primary=\"helper&lt;&amp;&gt;\" secondary=\"helper&lt;&amp;&gt;\"/>\n"
        "\t\t<BasicBlocks matched=\"0\" primary=\"1\" secondary=\"1\"/>\n"
        "\t\t<Edges matched=\"0\" primary=\"0\" secondary=\"0\"/>\n"
        "\t\t<Instructions matched=\"0\" primary=\"2\" secondary=\"2\"/>\n"
        "\t</Function>\n"
        "\t<Function primary=\"123456789\" secondary=\"123456789\">\n"
        "\t\t<Match " +
        scores(FAR_AWAY) +
        " algorithm=\"function: MD index matching (flowgraph MD index, bottom up)\"/>\n"
        "\t\t<Name primary=\"far\" secondary=\"far\"/>\n"
        "\t\t<BasicBlocks matched=\"2\" primary=\"2\" secondary=\"2\"/>\n"
        "\t\t<Edges matched=\"1\" primary=\"1\" secondary=\"1\"/>\n"
        "\t\t<Instructions matched=\"3\" primary=\"3\" secondary=\"3\"/>\n"
        "\t\t<BasicBlock primary=\"123456789\" secondary=\"123456789\">\n"
        "\t\t\t<Match algorithm=\"basicBlock: entry point matching\"/>\n"
        "\t\t\t<Instructions matched=\"2\" primary=\"2\" secondary=\"2\">\n"
        "\t\t\t\t<Instruction primary=\"123456789\" secondary=\"123456789\"/>\n"
        "\t\t\t\t<Instruction primary=\"12345678a\" secondary=\"12345678a\"/>\n"
        "\t\t\t</Instructions>\n"
        "\t\t</BasicBlock>\n"
        "\t\t<BasicBlock primary=\"123456799\" secondary=\"123456799\">\n"
        "\t\t\t<Match algorithm=\"basicBlock: prime matching (0 instructions minimum)\"/>\n"
        "\t\t\t<Instructions matched=\"1\" primary=\"1\" secondary=\"1\">\n"
        "\t\t\t\t<Instruction primary=\"123456799\" secondary=\"123456799\"/>\n"
        "\t\t\t</Instructions>\n"
        "\t\t</BasicBlock>\n"
        "\t</Function>\n"
        "</CorvaneResults>\n";
    EXPECT_EQ(document, expected);
    EXPECT_EQ(namesIn(m_Directory.path()), std::vector<std::string>{"a vs b.Tavrel"});
}

TEST_F(CWriterTest, CompressedResultsOfADiffWithoutMatches) {
    const std::string path = m_Directory.file("none.Tavrel");
    {
        CBinaryWriter writer(path);
        write(writer);
    }
    const std::string document = gunzip(readTextFile(path));
    // The group repeated eight times stands for the simple elements from Version to Date, whose
    // text is left open. The Match line must follow at once and the root must close right after
    // Edges, so no Function element can slip in.
    const std::regex layout("^<\\?xml version=\"1.0\" \\?>\n<CorvaneResults>\n(\t<[A-Za-z0-9]+>"
                            "[^<]*</[A-Za-z0-9]+>\n){8}"
                            "\t<Match similarity=\"0\" confidence=\"0\"/>\n"
                            "\t<Functions matched=\"0\" primary=\"4\" secondary=\"4\"/>\n"
                            "\t<Edges matched=\"0\" primary=\"4\" secondary=\"4\"/>\n"
                            "</CorvaneResults>\n$");
    EXPECT_TRUE(std::regex_match(document, layout)) << document;
}

// A writer that is created and destroyed without a call to write must leave an existing file of
// that name untouched and no temporary file beside it.
TEST_F(CWriterTest, UnfinishedCompressedResultsLeaveNoFile) {
    const std::string path = m_Directory.file("a vs b.Tavrel");
    writeTextFile(path, "earlier results");
    { CBinaryWriter writer(path); }
    EXPECT_EQ(readTextFile(path), "earlier results");
    EXPECT_EQ(namesIn(m_Directory.path()), std::vector<std::string>{"a vs b.Tavrel"});
}

namespace {

// Whether `document` is UTF-8 (as the system's converter reads it) made only
// of the characters XML 1.0 allows (its production "Char"); the parser used
// below does not check either.
bool holdsOnlyXmlCharacters(const std::string& document) {
    // UTF-32LE gives four bytes for each character and no byte order mark. The units are later
    // copied straight into a uint32_t, which reads them correctly on a little-endian machine.
    const iconv_t converter = iconv_open("UTF-32LE", "UTF-8");
    // iconv_open reports failure as -1 cast to its handle type, not as null. Throwing keeps a
    // missing converter from looking like a bad document.
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        throw std::runtime_error("no UTF-8 converter");
    }
    // iconv takes a pointer to non-const input, so it gets a copy of the document.
    std::vector<char> input(document.begin(), document.end());
    // Each UTF-8 byte yields at most one character of four bytes, so the output always fits: 10
    // input bytes get 44. The extra four keep the buffer from being empty for an empty document.
    std::vector<char> output(4 * input.size() + 4);
    char* in = input.data();
    char* out = output.data();
    std::size_t inLeft = input.size();
    std::size_t outLeft = output.size();
    // iconv returns -1 for an invalid sequence and also for one cut off at the end of the input.
    // The result is kept first so that the converter is closed on either outcome.
    const bool converted = iconv(converter, &in, &inLeft, &out, &outLeft) != std::size_t(-1);
    iconv_close(converter);
    if (!converted) {
        return false;
    }
    // iconv has moved out past the last byte it wrote, so the loop stops there and does not read
    // the unused rest of the buffer.
    for (const char* c = output.data(); c < out; c += 4) {
        uint32_t u = 0;
        std::memcpy(&u, c, 4);
        // What remains forbidden are the other control characters including zero, the surrogates
        // D800 to DFFF, and FFFE and FFFF.
        const bool allowed = u == 0x9 || u == 0xA || u == 0xD || (u >= 0x20 && u <= 0xD7FF) ||
                             (u >= 0xE000 && u <= 0xFFFD) || (u >= 0x10000 && u <= 0x10FFFF);
        if (!allowed) {
            return false;
        }
    }
    return true;
}

} // namespace

// Names and file names with bytes that XML cannot hold still give documents
// that parse, with U+FFFD in place of those bytes and the raw bytes beside,
// while a clean name gets no raw attribute.
TEST(HostileNamesTest, ResultsDocumentsStayWellFormed) {
    const std::string R = "\xef\xbf\xbd";
    // The shown form is what the parser returns, so markup appears decoded there, as <&>. The
    // first name is split into two literals because a hex escape takes every hex digit after it:
    // written in one piece, the c of ctl would become part of the escape. The last name has a
    // backslash but nothing to replace, so it gets no raw form.
    const struct {
        std::string m_Name;
        std::string m_Shown;
        std::string m_Raw; // empty: no raw attribute
    } cases[] = {
        {"\x01"
         "ctl",
         R + "ctl", "\\x01ctl"},
        {"bad\xff", "bad" + R, "bad\\xff"},
        {"cut\xe2\x82", "cut" + R + R, "cut\\xe2\\x82"},
        {"nc\xef\xbf\xbe<&>\\", "nc" + R + "<&>\\", "nc\\xef\\xbf\\xbe<&>\\\\"},
        {"caf\xc3\xa9<&>\\", "caf\xc3\xa9<&>\\", ""},
    };
    const CTestConfiguration configuration({NAME_HASH}, {ENTRY_POINT}, {});
    for (const auto& testCase : cases) {
        SCOPED_TRACE(escapeRawBytes(testCase.m_Name));
        CTestProgram program;
        program.function(0x1000, testCase.m_Name).block({2, 3});
        // The same program stands on both sides, so the function name must be treated alike in the
        // primary and the secondary attributes.
        CTestDiff diff(program, program, configuration);
        // Only the primary file name takes the difficult bytes. The plain secondary one shows that
        // the raw attribute is decided for each name separately.
        diff.m_Primary.m_CallGraph.setFilename(testCase.m_Name);
        diff.m_Secondary.m_CallGraph.setFilename("plain");
        // Without a matched pair the results would have no Function element to read the names
        // from.
        ASSERT_NE(
            diff.m_Context.m_Store
                .add(diff.m_Primary.function(0x1000), diff.m_Secondary.function(0x1000), NAME_HASH)
                .first,
            nullptr);
        const CTempDir directory;
        CBinaryWriter binary(directory.file("a vs b.Tavrel"));
        CXmlWriter xml(directory.file("cgiso.xml"));
        const CDiffFigures figures = figuresOf(diff, configuration.configuration());
        // The list type is spelled out because the braces hold pointers to two different classes,
        // from which no common type would be deduced.
        for (CWriter* writer : std::initializer_list<CWriter*>{&binary, &xml}) {
            writeDiff(*writer, diff, figures);
        }

        pugi::xml_document results;
        const std::string document = gunzip(readTextFile(directory.file("a vs b.Tavrel")));
        // Checked before parsing: load_string stops at the first zero byte, so a stray one could
        // otherwise hide the rest of the document.
        EXPECT_TRUE(holdsOnlyXmlCharacters(document)) << document;
        ASSERT_TRUE(results.load_string(document.c_str())) << document;
        const pugi::xml_node root = results.child("CorvaneResults");
        const pugi::xml_node name = root.child("Function").child("Name");
        EXPECT_EQ(name.attribute("primary").value(), testCase.m_Shown);
        EXPECT_EQ(name.attribute("secondary").value(), testCase.m_Shown);
        EXPECT_EQ(name.attribute("primaryRaw").value(), testCase.m_Raw);
        EXPECT_EQ(name.attribute("secondaryRaw").value(), testCase.m_Raw);
        // Reading the value of a missing attribute gives an empty string in pugixml, so the
        // comparisons above cannot tell a missing raw attribute from an empty one. This line can.
        EXPECT_EQ(bool(name.attribute("primaryRaw")), !testCase.m_Raw.empty());
        EXPECT_EQ(root.child("Primary").text().as_string(), testCase.m_Shown);
        EXPECT_EQ(root.child("Primary").attribute("raw").value(), testCase.m_Raw);
        EXPECT_FALSE(root.child("Secondary").attribute("raw"));

        pugi::xml_document isomorphism;
        EXPECT_TRUE(holdsOnlyXmlCharacters(readTextFile(directory.file("cgiso.xml"))));
        ASSERT_TRUE(isomorphism.load_file(directory.file("cgiso.xml").c_str()));
        const pugi::xml_node cgiso = isomorphism.child("CGISO");
        EXPECT_EQ(cgiso.child("Primary").text().as_string(), testCase.m_Shown);
        EXPECT_EQ(cgiso.child("Primary").attribute("raw").value(), testCase.m_Raw);
        EXPECT_EQ(cgiso.child("Secondary").text().as_string(), std::string("plain"));
    }
}

// Eight is a minimum and not a fixed width: 1a2b is filled up with zeros, while nine or sixteen
// digits stay whole.
TEST(IsomorphismAddressTest, AtLeastEightLowercaseDigits) {
    EXPECT_EQ(formatIsomorphismAddress(0x1a2b), "00001a2b");
    EXPECT_EQ(formatIsomorphismAddress(0x123456789), "123456789");
    EXPECT_EQ(formatIsomorphismAddress(0xFFFFFFFFFFFFFFFF), "ffffffffffffffff");
    EXPECT_EQ(formatIsomorphismAddress(0), "00000000");
}

TEST_F(CWriterTest, IsomorphismFiles) {
    matchByHand();
    CXmlWriter writer(m_Directory.file("cgiso.xml"));
    write(writer);
    // One file for each matched function pair stands beside the main file, named after the
    // address. The parentheses around the vector keep the macro from splitting it at its commas.
    EXPECT_EQ(
        namesIn(m_Directory.path()),
        (std::vector<std::string>{"00001000.xml", "00002000.xml", "123456789.xml", "cgiso.xml"}));
    EXPECT_EQ(readTextFile(m_Directory.file("cgiso.xml")),
              "<CGISO>\n"
              "\t<Version>Halvorn Tavrel 3.2.0</Version>\n"
              "\t<Primary></Primary>\n"
              "\t<Secondary></Secondary>\n"
              "\t<ISOF addrP=\"00001000\" addrS=\"00001000\"/>\n"
              "\t<ISOF addrP=\"00002000\" addrS=\"00002000\"/>\n"
              "\t<ISOF addrP=\"123456789\" addrS=\"123456789\"/>\n"
              "</CGISO>\n");
    // Only matched blocks and instructions are listed, so the third block of main, at 1020, does
    // not appear.
    EXPECT_EQ(readTextFile(m_Directory.file("00001000.xml")),
              "<CFGISO>\n"
              "\t<ISOB addrP=\"00001000\" addrS=\"00001000\">\n"
              "\t\t<ISOI addrP=\"00001000\" addrS=\"00001000\"/>\n"
              "\t\t<ISOI addrP=\"00001001\" addrS=\"00001001\"/>\n"
              "\t\t<ISOI addrP=\"00001002\" addrS=\"00001002\"/>\n"
              "\t</ISOB>\n"
              "\t<ISOB addrP=\"00001010\" addrS=\"00001010\">\n"
              "\t\t<ISOI addrP=\"00001010\" addrS=\"00001010\"/>\n"
              "\t</ISOB>\n"
              "</CFGISO>\n");
    // A pair without block matches still gets its file, with an empty root element.
    EXPECT_EQ(readTextFile(m_Directory.file("00002000.xml")), "<CFGISO>\n</CFGISO>\n");
    EXPECT_EQ(readTextFile(m_Directory.file("123456789.xml")),
              "<CFGISO>\n"
              "\t<ISOB addrP=\"123456789\" addrS=\"123456789\">\n"
              "\t\t<ISOI addrP=\"123456789\" addrS=\"123456789\"/>\n"
              "\t\t<ISOI addrP=\"12345678a\" addrS=\"12345678a\"/>\n"
              "\t</ISOB>\n"
              "\t<ISOB addrP=\"123456799\" addrS=\"123456799\">\n"
              "\t\t<ISOI addrP=\"123456799\" addrS=\"123456799\"/>\n"
              "\t</ISOB>\n"
              "</CFGISO>\n");
}

TEST_F(CWriterTest, IsomorphismFilesOfADiffWithoutMatches) {
    CXmlWriter writer(m_Directory.file("cgiso.xml"));
    write(writer);
    // No matched pair means no per-pair file, but the main file is still written.
    EXPECT_EQ(namesIn(m_Directory.path()), std::vector<std::string>{"cgiso.xml"});
    EXPECT_EQ(readTextFile(m_Directory.file("cgiso.xml")),
              "<CGISO>\n\t<Version>Halvorn Tavrel 3.2.0</Version>\n\t<Primary></Primary>\n"
              "\t<Secondary></Secondary>\n</CGISO>\n");
}

namespace {

// Records the order of calls and fails on request.
class CRecordingWriter : public CWriter {
public:
    // Keeps a reference to the vector, so the vector must outlive the writer. The tests declare it
    // before the chain for that reason.
    CRecordingWriter(std::vector<int>& calls, int id, bool fails)
        : m_Calls(calls), m_Id(id), m_Fails(fails) {}
    void write(const CFinishedDiff&) override {
        // The id is recorded before the exception, so a failing writer also shows up among the
        // calls.
        m_Calls.push_back(m_Id);
        if (m_Fails) {
            throw std::runtime_error("writer " + std::to_string(m_Id) + " failed");
        }
    }

private:
    // Not guarded by a lock: writers that may run at the same time need separate vectors.
    std::vector<int>& m_Calls;
    int m_Id;
    bool m_Fails;
};

} // namespace

TEST_F(CWriterTest, ChainCallsWritersInOrderAndStopsAtTheFirstFailure) {
    std::vector<int> calls;
    CChainWriter chain;
    EXPECT_TRUE(chain.isEmpty());
    chain.add(std::make_shared<CRecordingWriter>(calls, 1, false));
    chain.add(std::make_shared<CRecordingWriter>(calls, 2, true));
    chain.add(std::make_shared<CRecordingWriter>(calls, 3, false));
    EXPECT_FALSE(chain.isEmpty());
    EXPECT_THROW(write(chain), std::runtime_error);
    // The second writer was called and failed; the third was never reached.
    EXPECT_EQ(calls, (std::vector<int>{1, 2}));
}

// With a second thread the first writer runs beside the others, so they all
// run; its failure is thrown all the same.
TEST_F(CWriterTest, ChainOnTwoThreadsThrowsTheFirstWritersFailureAfterTheOthers) {
    // The first writer may run at the same time as the other two, so it has a vector of its own.
    // The others share one, which also shows that they run in order.
    std::vector<int> firstCalls;
    std::vector<int> otherCalls;
    CChainWriter chain;
    chain.setSecondThread(true);
    chain.add(std::make_shared<CRecordingWriter>(firstCalls, 1, true));
    chain.add(std::make_shared<CRecordingWriter>(otherCalls, 2, false));
    chain.add(std::make_shared<CRecordingWriter>(otherCalls, 3, false));
    EXPECT_THROW(
        {
            try {
                // The inner handler checks the message and rethrows, so that EXPECT_THROW can
                // still check the type.
                write(chain);
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "writer 1 failed");
                throw;
            }
        },
        std::runtime_error);
    EXPECT_EQ(firstCalls, (std::vector<int>{1}));
    EXPECT_EQ(otherCalls, (std::vector<int>{2, 3}));
}

namespace {

// Every entry of `directory` (one level below too) with its content; folders
// show as "<folder>".
std::map<std::string, std::string> snapshot(const std::string& directory) {
    std::map<std::string, std::string> entries;
    // Calls itself for a folder and joins the names with a slash. With a file "inside" in the
    // folder "a vs b.Tavrel", the map gets "a vs b.Tavrel" with "<folder>" and "a vs
    // b.Tavrel/inside" with the file's content. Swapping a file for a folder, or the reverse,
    // therefore changes the snapshot.
    for (const std::string& name : namesIn(directory)) {
        const std::string path = directory + "/" + name;
        if (fs::is_directory(path)) {
            entries[name] = "<folder>";
            for (const auto& [inner, content] : snapshot(path)) {
                entries[name + "/" + inner] = content;
            }
        } else {
            entries[name] = readTextFile(path);
        }
    }
    return entries;
}

} // namespace

// The files of one diff appear together: when a writer fails or a file
// cannot be moved into place, the files of earlier results stay byte for
// byte, nothing new appears and no temporary file remains, also when other
// files of the set had already been moved into place.
TEST_F(CWriterTest, FailedChainLeavesTheEarlierResultsAsTheyWere) {
    matchByHand();
    // Two kinds of failure are covered: a writer that throws, and a folder that sits where a
    // finished file has to go. The folder cases pick a name from each of the three formats.
    const struct {
        const char* m_Case;
        const char* m_Folder; // a name occupied by a folder, or null
        bool m_FailingWriter;
        // The first writer (XML) on a thread of its own.
        bool m_SecondThread;
    } cases[] = {
        {"the last writer fails", nullptr, true, false},
        {"the compressed results' name is a folder", "a vs b.Tavrel", false, false},
        {"a per-pair file's name is a folder", "00002000.xml", false, false},
        {"the log's name is a folder", "a vs b.results", false, false},
        {"two threads, the last writer fails", nullptr, true, true},
        {"two threads, a per-pair file's name is a folder", "00002000.xml", false, true},
        {"two threads, the log's name is a folder", "a vs b.results", false, true},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.m_Case);
        const CTempDir directory;
        // There is no earlier 00002000.xml or 123456789.xml, so a failed run has to restore files
        // it would replace and also leave out files it would add.
        for (const char* name : {"cgiso.xml", "00001000.xml", "a vs b.results", "a vs b.Tavrel"}) {
            writeTextFile(directory.file(name), std::string("earlier ") + name);
        }
        if (testCase.m_Folder != nullptr) {
            // Removing a name that does not exist is no error, which matters for 00002000.xml,
            // since it has no earlier file.
            fs::remove(directory.file(testCase.m_Folder));
            fs::create_directory(directory.file(testCase.m_Folder));
            // Something inside the folder lets the snapshot show whether its content survived as
            // well.
            writeTextFile(directory.file(std::string(testCase.m_Folder) + "/inside"), "kept");
        }
        // Must be taken after the folder is set up and before the chain is built, as it is the
        // state to be restored.
        const std::map<std::string, std::string> before = snapshot(directory.path());

        std::vector<int> calls;
        CChainWriter chain;
        chain.setSecondThread(testCase.m_SecondThread);
        chain.add(std::make_shared<CXmlWriter>(directory.file("cgiso.xml")));
        chain.add(std::make_shared<CLogWriter>(directory.file("a vs b.results")));
        chain.add(std::make_shared<CBinaryWriter>(directory.file("a vs b.Tavrel")));
        // Added last, so that on one thread the three real writers have already done their work
        // when this one throws.
        if (testCase.m_FailingWriter) {
            chain.add(std::make_shared<CRecordingWriter>(calls, 1, true));
        }
        try {
            write(chain);
            // Records a failure without leaving the test, so the snapshot is still compared.
            ADD_FAILURE() << "the chain did not fail";
        } catch (const std::runtime_error& error) {
            if (testCase.m_Folder != nullptr) {
                // The message has to name the final path of the blocked file, not a temporary one,
                // followed by the system's own text for the error.
                EXPECT_EQ(error.what(),
                          "cannot write " + directory.file(testCase.m_Folder) + ": Is a directory");
            }
        }
        // The chain still exists here, so the earlier state must be back when write throws and not
        // just when the writers are destroyed.
        EXPECT_EQ(snapshot(directory.path()), before);
    }
}

// The figures of the diff a chain is given reach every writer, which writes
// them instead of counting again.
TEST_F(CWriterTest, ChainHandsTheDiffsFiguresToEveryWriter) {
    matchByHand();
    CDiffFigures handed = figures();
    // If the true similarity were 0.25 as well, a writer that counted again would go unnoticed.
    ASSERT_NE(handed.m_Similarity, 0.25);
    // 0.25 is exact in binary, so it prints as 0.25 even with 32 digits; a value such as 0.1 would
    // show a long tail.
    handed.m_Similarity = 0.25;
    for (const bool secondThread : {false, true}) {
        SCOPED_TRACE(secondThread ? "two threads" : "one thread");
        const CTempDir directory;
        CChainWriter chain;
        chain.setSecondThread(secondThread);
        chain.add(std::make_shared<CLogWriter>(directory.file("first.results")));
        chain.add(std::make_shared<CLogWriter>(directory.file("second.results")));
        // Calls writeDiff directly, because the fixture's write would pass freshly computed
        // figures in place of the altered ones.
        writeDiff(chain, m_Diff, handed);
        for (const char* name : {"first.results", "second.results"}) {
            EXPECT_NE(readTextFile(directory.file(name)).find("\nsimilarity: 0.25\n"),
                      std::string::npos)
                << name;
        }
    }
}

TEST_F(CWriterTest, ChainMovesAllFilesIntoPlaceWhenEveryWriterSucceeds) {
    matchByHand();
    std::map<std::string, std::string> oneThread;
    // The order matters: the run on one thread comes first and fills oneThread, which the second
    // run is compared with.
    for (const bool secondThread : {false, true}) {
        SCOPED_TRACE(secondThread ? "two threads" : "one thread");
        const CTempDir directory;
        // Some names are taken and others free, so the test covers replacing files as well as
        // adding them.
        for (const char* name : {"cgiso.xml", "00001000.xml", "a vs b.results"}) {
            writeTextFile(directory.file(name), "earlier");
        }
        CChainWriter chain;
        chain.setSecondThread(secondThread);
        chain.add(std::make_shared<CXmlWriter>(directory.file("cgiso.xml")));
        chain.add(std::make_shared<CLogWriter>(directory.file("a vs b.results")));
        write(chain);
        EXPECT_EQ(namesIn(directory.path()),
                  (std::vector<std::string>{"00001000.xml", "00002000.xml", "123456789.xml",
                                            "a vs b.results", "cgiso.xml"}));
        for (const std::string& name : namesIn(directory.path())) {
            EXPECT_NE(readTextFile(directory.file(name)), "earlier") << name;
        }
        // The same bytes either way.
        if (secondThread) {
            // Whole files can be compared across two runs because neither of these formats
            // contains a date, unlike the compressed results.
            EXPECT_EQ(snapshot(directory.path()), oneThread);
        } else {
            oneThread = snapshot(directory.path());
        }
    }
}
