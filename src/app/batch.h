// Batch mode: diffs every executable of a directory against every other on
// worker threads, after exporting the disassembler databases found there.
#pragma once

#include "batchchecks.h"
#include "batchqueue.h"
#include "batchshard.h"
#include "batchsummary.h"
#include "diffoptions.h"
#include "flowgraphs.h"
#include "pairjournal.h"

#include <atomic>
#include <boost/thread/mutex.hpp>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

// Queue names mapped to paths: the programs to export before the diff phase,
// or the base names of their exports.
using CPathMap = std::map<std::string, std::string>;

// The file names of an executable's two input files as the directory lists
// them, for those whose extensions are spelled otherwise than ".callGraph"
// and ".flowGraphs".
struct CInputFileNames {
    std::string m_CallGraph;
    std::string m_FlowGraphs;
};
using CInputFileMap = std::map<std::string, CInputFileNames>;

// The queues of one batch run, built from the input directory.
struct CBatchQueues {
    CNameSet m_Databases;       // databases to export
    CPathMap m_Programs;        // programs to export into the export cache
    CNameSet m_Names;           // executables to diff
    CPairList m_Pairs;          // ordered pairs to diff
    CInputFileMap m_InputFiles; // input files spelled otherwise, by queue name
};

// What went wrong in a batch run that still finished; shared by its workers.
struct CBatchTally {
    std::atomic<std::size_t> m_DiffedPairs{0};   // pairs whose results were written
    std::atomic<std::size_t> m_FailedPairs{0};   // pairs reported and skipped
    std::atomic<std::size_t> m_FailedExports{0}; // programs and databases not exported
    std::atomic<std::size_t> m_DamagedReads{0};  // reads that stopped at damaged data
    std::atomic<std::size_t> m_ResumedPairs{0};  // left out for their results (--resume)

    // Whether every input was read whole and every pair diffed.
    bool isClean() const {
        return m_FailedPairs == 0 && m_FailedExports == 0 && m_DamagedReads == 0;
    }

    // Keeps the reason a pair failed, for the shard's summary.
    void addFailure(const std::string& primary, const std::string& secondary,
                    const std::string& reason);
    // The failures kept, in pair order.
    std::vector<CPairFailure> failures() const;

private:
    mutable boost::mutex m_FailureLock;
    std::vector<CPairFailure> m_Failures;
};

// How a batch run is cut and resumed; neither without the options.
struct CBatchOptions {
    std::optional<CShard> m_Shard; // --shard K/N: only the pairs of shard K of N
    bool m_Resume = false;         // --resume: leave out pairs with complete results
};

// Scans `inputDirectory` (one level): files ending in ".idb" or ".i64" (any
// case) are databases, skipped with the log line "Warning: skipping empty
// file <path>" (and a warning on standard error) when empty; files ending in
// ".callGraph" (any case) are executables, read from the file name listed
// (with the flow graphs file of the same queue name, ".flowGraphs" in any
// case, the exact spelling first); m_InputFiles holds those spelled
// otherwise. Queue names are file names without their last extension. Every database is an
// executable too. Any other regular file, not hidden, that starts like an ELF or PE program is a
// program to export, with its whole file name as its queue name, unless an
// executable of that name is there already. The pairs are every (A, B) of
// executables with A != B, A ascending, then B ascending; with a non-empty
// `filter` only those whose primary A equals it, where a filter ending in
// ".callGraph" (any case) stands for the name without it. Throws
// std::runtime_error for a filter that names no executable of the directory,
// and the file-system error of a directory or file that cannot be examined.
CBatchQueues scanBatchDirectory(const std::string& inputDirectory, const std::string& filter);

// The number of workers a phase starts for `configured` threads and `queued`
// items: none when `configured` is 0; otherwise `configured`, but at most
// four per processor and at most one per queued item, and at least one.
uint32_t batchWorkerCount(uint32_t configured, std::size_t queued);

// Clears what a diff left on an executable that stays loaded for the next
// one: every function's match link, its blocks' match links and the
// drill-down marks of the function matching steps.
void clearDiffState(const CFlowGraphs& flowGraphs);

