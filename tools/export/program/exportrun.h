// Exporting several programs at once, each on its share of the threads, and
// what became of each one.
#pragma once

#include "exporter.h"

#include <optional>
#include <string>
#include <vector>

struct CExportOutcome {
    std::optional<CExportSummary> m_Summary; // none when the export failed
    std::string m_Error;
    double m_Seconds = 0.0;
};

// Exports `inputs` into `outputDirectory`, `exportsAtOnce` of them at a time,
// each on `threadsPerExport` threads. An input whose output file name an
// earlier input already has fails instead of overwriting that one's files.
// Returns the outcomes in the order of `inputs`.
std::vector<CExportOutcome> exportPrograms(const std::vector<std::string>& inputs,
                                           const std::string& outputDirectory,
                                           unsigned exportsAtOnce, unsigned threadsPerExport);
