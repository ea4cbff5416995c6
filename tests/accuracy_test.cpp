// Scoring of the accuracy benchmark on hand-made cases with known truth.
#include "accuracyinput.h"
#include "accuracyreport.h"
#include "accuracyscore.h"
#include "testsupport/testutil.h"

#include <gtest/gtest.h>
#include <sstream>
#include <stdexcept>

namespace {

// Feeds hand-made functions and matches, whose right answer is known, through the stages that turn
// a results log into an accuracy report. Matches are read from a log, scored against the pairs of
// functions with equal names, written as CSV rows, read back and summed into Markdown tables. Each
// case builds its own streams and files, so none depends on another having run. The two step names
// declared first serve as matching algorithms throughout, and the two sides below belong to the
// scoring case.
const std::string A = "function: A";
const std::string B = "function: B";

// Primary and secondary sides: a, b and c are the truth pairs; "dup" is not
// unique on the primary side; printf is an import; the rest is one-sided or
// unnamed.
std::vector<AccuracyFunction> primarySide() {
    // Each entry holds address, name, number of basic blocks and import flag. With 3, 6 and 2
    // blocks, b lies above the limit of 5 between small and large functions and a and c below it,
    // so both size groups get truth pairs.
    return {{0x10, "a", 3, false},     {0x20, "b", 6, false},           {0x30, "c", 2, false},
            {0x40, "", 1, false},      {0x50, "dup", 1, false},         {0x60, "dup", 1, false},
            {0x70, "printf", 1, true}, {0x80, "only_primary", 8, false}};
}

std::vector<AccuracyFunction> secondarySide() {
    // The name dup occurs once here but twice on the primary side, and that is enough to keep it
    // out of the truth.
    return {{0x110, "a", 3, false},
            {0x120, "b", 6, false},
            {0x130, "c", 2, false},
            {0x140, "", 1, false},
            {0x150, "dup", 1, false},
            {0x170, "printf", 1, true},
            {0x180, "only_secondary", 8, false}};
}

void expectCounts(const AccuracyCounts& counts, uint64_t reported, uint64_t counted,
                  uint64_t correct, uint64_t truth) {
    // These checks do not stop the test, so one run shows each count that differs.
    EXPECT_EQ(counts.m_Reported, reported);
    EXPECT_EQ(counts.m_Counted, counted);
    EXPECT_EQ(counts.m_Correct, correct);
    EXPECT_EQ(counts.m_Truth, truth);
}

TEST(AccuracyScore, CountsOnlyNamedMatchesAndJudgesThemByName) {
    const std::vector<ReportedMatch> matches = {
        {0x10, 0x110, A},  // right
        {0x20, 0x130, B},  // wrong: b matched with c
        {0x40, 0x140, A},  // unnamed: not counted
        {0x50, 0x150, B},  // namesakes, truth unknown: not counted
        {0x70, 0x170, A},  // import: not counted
        {0x80, 0x180, B},  // wrong: both named, different names
        {0x999, 0x110, B}, // no such primary function: not counted
    };
    const AccuracyScore score = scorePair(primarySide(), secondarySide(), matches);
    // Seven matches are reported, three have a known truth (a, b and only_primary), one of these
    // is right, and three truth pairs could have been found. Precision divides by the counted
    // matches, 1 of 3; dividing by the reported ones would give 1 of 7.
    expectCounts(score.m_Total, 7, 3, 1, 3);
    EXPECT_DOUBLE_EQ(score.m_Total.precision(), 1.0 / 3.0);
    EXPECT_DOUBLE_EQ(score.m_Total.recall(), 1.0 / 3.0);
    EXPECT_DOUBLE_EQ(score.m_Total.f1(), 1.0 / 3.0);
    // Truth pairs a and c have fewer than 5 blocks on the primary side, b not.
    EXPECT_EQ(score.m_Small.m_Truth, 2u);
    EXPECT_EQ(score.m_Small.m_Counted, 1u);
    EXPECT_EQ(score.m_Small.m_Correct, 1u);
    EXPECT_EQ(score.m_Large.m_Truth, 1u);
    // The size group follows the primary function. The wrong match of b (6 blocks) with c (2
    // blocks) therefore counts as large, together with only_primary (8 blocks).
    EXPECT_EQ(score.m_Large.m_Counted, 2u);
    EXPECT_EQ(score.m_Large.m_Correct, 0u);
    ASSERT_EQ(score.m_Steps.size(), 2u);
    // The counts of the steps add up to the total: 3 + 4 reported, 1 + 2 counted, 1 + 0 correct.
    // Their truth stays 0, because a truth pair belongs to no step until one finds it.
    expectCounts(score.m_Steps.at(A), 3, 1, 1, 0);
    expectCounts(score.m_Steps.at(B), 4, 2, 0, 0);
}

// Without counts each rate would be 0 divided by 0, a NaN, which is equal to nothing and would
// fail these comparisons.
TEST(AccuracyScore, RatesOfEmptyCountsAreZero) {
    const AccuracyScore score = scorePair({}, {}, {});
    EXPECT_EQ(score.m_Total.precision(), 0.0);
    EXPECT_EQ(score.m_Total.recall(), 0.0);
    EXPECT_EQ(score.m_Total.f1(), 0.0);
}

TEST(AccuracyInput, ReadsTheMatchLinesOfAResultsLog) {
    // The log surrounds the two match lines with text that resembles them: a statistics line
    // naming a step, indented basic block and instruction lines with addresses, and an unmatched
    // function. Taking any of these for a match would change the count of two.
    std::istringstream log("p\ns\n\n --------- statistics ---------\n"
                           "function: A........:      1\n"
                           " --------- matched 2 of 3/3 (0/0) ------------ \n"
                           "10\t110\t1\t0.9\t0\t0\t0\t0\tfunction: A\t\"a\"\t\"a\"\n"
                           "\t1\t1\t1\n\t10\t110\tbasicBlock: entry point matching\n"
                           "\t\t1\t1\t1\n\t\t10\t110\n"
                           "2f\t13a\t0.5\t0.4\t1\t1\t0\t0\tfunction: MD index (a, b)\t\"\"\t\"\"\n"
                           "\t0\t2\t2\n"
                           " --------- unmatched primary (1) ------------ \n30\t0\t1\tc\n"
                           " --------- unmatched secondary (0) ------------ \n");
    const std::vector<ReportedMatch> matches = readResultsMatches(log, "x.results");
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_EQ(matches[0].m_Primary, 0x10u);
    EXPECT_EQ(matches[0].m_Secondary, 0x110u);
    EXPECT_EQ(matches[0].m_Algorithm, A);
    // Addresses are hexadecimal without a prefix; 2f and 13a cannot be read as decimal. The step
    // name has a comma and spaces, so the fields must be split at tabs.
    EXPECT_EQ(matches[1].m_Primary, 0x2fu);
    EXPECT_EQ(matches[1].m_Secondary, 0x13au);
    EXPECT_EQ(matches[1].m_Algorithm, "function: MD index (a, b)");
}

TEST(AccuracyInput, RefusesDamagedLogsNamingTheLine) {
    const struct {
        const char* m_Text;
        const char* m_Message;
    } cases[] = {
        {"p\n --------- matched 1 of 1/1 (0/0) ------------ \n10\tzz\t1\n", "x.results:3:"},
        {"p\n --------- matched 1 of 1/1 (0/0) ------------ \n10\t20\t1\t1\n", "x.results:3:"},
        {"p\ns\n", "x.results: no matched section"},
    };
    for (const auto& c : cases) {
        std::istringstream log(c.m_Text);
        try {
            readResultsMatches(log, "x.results");
            // Reached when nothing was thrown; without it an accepted log would pass unnoticed.
            ADD_FAILURE() << "accepted: " << c.m_Text;
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find(c.m_Message), std::string::npos)
                << error.what();
        }
    }
}

