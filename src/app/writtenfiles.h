// The line a successful run ends with on a terminal, naming what it wrote:
// "velmora: wrote 4 files to out/: A vs B.Tavrel, .results, .html, .json".
// Shown only when standard error is a terminal, so that scripts, files and
// pipes see no change.
#pragma once

#include "diffoptions.h"

#include <cstddef>
#include <string>

// Whether standard error is a terminal.
bool standardErrorIsTerminal();

// The line (without "velmora: " and the line break) for the single diff
// named `pairName` ("P vs S") written into `outputDirectory`, shown as
// `shownDirectory` (what the user typed, or "." for the current directory).
// The first file is named in full, the others by their extension; with -x,
// cgiso.xml comes with one XML file per matched function, and a report's
// detail folder ("P vs S.files") is named when it was written.
std::string singleDiffWrittenLine(const std::string& shownDirectory,
                                  const std::string& outputDirectory, const std::string& pairName,
                                  const CDiffOptions& options);

// The line for a batch run that wrote the results of `diffed` pairs into
// `shownDirectory`, left out `resumed` pairs whose results were there
// (--resume) and skipped `failed` ones; empty when there were no pairs at
// all (a warning said so).
std::string batchWrittenLine(const std::string& shownDirectory, const CDiffOptions& options,
                             std::size_t diffed, std::size_t resumed, std::size_t failed);
