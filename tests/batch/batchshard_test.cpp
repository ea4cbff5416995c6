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
#include <vector>

namespace fs = boost::filesystem;

namespace {

// The lines of --list-pairs, split into their three fields.
struct CListedPair {
    // Position in the list of the whole run, counted from 0. A shard's lines keep this number
    // rather than counting from 0 again, so entries of different shards can be compared with the
    // whole list.
    std::size_t m_Index;
    std::string m_Primary;
    std::string m_Secondary;

    // Compares all three fields, so a line with the right names but a renumbered index counts as
    // different.
    bool operator==(const CListedPair&) const = default;
};

// GoogleTest prints an entry through this operator when a comparison fails. It is found by
// argument-dependent lookup, so it has to stay in the namespace of CListedPair.
std::ostream& operator<<(std::ostream& out, const CListedPair& pair) {
    return out << pair.m_Index << " " << pair.m_Primary << " " << pair.m_Secondary;
}

// Runs the listing on one directory and reads its text back, one entry a line in the order
// printed. The tests therefore check what a user sees and not an inner list.
std::vector<CListedPair> listedPairs(const std::string& directory, const CBatchOptions& batch) {
    std::vector<CListedPair> pairs;
    std::istringstream lines(listBatchPairs(directory, "", directory, CDiffOptions(), batch));
    std::string line;
    while (std::getline(lines, line)) {
        // A line holds index, primary and secondary with a tab between them. For index 4, "b" and
        // "a", the tabs are at 1 and 3: the index is the one character before the first, "b" is
        // the 3 - 1 - 1 = 1 character between them, and "a" is the rest.
        const std::size_t first = line.find('\t');
        const std::size_t second = line.find('\t', first + 1);
        // std::stoul throws when the first field has no leading digits, so a heading or message
        // among the lines fails the test instead of being taken for a pair.
        pairs.push_back({std::stoul(line.substr(0, first)),
                         line.substr(first + 1, second - first - 1), line.substr(second + 1)});
    }
    return pairs;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

} // namespace

TEST(CShardTest, ValuesAreReadOrRefused) {
    struct CCase {
        std::string m_Value;
        std::optional<CShard> m_Shard; // none: refused
    };
    // The accepted values cover both ends of the range, leading zeros (007 is 7) and the largest
    // 32-bit number; one more, 4294967296, is refused. The signs and the leading blank are listed
    // because std::stoul and its relatives would take them, so a parser built on those needs a
    // check of its own.
    const std::vector<CCase> cases = {{"1/1", CShard{1, 1}},
                                      {"2/4", CShard{2, 4}},
                                      {"4/4", CShard{4, 4}},
                                      {"007/10", CShard{7, 10}},
                                      {"4294967295/4294967295", CShard{4294967295u, 4294967295u}},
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
                                      {"1/4294967296", std::nullopt}};
    for (const CCase& test : cases) {
        if (test.m_Shard) {
            const CShard shard = parseShard(test.m_Value);
            EXPECT_EQ(shard.m_Number, test.m_Shard->m_Number) << test.m_Value;
            EXPECT_EQ(shard.m_Count, test.m_Shard->m_Count) << test.m_Value;
            continue;
        }
        // Only std::runtime_error is caught. Another type, such as the std::invalid_argument
        // std::stoul throws, would escape and fail the test.
        try {
            parseShard(test.m_Value);
            // Reached only if nothing was thrown. ADD_FAILURE does not end the test, so the
            // remaining values are still tried.
            ADD_FAILURE() << "accepted " << test.m_Value;
        } catch (const std::runtime_error& error) {
            // The whole message is compared, with the value repeated exactly as it was given.
            EXPECT_EQ(std::string(error.what()),
                      "--shard " + test.m_Value +
                          ": give K/N, whole numbers with 1 <= K <= N (shard K of N, as 2/4)");
        }
    }
}

TEST(CShardTest, ShardsTakeEveryPairOfTheWholeRunOnce) {
    CTempDir directory;
    // The names are written out of order, so the order checked below cannot come from the order of
    // creation. The files are empty: listing and scanning must manage without reading a graph from
    // them.
    for (const std::string name : {"e", "a", "d.exe", "b", "c"}) {
        writeTextFile(directory.file(name + ".callGraph"), "");
    }
    const std::vector<CListedPair> whole = listedPairs(directory.path(), {});
    // Five programs, each paired with the four others in both directions: 5 * 4 = 20. The check is
    // fatal because a fixed element is read below.
    ASSERT_EQ(whole.size(), 20u);
    for (std::size_t i = 0; i < whole.size(); ++i) {
        EXPECT_EQ(whole[i].m_Index, i);
    }
    // a's four pairs come first, then b's.
    EXPECT_EQ(whole[4], (CListedPair{4, "b", "a"}));

    // One scan serves all shard counts, since the loop below trims copies of its pair list.
    const CBatchQueues queues = scanBatchDirectory(directory.path(), "");
    // 1 is the whole run, 2 divides the 20 pairs evenly, and 3, 6 and 19 leave shards of unequal
    // size. With 20 each shard gets one pair, and with 21 the last shard gets none, which must not
    // be an error.
    for (const uint32_t count : {1u, 2u, 3u, 6u, 19u, 20u, 21u}) {
        // Starts anew for each count: the shard that took the pair at this index, or nothing as
        // long as no shard has.
        std::vector<std::optional<uint32_t>> takenBy(whole.size());
        for (uint32_t number = 1; number <= count; ++number) {
            const CShard shard{number, count};
            const std::vector<CListedPair> listed = listedPairs(directory.path(), {shard, false});
            // The run itself takes the listed pairs, in the same order.
            CPairList pairs = queues.m_Pairs;
            // Drops the other shards' pairs from the list in place, which is why each shard starts
            // from a fresh copy of the queue.
            keepShardPairs(pairs, shard);
            // Fatal, because the iterator below advances once for each listed entry and would run
            // past the end of a shorter list.
            ASSERT_EQ(pairs.size(), listed.size()) << shard.label();
            auto pair = pairs.begin();
            for (const CListedPair& entry : listed) {
                // Guards the two lookups by index that follow; an index out of range would read
                // outside both vectors.
                ASSERT_LT(entry.m_Index, whole.size());
                EXPECT_EQ(entry, whole[entry.m_Index]) << shard.label();
                EXPECT_EQ(*pair++, std::make_pair(entry.m_Primary, entry.m_Secondary));
                // The message reads the optional, which is valid only if it holds a value.
                // GoogleTest evaluates the streamed part only when the check fails, and then the
                // pair has been taken before.
                EXPECT_FALSE(takenBy[entry.m_Index])
                    << "pair " << entry.m_Index << " in shards " << *takenBy[entry.m_Index]
                    << " and " << number << " of " << count;
                takenBy[entry.m_Index] = number;
                // Pairs are dealt out in turn, not cut into blocks. Shard 2 of 3 takes indexes 1,
                // 4, 7, 10, 13, 16 and 19, each leaving the remainder 1 = 2 - 1.
                EXPECT_EQ(entry.m_Index % count, number - 1);
            }
        }
        // The loop above rules out a pair taken twice; this one rules out a pair left over. Only
        // together do they show that each is taken exactly once.
        for (std::size_t i = 0; i < whole.size(); ++i) {
            EXPECT_TRUE(takenBy[i]) << "pair " << i << " in no shard of " << count;
        }
    }
}

TEST(CShardTest, SummariesAddUpAndMissingOrForeignOnesAreNamed) {
    // Builds a summary whose counts agree with each other: diffed, resumed and failed add up to
    // the pairs. Only shard 1 has a resumed pair, so shard 1 with 4 pairs and 2 failures has 4 - 2
    // - 1 = 1 diffed.
    const auto summaryOf = [](uint32_t number, uint32_t count, std::size_t pairs,
                              std::vector<CPairFailure> failures) {
        CShardSummary summary;
        summary.m_Shard = {number, count};
        summary.m_Pairs = pairs;
        // Has to be read before the failures are moved into the summary below, which leaves the
        // parameter without a dependable size.
        summary.m_Failed = failures.size();
        summary.m_Resumed = number == 1 ? 1 : 0;
        // The subtraction is unsigned, so a caller must give at least as many pairs as failures,
        // and for shard 1 one more.
        summary.m_Diffed = pairs - summary.m_Failed - summary.m_Resumed;
        summary.m_Failures = std::move(failures);
        summary.m_ExportSeconds = 0.5;
        summary.m_DiffSeconds = 1.25 * number;
        // Start minutes rise with the shard number and finish minutes fall: shard 1 runs from
        // minute 1 to minute 3 of the next hour, shard 3 from minute 3 to minute 1. The number
        // must stay between 1 and 4 to give a valid single digit in both.
        summary.m_Started = "2026-12-15T10:0" + std::to_string(number) + ":00Z";
        summary.m_Finished = "2026-12-15T11:0" + std::to_string(4 - number) + ":00Z";
        return summary;
    };
    CTempDir directory;
    // Shard 3 is written before shard 1, and shard 2 is left out for now. The quotes in the reason
    // have to survive being written as JSON and read back.
    writeShardSummary(directory.path(), summaryOf(3, 3, 3, {{"c", "a", "late \"quoted\""}}));
    writeShardSummary(directory.path(), summaryOf(1, 3, 4, {{"b", "c", "x"}, {"a", "b", "y"}}));
    // This text is not JSON, so the merge would throw if it took the file for a shard's summary.
    writeTextFile(directory.file("batch-summary.json"), "an earlier merge, not a shard's");

    CMergedSummary merged = mergeShardSummaries(directory.path());
    // The number of shards the run was cut into, not the number of summaries present, which is two
    // here.
    EXPECT_EQ(merged.m_Shards, 3u);
    EXPECT_EQ(merged.m_Found, (std::vector<uint32_t>{1, 3}));
    EXPECT_EQ(merged.m_Missing, std::vector<uint32_t>{2});
    EXPECT_EQ(mergedSummaryLine(merged),
              "7 pairs in 2 of 3 shards: 3 diffed, 1 resumed, 3 failed; missing shards: 2");
    ASSERT_EQ(merged.m_Failures.size(), 3u);
    // Shard 1 gave its failure of "b" before that of "a", so the merged list is sorted and not
    // just joined.
    EXPECT_EQ(merged.m_Failures[0].m_Primary, "a");
    EXPECT_EQ(merged.m_Failures[2].m_Reason, "late \"quoted\"");
    // Seconds are added over the shards, 1.25 * 1 and 1.25 * 3, even where the shards ran at the
    // same time.
    EXPECT_DOUBLE_EQ(merged.m_DiffSeconds, 1.25 + 3.75);
    // The earliest start and the latest finish are kept. Both happen to come from shard 1.
    EXPECT_EQ(merged.m_Started, "2026-12-15T10:01:00Z");
    EXPECT_EQ(merged.m_Finished, "2026-12-15T11:03:00Z");

    // Shard 2 adds two diffed pairs and nothing else: 7 + 2 = 9 pairs and 3 + 2 = 5 diffed. With
    // no shard missing, the line also loses its last part.
    writeShardSummary(directory.path(), summaryOf(2, 3, 2, {}));
    merged = mergeShardSummaries(directory.path());
    EXPECT_TRUE(merged.m_Missing.empty());
    EXPECT_EQ(mergedSummaryLine(merged), "9 pairs in 3 of 3 shards: 5 diffed, 1 resumed, 3 failed");
    writeMergedSummary(directory.path(), merged);
    // Pins the order of the keys and the layout of the lists, an empty one included, and shows
    // that the earlier content was replaced.
    EXPECT_TRUE(contains(readTextFile(directory.file("batch-summary.json")),
                         "\n  \"found\": [1, 2, 3],\n  \"missing\": [],\n  \"pairs\": 9,\n"));

    // What cannot be added up: each case in a directory of its own.
    struct CCase {
        // Empty: nothing is written and the directory stays empty.
        std::string m_File;
        std::string m_Content; // empty: a summary of shard 1 of 2
        // A part of the expected message. What follows it, such as the detail after a closing
        // colon, is not compared.
        std::string m_Error;
    };
    // In turn: nothing to merge, two different shard counts, text cut off in the middle, valid
    // JSON without the needed fields, valid JSON that is no object, and a file whose name and
    // content disagree on the shard.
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
        if (!test.m_File.empty()) {
            // A good summary of shard 1 of 3 lies beside each bad file, so the merge must refuse
            // the whole set rather than skip what it cannot use. For the first of these cases it
            // also supplies the other shard count.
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
