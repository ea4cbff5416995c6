// Shards of a batch run: the --shard value, the pairs each shard takes (the
// shards together take every pair once), and the shard summaries added up.
#include "batch.h"
#include "batchsummary.h"
#include "summarymerge.h"
#include "testsupport/testutil.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace fs = boost::filesystem;

namespace {

// The lines of --list-pairs, split into their three fields.
struct CListedPair {
    // Position of the pair in the listing of the whole run, which a shard's own listing keeps.
    // Shard 2 of 3 lists 1, 4, 7 and so on, so the tests can look a listed pair up in the whole
    // list by this number.
    std::size_t m_Index;
    // Both names are held as the listing prints them, with control characters escaped, so they
    // equal the raw names only where nothing needed escaping.
    std::string m_Primary;
    std::string m_Secondary;

    bool operator==(const CListedPair&) const = default;
};

// GoogleTest finds this through the type's namespace and prints a pair readably when an
// expectation fails, instead of dumping its bytes.
std::ostream& operator<<(std::ostream& out, const CListedPair& pair) {
    return out << pair.m_Index << " " << pair.m_Primary << " " << pair.m_Secondary;
}

// Lists the pairs through listBatchPairs and cuts each line back into fields, so the tests compare
// values and not text. A line that does not start with a number makes std::stoul throw, which
// fails the calling test.
std::vector<CListedPair> listedPairs(const std::string& directory, const CBatchOptions& batch) {
    std::vector<CListedPair> pairs;
    std::istringstream lines(listBatchPairs(directory, "", directory, CDiffOptions(), batch));
    std::string line;
    while (std::getline(lines, line)) {
        // For the line "4<tab>b<tab>a" the tabs are at 1 and 3: the index is the text before 1,
        // the primary the 3 - 1 - 1 = 1 character from 2, and the secondary everything from 4 on.
        const std::size_t first = line.find('\t');
        const std::size_t second = line.find('\t', first + 1);
        // The last field runs to the end of the line, so a tab left unescaped in a name would show
        // up in m_Secondary.
        pairs.push_back({std::stoul(line.substr(0, first)),
                         line.substr(first + 1, second - first - 1), line.substr(second + 1)});
    }
    return pairs;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

} // namespace

// Accepted values are checked by their two numbers and refused ones by the whole message, so a
// change to the wording or to the limit of 1000000 has to be made here too.
TEST(CShardTest, ValuesAreReadOrRefused) {
    struct CCase {
        std::string m_Value;
        std::optional<CShard> m_Shard; // none: refused
    };
    // The values sit on the limits: 4/4 is the last shard and 4/3 one past it, 1000000 is the
    // largest count and 1000001 one too many. 4294967296 is one more than 32 bits hold and would
    // turn into 0 if it were cut to them. Leading zeros are accepted and read as decimal, but
    // signs, spaces and trailing text are not.
    const std::vector<CCase> cases = {{"1/1", CShard{1, 1}},
                                      {"2/4", CShard{2, 4}},
                                      {"4/4", CShard{4, 4}},
                                      {"007/10", CShard{7, 10}},
                                      {"1000000/1000000", CShard{1000000, 1000000}},
                                      {"0/3", std::nullopt},
                                      {"4/3", std::nullopt},
                                      {"1/0", std::nullopt},
                                      {"a/3", std::nullopt},
                                      {"3", std::nullopt},
                                      {"-1/3", std::nullopt},
                                      {"+1/3", std::nullopt},
                                      {"1/3x", std::nullopt},
                                      {" 1/3", std::nullopt},
                                      {"1//3", std::nullopt},
                                      {"", std::nullopt},
                                      {"1/1000001", std::nullopt},
                                      {"4294967295/4294967295", std::nullopt},
                                      {"1/4294967296", std::nullopt}};
    for (const CCase& test : cases) {
        if (test.m_Shard) {
            const CShard shard = parseShard(test.m_Value);
            EXPECT_EQ(shard.m_Number, test.m_Shard->m_Number) << test.m_Value;
            EXPECT_EQ(shard.m_Count, test.m_Shard->m_Count) << test.m_Value;
            continue;
        }
        try {
            parseShard(test.m_Value);
            // Reached only when parseShard did not throw. It records the failure without leaving
            // the test, so the remaining values are still tried.
            ADD_FAILURE() << "accepted " << test.m_Value;
        } catch (const std::runtime_error& error) {
            // The message repeats the value unchanged, as with the leading space of " 1/3".
            EXPECT_EQ(std::string(error.what()),
                      "--shard " + test.m_Value +
                          ": give K/N, whole numbers with 1 <= K <= N <= 1000000 (shard K of N, "
                          "as 2/4)");
        }
    }
}

// Compares three views of the same pairs for each shard count: the whole listing, the listing of
// one shard, and the pair list that keepShardPairs leaves.
TEST(CShardTest, ShardsTakeEveryPairOfTheWholeRunOnce) {
    CTempDir directory;
    // Five programs give 5 * 4 = 20 pairs, as (a, b) and (b, a) both count and no program is
    // paired with itself. The files are created out of order, while the listing is expected in the
    // order of the names.
    for (const std::string name : {"e", "a", "d.exe", "b", "c"}) {
        writeTextFile(directory.file(name + ".callGraph"), "");
    }
    // Default batch options leave the run undivided, so this list is the reference that the shards
    // are measured against.
    const std::vector<CListedPair> whole = listedPairs(directory.path(), {});
    // An assertion and not an expectation, because the fixed index 4 below must exist.
    ASSERT_EQ(whole.size(), 20u);
    for (std::size_t i = 0; i < whole.size(); ++i) {
        EXPECT_EQ(whole[i].m_Index, i);
    }
    // a's four pairs come first, then b's.
    EXPECT_EQ(whole[4], (CListedPair{4, "b", "a"}));

    const CBatchQueues queues = scanBatchDirectory(directory.path(), "");
    // The counts lie below, at and above the number of pairs. Six shards do not divide 20 evenly,
    // so shards 1 and 2 take four pairs and the others three. With 21 shards the last one would
    // start at index 20, which does not exist, and must come out empty without an error.
    for (const uint32_t count : {1u, 2u, 3u, 6u, 19u, 20u, 21u}) {
        // Holds for each pair the shard that listed it, or nothing so far. It starts afresh for
        // each count, since shards of different counts overlap.
        std::vector<std::optional<uint32_t>> takenBy(whole.size());
        for (uint32_t number = 1; number <= count; ++number) {
            const CShard shard{number, count};
            const std::vector<CListedPair> listed = listedPairs(directory.path(), {shard, false});
            // The run itself takes the listed pairs, in the same order.
            CPairList pairs = queues.m_Pairs;
            // Cuts the list in place, which is why it works on a copy: the next shard has to start
            // from all the pairs again.
            keepShardPairs(pairs, shard);
            // Must stop the test on a mismatch, as the loop below moves through both lists with
            // only the end of `listed` as its limit.
            ASSERT_EQ(pairs.size(), listed.size()) << shard.label();
            auto pair = pairs.begin();
            for (const CListedPair& entry : listed) {
                // Guards the two lookups by index that follow.
                ASSERT_LT(entry.m_Index, whole.size());
                EXPECT_EQ(entry, whole[entry.m_Index]) << shard.label();
                // Comparing listed names with raw ones works here because none of the five names
                // holds a character that the listing escapes.
                EXPECT_EQ(*pair++, std::make_pair(entry.m_Primary, entry.m_Secondary));
                // The message reads the optional, which is sound because GoogleTest evaluates the
                // streamed values only when the expectation fails, and then a shard is stored
                // there.
                EXPECT_FALSE(takenBy[entry.m_Index])
                    << "pair " << entry.m_Index << " in shards " << *takenBy[entry.m_Index]
                    << " and " << number << " of " << count;
                takenBy[entry.m_Index] = number;
                // Pairs are dealt out in turn and not in blocks: of 3 shards, index 7 belongs to
                // shard 2, as 7 % 3 = 1 = 2 - 1.
                EXPECT_EQ(entry.m_Index % count, number - 1);
            }
        }
        // The loop above rules out pairs taken twice, this one pairs taken by nobody. Together
        // they prove that the shards make up the whole run.
        for (std::size_t i = 0; i < whole.size(); ++i) {
            EXPECT_TRUE(takenBy[i]) << "pair " << i << " in no shard of " << count;
        }
    }
}

TEST(CShardTest, ListedNamesAreEscapedSoThatEachPairIsOneLineOfThreeFields) {
    CTempDir directory;
    // The names hold the characters that would break the format, tab and newline, the backslash
    // that the escapes themselves use, further control characters and a two-byte UTF-8 letter.
    for (const std::string name :
         {"tab\there", "two\nlines", "back\\slash\r\x1b[31m\x7f\xc3\xa4"}) {
        writeTextFile(directory.file(name + ".callGraph"), "");
    }
    // The unparsed text is kept for the failure message, where a wrong number of lines can be seen
    // directly.
    const std::string listing = listBatchPairs(directory.path(), "", directory.path(), {}, {});
    const std::vector<CListedPair> pairs = listedPairs(directory.path(), {});
    ASSERT_EQ(pairs.size(), 6u) << listing;
    // The backslash is doubled, so an escape cannot be confused with a name that holds the same
    // text. The carriage return becomes \r and the other control bytes \x with two hex digits,
    // while the UTF-8 bytes c3 a4 pass through unchanged.
    const std::string back = "back\\\\slash\\r\\x1b[31m\\x7f\xc3\xa4";
    // The names sort as back, tab, two, with two pairs each. Indexes 0 and 1 are therefore back's,
    // and 5 is the second pair of two, the one with tab.
    EXPECT_EQ(pairs[0], (CListedPair{0, back, "tab\\there"}));
    EXPECT_EQ(pairs[1], (CListedPair{1, back, "two\\nlines"}));
    EXPECT_EQ(pairs[5], (CListedPair{5, "two\\nlines", "tab\\there"}));
    for (const CListedPair& pair : pairs) {
        // Only the secondary needs the check: the primary is cut at the tabs and cannot contain
        // one.
        EXPECT_FALSE(contains(pair.m_Secondary, "\t")) << pair;
    }
}

// Merges first with shard 2 absent, then with all three present, and last goes through directories
// whose summaries must be refused.
TEST(CShardTest, SummariesAddUpAndMissingOrForeignOnesAreNamed) {
    // Builds a summary whose counts agree with each other. Shard 1 of 3 with 4 pairs and 2
    // failures gets 1 resumed and so 4 - 2 - 1 = 1 diffed. The subtraction is unsigned, so `pairs`
    // must be at least the failures plus the resumed pair of shard 1.
    const auto summaryOf = [](uint32_t number, uint32_t count, std::size_t pairs,
                              std::vector<CPairFailure> failures) {
        CShardSummary summary;
        summary.m_Shard = {number, count};
        summary.m_Pairs = pairs;
        // Has to be read before `failures` is moved from below.
        summary.m_Failed = failures.size();
        summary.m_Resumed = number == 1 ? 1 : 0;
        summary.m_Diffed = pairs - summary.m_Failed - summary.m_Resumed;
        summary.m_Failures = std::move(failures);
        summary.m_ExportSeconds = 0.5;
        summary.m_DiffSeconds = 1.25 * number;
        // Start times rise with the shard number and finish times fall, so shard 1 has both the
        // earliest start and the latest finish. A merge that took the times of the last shard
        // would be noticed.
        summary.m_Started = "2026-12-15T10:0" + std::to_string(number) + ":00Z";
        summary.m_Finished = "2026-12-15T11:0" + std::to_string(4 - number) + ":00Z";
        return summary;
    };
    CTempDir directory;
    // Shard 3 is written before shard 1, and shard 1 has its failures out of order, yet the merged
    // failures are expected to start with primary a.
    writeShardSummary(directory.path(), summaryOf(3, 3, 3, {{"c", "a", "late \"quoted\""}}));
    writeShardSummary(directory.path(), summaryOf(1, 3, 4, {{"b", "c", "x"}, {"a", "b", "y"}}));
    // The merged summary shares the directory with the shards' files. This text is not JSON, so
    // the merge would fail if it read the file as a shard's summary.
    writeTextFile(directory.file("batch-summary.json"), "an earlier merge, not a shard's");

    CMergedSummary merged = mergeShardSummaries(directory.path());
    EXPECT_EQ(merged.m_Shards, 3u);
    EXPECT_EQ(merged.m_Found, (std::vector<uint32_t>{1, 3}));
    // A range includes both of its ends, so the single missing shard 2 is {2, 2}.
    EXPECT_EQ(merged.m_Missing, (std::vector<CShardRange>{{2, 2}}));
    // The sums are 4 + 3 = 7 pairs, 1 + 2 = 3 diffed, 1 + 0 resumed and 2 + 1 = 3 failed.
    EXPECT_EQ(mergedSummaryLine(merged),
              "7 pairs in 2 of 3 shards: 3 diffed, 1 resumed, 3 failed; missing shards: 2");
    ASSERT_EQ(merged.m_Failures.size(), 3u);
    EXPECT_EQ(merged.m_Failures[0].m_Primary, "a");
    // The quotes in the reason have to survive being written to JSON and read back.
    EXPECT_EQ(merged.m_Failures[2].m_Reason, "late \"quoted\"");
    EXPECT_DOUBLE_EQ(merged.m_DiffSeconds, 1.25 + 3.75);
    EXPECT_EQ(merged.m_Started, "2026-12-15T10:01:00Z");
    EXPECT_EQ(merged.m_Finished, "2026-12-15T11:03:00Z");

    writeShardSummary(directory.path(), summaryOf(2, 3, 2, {}));
    merged = mergeShardSummaries(directory.path());
    EXPECT_TRUE(merged.m_Missing.empty());
    // Shard 2 adds two pairs, both diffed, and the part about missing shards disappears from the
    // line.
    EXPECT_EQ(mergedSummaryLine(merged), "9 pairs in 3 of 3 shards: 5 diffed, 1 resumed, 3 failed");
    writeMergedSummary(directory.path(), merged);
    // Pins the order and the layout of these fields, and shows that the earlier text in the file
    // was replaced.
    EXPECT_TRUE(contains(readTextFile(directory.file("batch-summary.json")),
                         "\n  \"found\": [1, 2, 3],\n  \"missing\": [],\n  \"missingShards\": "
                         "0,\n  \"pairs\": 9,\n"));

    // What cannot be added up: each case in a directory of its own.
    struct CCase {
        std::string m_File;
        std::string m_Content; // empty: a summary of shard 1 of 2
        // Only a part of the message, because the path of the temporary directory differs from run
        // to run.
        std::string m_Error;
    };
    const std::vector<CCase> cases = {
        {"", "", "no batch summary (batch-summary-K-of-N.json) in "},
        {"batch-summary-1-of-2.json", "", "summaries of runs cut into different numbers of shards"},
        {"batch-summary-2-of-3.json", "{\"shard\": 2,", "batch-summary-2-of-3.json: not JSON: "},
        {"batch-summary-2-of-3.json", "{\"shard\": 2}",
         "batch-summary-2-of-3.json: not a batch summary: "},
        {"batch-summary-2-of-3.json", "[1, 2]", "batch-summary-2-of-3.json: not a batch summary: "},
        {"batch-summary-3-of-3.json", shardSummaryJson(summaryOf(2, 3, 2, {})),
         "batch-summary-3-of-3.json: holds the summary of shard 2 of 3"}};
    for (const CCase& test : cases) {
        CTempDir cut;
        // The case without a file name leaves the directory empty. The others put their file
        // beside a sound summary of shard 1 of 3, so the merge has a shard count to compare with.
        if (!test.m_File.empty()) {
            writeShardSummary(cut.path(), summaryOf(1, 3, 1, {}));
            writeTextFile(cut.file(test.m_File), test.m_Content.empty()
                                                     ? shardSummaryJson(summaryOf(1, 2, 1, {}))
                                                     : test.m_Content);
        }
        try {
            mergeShardSummaries(cut.path());
            ADD_FAILURE() << "merged " << test.m_File << " " << test.m_Content;
        } catch (const std::runtime_error& error) {
            EXPECT_TRUE(contains(error.what(), test.m_Error)) << error.what();
        }
    }
}

namespace {

// The summary a shard of `count` writes with `pairs` pairs diffed, with the
// line of `key` given `value` instead when `key` is not empty.
std::string summaryText(uint32_t number, uint32_t count, const std::string& key = "",
                        const std::string& value = "", std::size_t pairs = 2) {
    CShardSummary summary;
    summary.m_Shard = {number, count};
    summary.m_Pairs = pairs;
    summary.m_Diffed = pairs;
    summary.m_ExportSeconds = 0.5;
    summary.m_DiffSeconds = 1.5;
    summary.m_Started = "2026-12-15T10:00:00Z";
    summary.m_Finished = "2026-12-15T11:00:00Z";
    std::string text = shardSummaryJson(summary);
    if (!key.empty()) {
        // The line break, the indentation and the closing quote make the match exact: "shard" does
        // not hit "shards", nor a key nested deeper.
        const std::string start = "\n  \"" + key + "\": ";
        const std::size_t from = text.find(start);
        // An expectation, since GoogleTest's fatal assertions cannot be used in a function that
        // returns a value.
        EXPECT_NE(from, std::string::npos) << key;
        // The old value ends at the next comma or line break, which holds for numbers, for these
        // strings and for the empty failure list. An old value with a comma in it would be
        // replaced only in part.
        const std::size_t end = text.find_first_of(",\n", from + start.size());
        text.replace(from + start.size(), end - from - start.size(), value);
    }
    return text;
}

// The error of merging `directory`, empty when it merged.
std::string mergeError(const std::string& directory) {
    // Catches only std::runtime_error, so an exception of an unrelated type still fails the test
    // that called.
    try {
        mergeShardSummaries(directory);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "";
}

} // namespace

TEST(CShardTest, MissingShardsAreRangesWhateverShardCountASummaryStates) {
    CTempDir directory;
    // The largest 32-bit number, far above what --shard accepts. The merge takes it from the files
    // all the same, so its work and output must depend on the files found and not on this count.
    const uint32_t count = 4294967295u;
    for (const uint32_t number : {1u, 3u, 7u, count}) {
        writeTextFile(directory.file(shardSummaryFileName({number, count})),
                      summaryText(number, count));
    }
    const CMergedSummary merged = mergeShardSummaries(directory.path());
    EXPECT_EQ(merged.m_Found, (std::vector<uint32_t>{1, 3, 7, count}));
    EXPECT_EQ(merged.m_Missing, (std::vector<CShardRange>{{2, 2}, {4, 6}, {8, count - 1}}));
    // The ranges hold 1 + 3 + 4294967287 = 4294967291 shards, which is the count less the four
    // found.
    EXPECT_EQ(merged.m_MissingCount, uint64_t{count} - 4);
    // In the line a range of one shard is a single number and a longer one is written with a dash,
    // while the JSON below gives both ends in either case.
    EXPECT_EQ(mergedSummaryLine(merged), "8 pairs in 4 of 4294967295 shards: 8 diffed, 0 resumed, "
                                         "0 failed; missing shards: 2, 4-6, 8-4294967294");
    const std::string json = mergedSummaryJson(merged);
    EXPECT_TRUE(contains(json, "\n  \"missing\": [[2, 2], [4, 6], [8, 4294967294]],\n"
                               "  \"missingShards\": 4294967291,\n"))
        << json;
    EXPECT_LT(json.size(), 1000u);

    // Past ten ranges the line counts the rest.
    CTempDir gaps;
    // The 15 odd shards up to 29 leave 2, 4 and so on to 28 as 14 single gaps, and 30-40 as the
    // fifteenth range. After the ten named, 22, 24, 26, 28 and 30-40 remain: 5 ranges with 4 + 11
    // = 15 shards.
    for (uint32_t number = 1; number <= 30; number += 2) {
        writeTextFile(gaps.file(shardSummaryFileName({number, 40})), summaryText(number, 40));
    }
    EXPECT_EQ(missingShardsText(mergeShardSummaries(gaps.path())),
              "2, 4, 6, 8, 10, 12, 14, 16, 18, 20, and 15 more shards in 5 more ranges");
}

TEST(CShardTest, SummariesThatNoShardWritesAreNamedWithTheFieldAndTheFault) {
    const std::string huge = "18446744073709551615";
    struct CCase {
        std::string m_Text;
        std::string m_Error; // after "<file>: not a batch summary: "
    };
    // Faulty values are quoted as compact JSON, so "[1, 2]" is reported as [1,2]. The upper limit
    // of "shard" is the "shards" of the same file, here 2. Fractions are refused and not rounded,
    // and 18446744073709551616 is one more than 64 bits hold.
    const std::vector<CCase> cases = {
        {summaryText(1, 2, "pairs", "1.5"),
         "\"pairs\" is 1.5, not a whole number from 0 to " + huge},
        {summaryText(1, 2, "diffed", "-2"),
         "\"diffed\" is -2, not a whole number from 0 to " + huge},
        {summaryText(1, 2, "diffed", "-0.5"),
         "\"diffed\" is -0.5, not a whole number from 0 to " + huge},
        {summaryText(1, 2, "pairs", "18446744073709551616"),
         "\"pairs\" is 18446744073709551616, not a whole number from 0 to " + huge},
        {summaryText(1, 2, "shards", "4294967296"),
         "\"shards\" is 4294967296, not a whole number from 1 to 4294967295"},
        {summaryText(1, 2, "shard", "\"1\""), "\"shard\" is \"1\", not a whole number from 1 to 2"},
        {summaryText(1, 2, "diffSeconds", "\"slow\""),
         "\"diffSeconds\" is \"slow\", not a number of seconds"},
        {summaryText(1, 2, "exportSeconds", "-1"),
         "\"exportSeconds\" is -1, not a number of seconds"},
        {summaryText(1, 2, "started", "17"), "\"started\" is 17, not a string"},
        {summaryText(1, 2, "failures", "{}"), "\"failures\" is {}, not a list"},
        {summaryText(1, 2, "failures", "[7]"), "\"failures[0]\" is 7, not a JSON object"},
        {summaryText(1, 2, "failures", "[{\"primary\": \"a\", \"secondary\": \"b\"}]"),
         "it has no \"failures[0].reason\""},
        {summaryText(1, 2, "failures",
                     "[{\"primary\": \"a\", \"secondary\": 2, \"reason\": \"r\"}]"),
         "\"failures[0].secondary\" is 2, not a string"},
        {"[1, 2]", "the file is [1,2], not a JSON object"},
        {"{\"shard\": 1}", "it has no \"shards\""},
        // The counts of one run add up, and each failed pair has its reason.
        {summaryText(1, 2, "diffed", "1"),
         "\"diffed\" 1, \"resumed\" 0 and \"failed\" 0 do not add up to \"pairs\" 2"},
        {summaryText(1, 2, "diffed", huge),
         "\"diffed\" " + huge + ", \"resumed\" 0 and \"failed\" 0 do not add up to \"pairs\" 2"},
        {summaryText(1, 2, "failures",
                     "[{\"primary\": \"a\", \"secondary\": \"b\", \"reason\": \"r\"}]"),
         "\"failures\" lists 1 pairs, but \"failed\" is 0"}};
    for (const CCase& test : cases) {
        CTempDir directory;
        // The name agrees with the shard and the count in the text, so the field under test is the
        // only thing wrong.
        const std::string path = directory.file("batch-summary-1-of-2.json");
        writeTextFile(path, test.m_Text);
        const std::string error = mergeError(directory.path());
        EXPECT_EQ(error, path + ": not a batch summary: " + test.m_Error) << test.m_Text;
    }
    // Whole numbers written otherwise are read as such.
    CTempDir written;
    std::string text = summaryText(1, 1, "pairs", "2.0");
    // Replaces the 11 characters of "diffed": 2, quotes included. Both counts have to be read as
    // 2, or they would not add up.
    text.replace(text.find("\"diffed\": 2"), 11, "\"diffed\": 2e0");
    writeTextFile(written.file("batch-summary-1-of-1.json"), text);
    EXPECT_EQ(mergeShardSummaries(written.path()).m_Diffed, 2u) << text;
}

TEST(CShardTest, SumsBeyondWhatTheMergedSummaryStatesNameTheFile) {
    const std::string huge = "18446744073709551615";
    // The first list alternates between a key and its new value. "pairs" and "diffed" are raised
    // together, since each file must still add up by itself to get as far as the sum.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"pairs", huge, "diffed", huge},
         "the \"pairs\" counts add up to more than 18446744073709551615"},
        {{"diffSeconds", "1e308"},
         "the \"diffSeconds\" add up to more than the largest number stated (about 1.8e308)"}};
    for (const auto& [fields, error] : cases) {
        CTempDir directory;
        for (const uint32_t number : {1u, 2u}) {
            std::string text = summaryText(number, 2);
            for (std::size_t i = 0; i < fields.size(); i += 2) {
                const std::string start = "\n  \"" + fields[i] + "\": ";
                const std::size_t from = text.find(start) + start.size();
                // Relies on a comma after the value, so the last field of the object could not be
                // changed this way.
                text.replace(from, text.find(',', from) - from, fields[i + 1]);
            }
            writeTextFile(directory.file(shardSummaryFileName({number, 2})), text);
        }
        // Shard 1 fits on its own, and the sum overflows when shard 2 is added, so the second file
        // is the one named. For the seconds, 1e308 + 1e308 exceeds the largest double.
        EXPECT_EQ(mergeError(directory.path()),
                  directory.file("batch-summary-2-of-2.json") +
                      ": cannot be added to the summaries before it: " + error);
    }
}

