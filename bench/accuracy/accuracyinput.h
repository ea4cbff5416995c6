// Inputs of the accuracy benchmark: the functions of an exported program with
// their symbol names, and the function matches of a results log.
#pragma once

#include "accuracyscore.h"

#include <iosfwd>
#include <string>
#include <vector>

// The functions of the exported program `base` (base.callGraph and
// base.flowGraphs), named after the exported unstripped build `namesBase`
// (namesBase.callGraph): a function gets the symbol name the unstripped
// export gives a non-library function at the same address, else none.
// Throws std::runtime_error from the readers (missing or damaged files).
std::vector<AccuracyFunction> readProgramFunctions(const std::string& base,
                                                   const std::string& namesBase);

// `name` without the suffixes gcc gives the clones it makes of a function
// (".isra.0", ".constprop.1", ".part.0", and several of them in a row):
// "f.constprop.0" is a specialised copy of f, the same source function. Other
// names (".cold" parts included: they are pieces, not copies) are returned
// unchanged.
std::string foldCloneName(const std::string& name);
// Folds the name of every function (see foldCloneName).
void foldCloneNames(std::vector<AccuracyFunction>& functions);

// The function matches of a results log (the lines of its "matched" section
// that start with the two entry addresses). `source` names the input in
// messages. Throws std::runtime_error naming the source and the line when the
// section is missing or a match line lacks its address or algorithm fields.
std::vector<ReportedMatch> readResultsMatches(std::istream& log, const std::string& source);
// The same for the file at `path`; throws "cannot open <path>" as well.
std::vector<ReportedMatch> readResultsMatches(const std::string& path);