// Runs batch mode over `inputDirectory` with results in `outputDirectory`,
// diffing only pairs whose primary is `filter` when it is not empty; `options`
// selects the writers, and m_ExportOnly stops after the export phase. Reads
// the thread count (refusing a value threadCountOf refuses, before anything
// is done) and the disassembler settings from the shared configuration,
// exports, diffs, writes the summary line and saves the configuration.
// Programs of the directory are exported into the export cache after the
// databases; a program that cannot be exported is reported and its pairs are
// dropped. Pairs whose results would share names are reported and dropped
// before the export phase. A pair that fails is reported and skipped. The
// summary counts what failed ("2 of 3 files exported, 1 failed in ...",
// "0 of 6 pairs diffed, 6 failed in ..."), and only without failures keeps
// the plain form ("6 pairs diffed in ..."). `tally` counts the pairs diffed,
// every failure and the reads that stopped at damaged data. Throws
// std::runtime_error for a configuration file that cannot be loaded or saved
// ("Error saving config file to " + path, after the summary line), an export
// script that cannot be written, file-system errors of the scan and
// boost::thread_resource_error when a worker cannot start.
// With a shard in `batch`, only the pairs of that shard are diffed (pairs
// whose results would share names are found over the whole run), databases
// are exported only by shard 1, programs only when the shard's pairs need
// them, and the shard's summary file is written into the output directory
// after the summary line. With m_Resume, pairs with complete results in the
// output directory are left out and counted as resumed (a log line says how
// many), and programs are exported only for the pairs left.
// Unless m_ExportOnly, the hidden temporaries that stopped runs left of the
// pairs of this run (or shard) are removed from the output directory first
// (removeStaleTemporaries, with a log line saying how many).
// With -r or --json, the pairs' records are kept in the output directory's
// pair records (pairJournalName; added to with m_Resume) and put in pair
// order at the end; a whole run then writes batch.json and batch.html.
void runBatch(const std::string& inputDirectory, const std::string& filter,
              const std::string& outputDirectory, const CDiffOptions& options, CBatchTally& tally,
              const CBatchOptions& batch = {});

// An executable's name as --list-pairs prints it, so that a name never
// spans two fields or two lines: a backslash, tab, line feed and carriage
// return as the two characters \\, \t, \n and \r, the other control bytes
// as \xNN (two lower-case hex digits), every other byte as it is.
std::string listedName(const std::string& name);

// The pairs of a batch run over `inputDirectory` as --list-pairs prints them:
// one line per pair, "index<TAB>primary<TAB>secondary\n" with the names as
// listedName gives them, the index counted from 0 in the pair order of the
// whole run; with a shard only its pairs, with m_Resume only those without
// complete results in `outputDirectory`. Throws as scanBatchDirectory.
std::string listBatchPairs(const std::string& inputDirectory, const std::string& filter,
                           const std::string& outputDirectory, const CDiffOptions& options,
                           const CBatchOptions& batch);

// Worker of the diff phase: takes pairs from the shared list until it is
// empty, reads their files from the read directory (or, for a name in
// `exportBases`, from the base it maps to) and writes the results into the
// write directory (a name in `inputFiles` from its files listed there, in
// the read directory); copied into its thread. As in a single diff of the
// pair, the secondary's unnamed functions are numbered on from the
// primary's, so a pair's results do not depend on the pairs diffed before
// it. Keeps each side loaded while consecutive pairs share it (the
// secondary only while it was numbered for this primary). A pair that fails
// is reported with a log line and on standard error, and skipped. Diffed and
// failed pairs and damaged reads are counted in `tally` when given. With a
// `journal`, each pair's record goes into it before the pair's results
// appear under their names, so that complete results always have a record.
// A name in `programs` is a program file there (a named copy of it can be
// made).
// Never throws.
class CDifferThread {
public:
    CDifferThread(CPairList& pairs, std::string readDirectory, std::string writeDirectory,
                  const CDiffOptions& options, CBatchTally* tally = nullptr,
                  const CPathMap* exportBases = nullptr, const CInputFileMap* inputFiles = nullptr,
                  CPairJournal* journal = nullptr, const CPathMap* programs = nullptr);

    void operator()();

private:
    // The paths of the two input files of the executable `name`.
    CInputFileNames inputPaths(const std::string& name) const;
    // Counts one event in the tally, when there is one.
    void count(std::atomic<std::size_t> CBatchTally::*counter) const;

    CPairList& m_Pairs;
    std::string m_ReadDirectory;
    std::string m_WriteDirectory;
    CDiffOptions m_Options;
    CBatchTally* m_Tally;
    const CPathMap* m_ExportBases;
    const CInputFileMap* m_InputFiles;
    CPairJournal* m_Journal;
    const CPathMap* m_ProgramFiles;
};
