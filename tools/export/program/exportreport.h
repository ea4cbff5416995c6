// What velmora-export tells on standard error about the programs it exported.
#pragma once

#include "exportrun.h"

#include <vector>

// Reports each failed export and, when `verbose`, each exported program's
// figures. Returns the exit code: 1 when any export failed, else 0.
int reportOutcomes(const std::vector<CExportOutcome>& outcomes, bool verbose);
