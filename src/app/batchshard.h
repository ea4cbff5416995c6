// Splitting a batch run into shards that separate processes or machines run:
// which pairs a shard takes, and the --shard K/N value.
#pragma once

#include "batchqueue.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Shard K of N (1 <= K <= N) takes the pairs whose index in the pair order of
// the whole run (from 0) leaves the remainder K - 1 when divided by N, so the
// N shards together take every pair of the run exactly once.
struct CShard {
    uint32_t m_Number = 1; // K
    uint32_t m_Count = 1;  // N

    bool takes(std::size_t pairIndex) const { return pairIndex % m_Count == m_Number - 1; }
    // "K-of-N", as the shard's summary file names it.
    std::string label() const;
};

// The most shards a run is cut into. Each shard is a process that writes a
// summary file of its own into the one output folder, and a million files in
// a folder is already past what shared filesystems list comfortably; it is
// past what schedulers start as well (Slurm's MaxArraySize is 1001 unless
// raised, Kubernetes' indexed Jobs take 100,000 completions).
constexpr uint32_t MAXIMUM_SHARDS = 1000000;

// Reads "K/N" given to --shard: two whole decimal numbers with 1 <= K <= N <=
// MAXIMUM_SHARDS. Throws std::runtime_error naming the value and the rule
// otherwise.
CShard parseShard(const std::string& value);

// Removes from `pairs` (in the order of the whole run) the pairs that `shard`
// does not take.
void keepShardPairs(CPairList& pairs, const CShard& shard);