TEST(AccuracyReport, RowsRoundTripAndSumsAreTakenBeforeDividing) {
    AccuracyScore first;
    first.m_Total = {1, 1, 1, 10};
    // A comma and quotes in the step name force the CSV writer to quote and escape the field, and
    // the reader to undo it.
    first.m_Steps["function: MD index (a, \"b\")"] = {1, 1, 1, 0};
    AccuracyScore second;
    second.m_Total = {9, 9, 0, 0};
    std::stringstream csv;
    csv << ACCURACYCSVHEADER << '\n';
    writeAccuracyRows(csv, "before", "training", "gcc-O2/gcc-O3", "zlib gcc-O2/gcc-O3", first);
    writeAccuracyRows(csv, "before", "training", "gcc-O2/gcc-O3", "lua gcc-O2/gcc-O3", second);
    const std::vector<AccuracyRow> rows = readAccuracyRows(csv, "a.csv");
    ASSERT_EQ(rows.size(), 7u); // per pair: all, two sizes, its steps
    EXPECT_EQ(rows[3].m_Key, "function: MD index (a, \"b\")");
    EXPECT_EQ(rows[3].m_Pair, "zlib gcc-O2/gcc-O3");
    // Row 4 is the total of the second pair: the first pair takes rows 0 to 3 (all, two sizes, one
    // step), the second, which has no steps, rows 4 to 6.
    EXPECT_EQ(rows[4].m_Counts.m_Counted, 9u);

    std::ostringstream markdown;
    writeAccuracyMarkdown(markdown, rows);
    // Summed: precision 1/10, recall 1/10; the mean of the pairs' precisions
    // would be 0.5.
    EXPECT_NE(markdown.str().find("| gcc-O2/gcc-O3 | training | 0.100 | 0.100 | 0.100 |"),
              std::string::npos)
        << markdown.str();
}

