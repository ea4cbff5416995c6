// The summary file of one shard of a batch run ("batch-summary-K-of-N.json"):
// what the shard was given, what it diffed, resumed and failed (with the
// reasons), and its times. docs/cluster.md describes the fields.
#pragma once

#include "batchshard.h"

#include <cstddef>
#include <string>
#include <vector>

struct CPairFailure {
    std::string m_Primary;
    std::string m_Secondary;
    std::string m_Reason;

    bool operator<(const CPairFailure& other) const {
        return m_Primary != other.m_Primary       ? m_Primary < other.m_Primary
               : m_Secondary != other.m_Secondary ? m_Secondary < other.m_Secondary
                                                  : m_Reason < other.m_Reason;
    }
};

// What a shard's summary and the merged summary both state: the pairs, what
// became of them, the failures and the times.
struct CBatchTotals {
    std::size_t m_Pairs = 0;              // pairs of the shard (or of all shards)
    std::size_t m_Diffed = 0;             // diffed with their results written
    std::size_t m_Resumed = 0;            // left out: complete results were there
    std::size_t m_Failed = 0;             // neither
    std::vector<CPairFailure> m_Failures; // in pair order
    double m_ExportSeconds = 0.0;
    double m_DiffSeconds = 0.0;
    std::string m_Started;  // UTC, "2026-12-15T21:30:00Z"
    std::string m_Finished; // UTC

    // Adds `other` in: counts and times summed, failures appended (in the
    // order added), the earlier start and the later end. Throws
    // std::overflow_error naming the field for a count past 64 bits or
    // times that add up to no finite number (this is then partly added).
    void add(const CBatchTotals& other);
};

struct CShardSummary : CBatchTotals {
    CShard m_Shard;
};

// Appends `key` as a quoted JSON key and its colon, each key of the
// summaries on a line of its own: "\n  \"key\": ".
void appendSummaryKey(std::string& out, const char* key);

// Appends the totals as the summaries give them, from "pairs" to "finished",
// with no comma after the last.
void appendBatchTotals(std::string& out, const CBatchTotals& totals);

// "batch-summary-K-of-N.json"
std::string shardSummaryFileName(const CShard& shard);

// The summary as one JSON object with a newline after it.
std::string shardSummaryJson(const CShardSummary& summary);

// Writes the summary into `directory` under shardSummaryFileName, replacing
// an earlier one only once the new one is complete. Throws std::runtime_error
// naming the path and the reason when it cannot be written.
void writeShardSummary(const std::string& directory, const CShardSummary& summary);

// The current time in UTC, as the summaries give it.
std::string utcTimestamp();
