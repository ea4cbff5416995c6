// The pair records of a batch run with -r or --json, kept as the pairs are
// diffed: one JSON line per pair (and one per program with its functions)
// appended to "batch-pairs.jsonl", or "batch-pairs-K-of-N.jsonl" for a
// shard, from which the batch overview is built. docs/batch.md describes it.
#pragma once

#include "batchoverview.h"
#include "batchshard.h"
#include "pairrecord.h"

#include <boost/thread/mutex.hpp>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// "batch-pairs.jsonl" for a whole run, "batch-pairs-K-of-N.jsonl" for a shard.
std::string pairJournalName(const std::optional<CShard>& shard);

class CPairJournal {
public:
    // Opens the journal at `path`: emptied, or with `append` (a resumed run)
    // kept and added to. Throws std::runtime_error "cannot create " + path +
    // ": " + the reason.
    CPairJournal(std::string path, bool append);

    // Appends the record, after the functions of its primary when this
    // journal has not had them yet (`functions` makes them), and flushes.
    // Safe to call from several threads. Throws std::runtime_error "cannot
    // write " + path + ": " + the reason.
    void add(const CPairRecord& record, const std::function<CProgramFunctions()>& functions);

    // Closes the file; add is no longer allowed.
    void close();

    const std::string& getPath() const { return m_Path; }

private:
    std::string m_Path;
    boost::mutex m_Lock;
    std::ofstream m_File;
    std::set<std::string> m_Programs; // whose functions are in the journal
};

// What the journals of a run hold: the last record of every pair, the
// functions of every program.
struct CPairJournalContent {
    CPairRecords m_Records;
    CProgramTables m_Programs;
    std::size_t m_Damaged = 0; // lines that were not JSON (cut short by a stop), skipped
};

// Adds the content of the journal at `path` to `content`: a later record of
// a pair replaces an earlier one. Lines that are not JSON are counted and
// skipped. Throws std::runtime_error naming the file and the line for one
// that cannot be read, or is JSON but not a record.
void readPairJournal(const std::string& path, CPairJournalContent& content);

// The journals of `directory`: that of a whole run, or those of one count of
// shards. Empty when there are none. Throws std::runtime_error naming two of
// them when journals of a whole run and of shards, or of different shard
// counts, lie together.
std::vector<std::string> pairJournalsIn(const std::string& directory);

// The number after the first `key` in `text` ("\"similarity\":"), read from
// its text with std::from_chars: Boost.JSON (1.81) does not always read a
// double to the nearest one, and the overview states the pairs'
// similarities as their results do. None when `key` is not followed by a
// number. A key outside a string cannot be spelled inside one, whose
// quotation marks are escaped.
std::optional<double> exactNumberAfter(std::string_view text, std::string_view key);

// Writes `content` to `path` in order (programs by name, then records by
// pair), replacing the file only once it is complete. Throws as COutputFile.
void writePairJournal(const std::string& path, const CPairJournalContent& content);
