// Resuming a batch run: the pairs whose results an earlier run already
// committed in full are left out, so that a stopped run or shard can simply
// be started again.
#pragma once

#include "batchqueue.h"
#include "diffoptions.h"

#include <cstddef>
#include <string>

// Whether `outputDirectory` holds the complete results of the pair (P, S) for
// `options`: every file of batchResultsPaths is there, and none is older than
// one committed before it. A diff commits its files one after the other in
// that order, each written after the one before, so a run stopped in the
// middle of a commit over the results of an earlier run leaves a newer file
// before an older one, and a missing file is a commit that never got there.
bool hasCompleteResults(const std::string& outputDirectory, const std::string& primary,
                        const std::string& secondary, const CDiffOptions& options);

// Removes from `pairs` those with complete results in `outputDirectory` and
// returns how many it removed.
std::size_t dropFinishedPairs(CPairList& pairs, const std::string& outputDirectory,
                              const CDiffOptions& options);
