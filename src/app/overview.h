// The batch overview of a run's folder (batch.json and batch.html) built
// from its pair records: at the end of a whole run, by --merge-summaries
// over the shards' records, and again by --overview DIR.
#pragma once

#include "batchshard.h"

#include <cstddef>
#include <optional>
#include <string>

// What an overview was built from.
struct COverviewAccount {
    std::size_t m_Programs = 0;
    std::size_t m_Pairs = 0; // pairs with a record
    std::size_t m_Cells = 0; // ordered pairs of the programs
    std::size_t m_Clusters = 0;
    std::size_t m_Damaged = 0;     // record lines skipped (cut short by a stop)
    std::size_t m_FromResults = 0; // JSON results files read, when there were no records
};

// Rewrites the pair records that the run (or `shard`) of `directory` kept in
// the order of the pairs, each pair once, so that they do not depend on the
// order the workers finished in. Returns the lines it skipped (cut short by a
// stop). Throws as readPairJournal and COutputFile.
std::size_t settlePairJournal(const std::string& directory, const std::optional<CShard>& shard);

// Builds batch.json and batch.html in `directory` from its pair records (see
// pairJournalsIn), or, when it has none, from its JSON results files
// ("P vs S.json"), and writes them together, replacing earlier ones only
// once both are complete. Throws std::runtime_error when `directory` is not
// a directory, when it has neither ("no pair records (batch-pairs.jsonl or
// batch-pairs-K-of-N.jsonl) and no JSON results in DIR: ..."), and what reading and writing throw.
COverviewAccount writeBatchOverview(const std::string& directory);

// "batch overview of 9 programs (72 of 72 pairs, 3 clusters): DIR/batch.html",
// with the damaged lines skipped when there were some.
std::string overviewLine(const std::string& directory, const COverviewAccount& account);