TEST(AccuracyReport, ListsTheConfiguredStepsWithTheirMeasuredShare) {
    CTempDir directory;
    writeTextFile(directory.file("c.xml"),
                  "<Corvane><FunctionMatching><Step algorithm=\"" + B +
                      "\" confidence=\"0.5\"/><Step algorithm=\"" + A +
                      "\" confidence=\"0.9\"/></FunctionMatching></Corvane>");
    std::stringstream csv;
    // The configured steps are written before the measured rows, in configuration order with B
    // ahead of A. The table takes its numbering from that order and also lists B, which found
    // nothing.
    writeAccuracySteps(csv, "after", directory.file("c.xml"));
    AccuracyScore score;
    score.m_Steps[A] = {4, 4, 3, 0};
    writeAccuracyRows(csv, "after", "training", "k", "p", score);
    const std::vector<AccuracyRow> rows = readAccuracyRows(csv, "a.csv");
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[0].m_Key, B + " = 0.5");
    EXPECT_EQ(rows[1].m_Key, A + " = 0.9");
    std::ostringstream markdown;
    writeAccuracyMarkdown(markdown, rows);
    // Step A has 3 correct of 4 counted, hence 0.750. Where nothing was counted a dash stands in
    // place of the rate, so that it is not taken for a measured 0.
    EXPECT_NE(markdown.str().find("| 1 | " + B + " | 0.5 | 0 | – | 0 | – |\n| 2 | " + A +
                                  " | 0.9 | 4 | 0.750 | 0 | – |"),
              std::string::npos)
        << markdown.str();

    // The root element is never closed, so the XML cannot be parsed.
    writeTextFile(directory.file("bad.xml"), "<Corvane>");
    EXPECT_THROW(writeAccuracySteps(csv, "after", directory.file("bad.xml")), std::runtime_error);
}

TEST(AccuracyReport, RefusesMalformedRows) {
    // A row has six text fields and four counts. The texts are, in turn, a row with too few
    // fields, a count that is not a number, a negative count, and a quote that is not closed
    // before the input ends.
    for (const char* text : {"\"a\",b,c\n", "a,b,c,d,e,f,1,2,x,4\n", "a,b,c,d,e,f,1,2,-3,4\n",
                             "\"a,b,c,d,e,f,1,2,3,4\n"}) {
        std::istringstream csv(text);
        EXPECT_THROW(readAccuracyRows(csv, "a.csv"), std::runtime_error) << text;
    }
}

} // namespace

// A clone suffix is a known word followed by a number at the end of the name. Suffixes are removed
// repeatedly, so f.constprop.0.isra.0 loses .isra.0 and then .constprop.0. The word without a
// number, or with more text behind the number, leaves the name as it is.
TEST(AccuracyInput, FoldsGccCloneNamesOnly) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"luaV_concat.part.0", "luaV_concat"},
        {"adjust_assign.isra.0", "adjust_assign"},
        {"numarith.constprop.12", "numarith"},
        {"f.constprop.0.isra.0", "f"},
        {"propagatemark.cold", "propagatemark.cold"}, // a piece, not a copy
        {"main", "main"},
        {"a.isra", "a.isra"},
        {"x.part.0.y", "x.part.0.y"},
    };
    for (const auto& [name, folded] : cases) {
        EXPECT_EQ(foldCloneName(name), folded) << name;
    }
}
