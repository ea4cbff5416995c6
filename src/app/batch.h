// Batch mode: diffs every executable of a directory against every other on
// worker threads, after exporting the disassembler databases found there.
#pragma once

#include "batchqueue.h"
#include "diffoptions.h"
#include "flowgraphs.h"

#include <cstddef>
#include <cstdint>
#include <string>

// The queues of one batch run, built from the input directory.
struct CBatchQueues {
    CNameSet m_Databases; // databases to export
    CNameSet m_Names;     // executables to diff
    CPairList m_Pairs;    // ordered pairs to diff
};

// Scans `inputDirectory` (one level): files ending in ".idb" or ".i64" (any
// case) are databases, skipped with the log line "Warning: skipping empty
// file <path>" when empty; files ending in ".callGraph" (any case) are
// executables. Queue names are file names without their last extension.
// Every database is an executable too. The pairs are every (A, B) of
// executables with A != B, A ascending, then B ascending; with a non-empty
// `filter` only those whose primary A equals it. Throws the file-system error
// of a directory or file that cannot be examined.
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
// the thread count and the disassembler settings from the shared
// configuration, exports, diffs, writes the summary line and saves the
// configuration. A pair that fails is reported and skipped. Throws
// std::runtime_error for a configuration file that cannot be loaded or saved
// ("Error saving config file to " + path, after the summary line), an export script that cannot be
// written, file-system errors of the scan and boost::thread_resource_error when a worker cannot
// start.
void runBatch(const std::string& inputDirectory, const std::string& filter,
              const std::string& outputDirectory, const CDiffOptions& options);

// Worker of the diff phase: takes pairs from the shared list until it is
// empty, reads their files from the read directory and writes the results
// into the write directory; copied into its thread. Keeps each side loaded
// while consecutive pairs share it. A pair that fails is reported with a log
// line and skipped. Never throws.
class CDifferThread {
public:
    CDifferThread(CPairList& pairs, std::string readDirectory, std::string writeDirectory,
                  const CDiffOptions& options);

    void operator()();

private:
    CPairList& m_Pairs;
    std::string m_ReadDirectory;
    std::string m_WriteDirectory;
    CDiffOptions m_Options;
};
