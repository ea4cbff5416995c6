// The diff of one loaded pair: matching, the diff's figures on the log
// stream, and the results files the options ask for.
#pragma once

#include "difffigures.h"
#include "diffoptions.h"
#include "loadedprogram.h"
#include "pairrecord.h"
#include "stopwatch.h"

#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

// Single diff of a loaded pair: the log lines and summary of the single
// variant, writers per `options`, results in outputDirectory. `stopwatch` was
// started by the entry point before parsing. Leaves every flow graph linked
// to its match. Errors of the matching engine and the writers (a results
// file that cannot be created or written: std::runtime_error naming the path
// and the reason) pass to the caller; everything the diff created is
// released first.
// `primaryInput` and `secondaryInput`, when given, are the inputs as the
// user typed them, for titles that must tell two inputs of the same file
// name apart.
void diffSinglePair(CLoadedProgram& primary, CLoadedProgram& secondary,
                    const std::string& outputDirectory, const CDiffOptions& options,
                    CStopwatch& stopwatch, const std::string& primaryInput = std::string(),
                    const std::string& secondaryInput = std::string());

// Batch variant for one pair; the caller restarted `stopwatch` before
// loading; primaryName and secondaryName are the pair's queue names. The XML
// files go into the directory outputDirectory + "/" + P + " vs " + S, created
// when missing (boost::filesystem::filesystem_error when it cannot be).
// With `record`, the pair's record for the batch overview is made there.
// Errors pass as in the single variant.
void diffBatchPair(CLoadedProgram& primary, CLoadedProgram& secondary,
                   const std::string& outputDirectory, const CDiffOptions& options,
                   CStopwatch& stopwatch, const std::string& primaryName,
                   const std::string& secondaryName, CPairRecord* record = nullptr);

// The results files and folders a batch diff of the pair named `pairName`
// (P + " vs " + S) writes into `outputDirectory` with `options`, in the order
// they are committed: the XML folder's cgiso.xml (its per-function files come
// before it), the text log, the compressed results file, the JSON file, the
// HTML report (its folder comes before it) and the ported names' files (the
// named copy of the program comes before them).
std::vector<std::string> batchResultsPaths(const std::string& outputDirectory,
                                           const std::string& pairName,
                                           const CDiffOptions& options);

// The summary the single variant writes after matching: the "matched" line,
// both call graph MD indices, similarity and confidence as percentages.
void writeSingleSummary(std::ostream& out, const CCallGraph& primary, const CCallGraph& secondary,
                        std::size_t matchCount, std::size_t primaryFunctions,
                        std::size_t secondaryFunctions, const CDiffFigures& figures);

// The summary block the batch variant writes for one pair: a blank line, then
// a log line with the pair's names and time, similarity, confidence and every
// count.
void writeBatchSummary(std::ostream& out, const std::string& primaryName,
                       const std::string& secondaryName, double elapsedSeconds,
                       const CDiffFigures& figures);
