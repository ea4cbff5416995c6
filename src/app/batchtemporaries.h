// The hidden temporaries that a batch run stopped without a chance to clean
// up (kill -9, a lost machine, a time limit) leaves in its output folder:
// results written under temporary names (".P vs S.json.PID-N.tmp", report
// folders ".P vs S.files.PID-N.tmp"), backups of results being replaced,
// pair records and summaries. A later run removes those that are its own.
#pragma once

#include "batchqueue.h"

#include <cstddef>
#include <string>
#include <vector>

// Removes from `outputDirectory` the temporaries (names as
// temporarySiblingPath gives them) of this run, which no other process can
// still be writing: only the pairs of `pairs` (the pairs this run or shard
// takes, before --resume leaves any out) are this run's to write, so the
// shards of one run on several machines sharing the folder, and runs with
// -j over other primaries, never touch each other's. A temporary goes when
//  - the name it stands beside is "P vs S" or "P vs S" with the ending of a
//    results file or folder, read so for (P, S) in `pairs` only, however
//    else the name can be read (names may hold " vs " and dots), with P and
//    S in `names` (every executable of the run); or it is one of `files`
//    (the run's pair records and summary);
//  - that name is shorter than TEMPORARY_NAME_KEPT, so was not cut and can
//    stand for no other one;
//  - and its process id is this process's (a stopped run's, reused) or no
//    live process's on this machine (a duplicate run started here keeps its
//    files).
// With `xmlFolders`, the temporaries in the XML folder "P vs S" of every pair
// of `pairs` go as well (that folder is the pair's alone), those of live
// processes of this machine aside. Returns how many were removed; one that
// cannot be removed is a warning.
std::size_t removeStaleTemporaries(const std::string& outputDirectory, const CPairList& pairs,
                                   const CNameSet& names, const std::vector<std::string>& files,
                                   bool xmlFolders);
