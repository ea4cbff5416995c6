// Adding up the summaries of the shards of a batch run
// ("batch-summary-K-of-N.json" in one directory) into "batch-summary.json",
// with the shards whose summary is missing.
#pragma once

#include "batchsummary.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The totals are the shards' counts and times added up, the failures in pair
// order, the earliest start and the latest end.
struct CMergedSummary : CBatchTotals {
    uint32_t m_Shards = 0;           // N
    std::vector<uint32_t> m_Found;   // the shards with a summary, ascending
    std::vector<uint32_t> m_Missing; // the others
};

// Reads every "batch-summary-K-of-N.json" of `directory` and adds them up.
// Throws std::runtime_error for a directory without such files, summaries
// of different shard counts (naming two of them), and a summary that cannot
// be read or is not one this program writes (naming the file and the reason,
// with Boost.JSON's message for JSON that does not parse).
CMergedSummary mergeShardSummaries(const std::string& directory);

// The merged summary as one JSON object with a newline after it.
std::string mergedSummaryJson(const CMergedSummary& merged);

// Writes the merged summary as "batch-summary.json" into `directory`,
// replacing an earlier one only once the new one is complete. Throws
// std::runtime_error naming the path and the reason when it cannot.
void writeMergedSummary(const std::string& directory, const CMergedSummary& merged);

// The one-line account of a merged summary: "30 pairs in 3 of 3 shards: 30
// diffed, 0 resumed, 0 failed", with "; missing shards: 2, 3" when some are.
std::string mergedSummaryLine(const CMergedSummary& merged);