TEST(CShardTest, OnlyRegularSummaryFilesOfBoundedSizeAreRead) {
    struct CCase {
        // Either one of the three words tested below or the path that a symbolic link is to point
        // to.
        std::string m_Kind;
        std::string m_Error; // after the path
    };
    const std::vector<CCase> cases = {
        {"fifo", " is not a regular file (a FIFO, a device or a socket)"},
        {"/dev/zero", " is not a regular file (a FIFO, a device or a socket)"},
        {"folder", " is a directory, not a file"},
        {"large", ": larger than 512 MiB, more than a batch summary holds"}};
    for (const CCase& test : cases) {
        CTempDir directory;
        // A sound first shard, so that the error can come only from the second file.
        writeTextFile(directory.file("batch-summary-1-of-2.json"), summaryText(1, 2));
        const std::string path = directory.file("batch-summary-2-of-2.json");
        if (test.m_Kind == "fifo") {
            // Opening a FIFO for reading normally waits for a writer, and none ever comes here, so
            // a merge that simply opened it would hang the test.
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        } else if (test.m_Kind == "folder") {
            fs::create_directory(path);
        } else if (test.m_Kind == "large") {
            // Sparse: no room taken on the disk.
            writeTextFile(path, summaryText(2, 2));
            // One byte over the limit. The file still begins with a valid summary, so its size is
            // what has to get it refused.
            fs::resize_file(path, MAXIMUM_SUMMARY_BYTES + 1);
        } else {
            // The link is judged by what it leads to, a device without an end, but the error names
            // the path of the link.
            fs::create_symlink(test.m_Kind, path);
        }
        EXPECT_EQ(mergeError(directory.path()), path + test.m_Error) << test.m_Kind;
    }
}
