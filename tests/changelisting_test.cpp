// The pieces of the change view: the shortest edit script and its count, the
// unified diff of two listings, and names kept as text in Markdown.
#include "changelisting.h"
#include "markdowntext.h"
#include "sequencediff.h"

#include <gtest/gtest.h>

namespace {

// Each character becomes one element, so the cases can be written as short words.
std::vector<uint32_t> sequence(const std::string& text) {
    return std::vector<uint32_t>(text.begin(), text.end());
}

// The script written out: "=" kept, "-" deleted, "+" inserted.
std::string spelled(const std::vector<CEditRun>& script) {
    std::string out;
    for (const CEditRun& run : script) {
        // A run covers several elements and is written as that many signs: two kept and one
        // deleted give "==-".
        out += std::string(run.m_Count, run.m_Edit == EEdit::Keep     ? '='
                                        : run.m_Edit == EEdit::Delete ? '-'
                                                                      : '+');
    }
    return out;
}

TEST(SequenceDiffTest, ShortestScriptsAndTheirChangeCounts) {
    // A deletion directly beside an insertion counts as one change, a replacement, so "==-+=" has
    // 1. In "-=+" a kept element separates the two, which makes 2.
    const struct {
        const char* m_Left;
        const char* m_Right;
        const char* m_Script;
        uint32_t m_Changes;
    } cases[] = {
        {"abc", "abc", "===", 0},
        {"", "", "", 0},
        {"abc", "", "---", 3},
        {"", "ab", "++", 2},
        {"abcd", "abxd", "==-+=", 1},
        {"abcd", "acd", "=-==", 1},
        {"abcabba", "cbabac", "--=+==-=+", 5},
        {"aXbYc", "abc", "=-=-=", 2},
        {"ab", "ba", "-=+", 2},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(std::string(test.m_Left) + " / " + test.m_Right);
        const auto script = diffSequences(sequence(test.m_Left), sequence(test.m_Right));
        const std::string written = spelled(script);
        // Any shortest script will do; check its length and that it
        // transforms left into right.
        EXPECT_EQ(written.size(), std::string(test.m_Script).size());
        // Replaying the script walks both inputs: a kept element advances l and r, a deletion only
        // l, an insertion only r.
        std::string rebuilt;
        std::size_t l = 0;
        std::size_t r = 0;
        for (const char edit : written) {
            if (edit == '=') {
                // A kept element must be equal on both sides; checking only the rebuilt text would
                // not say where a script went wrong.
                EXPECT_EQ(test.m_Left[l], test.m_Right[r]);
                rebuilt += test.m_Left[l++];
                ++r;
            } else if (edit == '-') {
                ++l;
            } else {
                rebuilt += test.m_Right[r++];
            }
        }
        EXPECT_EQ(rebuilt, test.m_Right);
        EXPECT_EQ(countChanges(script), test.m_Changes);
    }
}

TEST(SequenceDiffTest, TooManyDifferencesReplaceTheMiddleWhole) {
    // The last argument limits the search. The ten middle elements have nothing in common and need
    // 20 edits, far above 4, so the middle is deleted and inserted as a whole, while the shared
    // "a" and "z" are still kept. The paired edits count as 10 changes.
    const auto script = diffSequences(sequence("a0123456789z"), sequence("aABCDEFGHIJz"), 4);
    EXPECT_EQ(spelled(script), "=----------++++++++++=");
    EXPECT_EQ(countChanges(script), 10u);
}

// Builds one listing line per character, with the character code as the comparison key and the
// character itself as text, so equal characters are corresponding lines.
CListingPair listings(const std::string& left, const std::string& right) {
    CListingPair pair;
    for (const char c : left) {
        pair.m_Primary.push_back({static_cast<uint32_t>(c), std::string(1, c)});
    }
    for (const char c : right) {
        pair.m_Secondary.push_back({static_cast<uint32_t>(c), std::string(1, c)});
    }
    return pair;
}

TEST(UnifiedDiffTest, HunksHaveContextAndMergeWhenClose) {
    EXPECT_TRUE(unifiedDiff(listings("abcdef", "abcdef")).empty());
    EXPECT_EQ(unifiedDiff(listings("abcdefghijklmn", "abcdefgXhijklmn"), 2),
              (std::vector<std::string>{"@@ -6,4 +6,5 @@", " f", " g", "+X", " h", " i"}));
    // Two changes four lines apart share a hunk with two lines of context.
    EXPECT_EQ(unifiedDiff(listings("abcdefghij", "aBcdefGhij"), 2),
              (std::vector<std::string>{"@@ -1,9 +1,9 @@", " a", "-b", "+B", " c", " d", " e", " f",
                                        "-g", "+G", " h", " i"}));
}

TEST(UnifiedDiffTest, LinesThatDoNotCorrespondAreAChange) {
    // Both listings have the same text, so only the predicate passed to the diff can turn a line
    // into a change.
    CListingPair pair = listings("abc", "abc");
    pair.m_Primary[1].m_DataAddress = 0x100;
    pair.m_Secondary[1].m_DataAddress = 0x200;
    const auto always = [](const CListingLine&, const CListingLine&) { return true; };
    EXPECT_TRUE(unifiedDiff(pair, 1, always).empty());
    const auto moved = [](const CListingLine& left, const CListingLine& right) {
        return left.m_DataAddress + 0x100 != right.m_DataAddress;
    };
    EXPECT_EQ(unifiedDiff(pair, 1, moved),
              (std::vector<std::string>{"@@ -1,3 +1,3 @@", " a", "-b", "+b", " c"}));
}

TEST(UnifiedDiffTest, PositionalDiffShowsTheDifferingInstructions) {
    // A label line, then instructions 0 to 4.
    CListingPair pair = listings("Labcde", "LabXdY");
    for (CListingPair::value_type* side : {&pair.m_Primary, &pair.m_Secondary}) {
        for (std::size_t i = 1; i < side->size(); ++i) {
            (*side)[i].m_Position = static_cast<int64_t>(i - 1);
        }
    }
    EXPECT_EQ(positionalDiff(pair, {2, 4}, 1),
              (std::vector<std::string>{"@@ -3,4 +3,4 @@", " b", "-c", "+X", " d", "-e", "+Y"}));
    // The listings differ, yet nothing is shown: the given positions decide, not a comparison of
    // the text.
    EXPECT_TRUE(positionalDiff(pair, {}, 1).empty());
}

TEST(MarkdownTextTest, MarkupStaysText) {
    EXPECT_EQ(markdownText("foo_bar"), "foo\\_bar");
    EXPECT_EQ(markdownText("</a><img src=x onerror=alert(1)>|`x`"),
              "\\<\\/a\\>\\<img src\\=x onerror\\=alert\\(1\\)\\>\\|\\`x\\`");
    // Line breaks, control characters and bytes that are not valid UTF-8 each become U+FFFD,
    // written ef bf bd. The literal is split after \x01 because a hex escape would otherwise take
    // the following "c" as another digit.
    EXPECT_EQ(markdownText("a\nb\x01"
                           "c\xff"),
              "a\xef\xbf\xbd"
              "b\xef\xbf\xbd"
              "c\xef\xbf\xbd");
    EXPECT_EQ(markdownText("caf\xc3\xa9"), "caf\xc3\xa9");
    // Inside a code block markup has no effect, so backticks and brackets stay unescaped; the tab
    // is still replaced.
    EXPECT_EQ(codeLineText("mov `a`, [x]\t"), "mov `a`, [x]\xef\xbf\xbd");
    EXPECT_EQ(codeFence("no ticks"), "```");
    // A fence must be longer than the longest run of backticks in the text, here four, and never
    // has fewer than three.
    EXPECT_EQ(codeFence("a ```` b ``"), "`````");
}

} // namespace
