// The lines velmora-export writes for each export's outcome.
#include "exportreport.h"

#include "terminaltext.h"

#include <iostream>

namespace {

void reportSummary(const CExportSummary& summary, double seconds) {
    std::cerr << "velmora-export: " << escapeForTerminal(summary.m_CallGraphPath) << ": "
              << summary.m_Functions << " functions (" << summary.m_Imports << " imported), "
              << summary.m_Flow.m_Blocks << " basic blocks, " << summary.m_Flow.m_Edges
              << " edges, " << summary.m_Flow.m_Instructions << " instructions, " << summary.m_Calls
              << " calls, " << summary.m_Flow.m_JumpTables << " of "
              << summary.m_Flow.m_IndirectJumps << " indirect jumps resolved as jump tables in "
              << seconds << " s\n";
}

} // namespace

int reportOutcomes(const std::vector<CExportOutcome>& outcomes, bool verbose) {
    int exitCode = 0;
    for (const CExportOutcome& outcome : outcomes) {
        if (!outcome.m_Summary) {
            std::cerr << "velmora-export: error: " << escapeForTerminal(outcome.m_Error) << "\n";
            exitCode = 1;
        } else if (verbose) {
            reportSummary(*outcome.m_Summary, outcome.m_Seconds);
        }
    }
    return exitCode;
}
