// Pair records made again from the JSON results files of a batch run
// ("P vs S.json"), for --overview over a folder whose records are gone or
// that a version without them wrote.
#pragma once

#include "pairjournal.h"

#include <string>

// Whether the file at `path` starts like a JSON results file.
bool isPairResultsFile(const std::string& path);

// Adds the record of the JSON results file at `path` to `content`, with its
// primary's functions (the matched and the unmatched ones, by address) when
// `content` has none for it yet. A function counts as shared as in a batch
// run: its match's change class is identical or moved (files without change
// classes: a similarity of 1). The record links to "P vs S.html" when it is
// beside the file, else to the file. Throws std::runtime_error naming the
// file for one that cannot be read or is not a results file.
void addPairResultsRecord(const std::string& path, CPairJournalContent& content);
