// Adding up the summaries of the shards of a batch run
// ("batch-summary-K-of-N.json" in one directory) into "batch-summary.json",
// with the shards whose summary is missing.
#pragma once

#include "batchsummary.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The largest summary file that is read: a shard's summary lists a failure
// in about 100 to 300 bytes, so this holds some two million of them, every
// pair of a run over 1,400 programs failed in one shard.
constexpr std::size_t MAXIMUM_SUMMARY_BYTES = std::size_t{512} << 20;

// Shards m_First to m_Last, both included.
struct CShardRange {
    uint32_t m_First = 0;
    uint32_t m_Last = 0;

    bool operator==(const CShardRange&) const = default;
};

// The totals are the shards' counts and times added up, the failures in pair
// order, the earliest start and the latest end. The missing shards are kept
// as ranges, so that they take no more room than the summaries found
// whatever count of shards a summary states.
struct CMergedSummary : CBatchTotals {
    uint32_t m_Shards = 0;              // N
    std::vector<uint32_t> m_Found;      // the shards with a summary, ascending
    std::vector<CShardRange> m_Missing; // the others, ascending
    uint64_t m_MissingCount = 0;        // the shards in m_Missing
};

// Reads every "batch-summary-K-of-N.json" of `directory` and adds them up.
// Throws std::runtime_error for a directory without such files, summaries
// of different shard counts (naming two of them), and a summary that cannot
// be added up, naming the file and the reason: not a regular file (a FIFO
// or a device is never opened), larger than MAXIMUM_SUMMARY_BYTES, not
// JSON, a field missing or of another type or range, counts that do not add
// up to its "pairs", a failures list of another length than "failed", or
// sums beyond what the merged summary can state.
CMergedSummary mergeShardSummaries(const std::string& directory);

// The merged summary as one JSON object with a newline after it; "missing"
// is a list of [first, last] ranges.
std::string mergedSummaryJson(const CMergedSummary& merged);

// Writes the merged summary as "batch-summary.json" into `directory`,
// replacing an earlier one only once the new one is complete. Throws
// std::runtime_error naming the path and the reason when it cannot.
void writeMergedSummary(const std::string& directory, const CMergedSummary& merged);

// The missing shards as a text: "2", "2-5, 7"; past the first ten ranges
// "..., and 1234 more shards in 56 more ranges".
std::string missingShardsText(const CMergedSummary& merged);

// The one-line account of a merged summary: "30 pairs in 3 of 3 shards: 30
// diffed, 0 resumed, 0 failed", with "; missing shards: 2-3" when some are.
std::string mergedSummaryLine(const CMergedSummary& merged);
