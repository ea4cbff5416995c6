// Why truth pairs were missed: which of their functions the diff left free
// and which it paired with something else.
#pragma once

#include "accuracyscore.h"

#include <iosfwd>
#include <vector>

// Writes, for one diff, the truth pairs it missed grouped by cause (both
// functions unmatched, only the primary or only the secondary matched
// elsewhere, both matched elsewhere) and by size, then the first `listed`
// missed pairs of each cause with their block counts.
void writeMisses(std::ostream& out, const std::vector<AccuracyFunction>& primary,
                 const std::vector<AccuracyFunction>& secondary,
                 const std::vector<ReportedMatch>& matches, std::size_t listed);
