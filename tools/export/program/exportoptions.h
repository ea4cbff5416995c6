// The command line of velmora-export: its options, their checks, the usage
// text, and how the threads are shared among the programs.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct CExportOptions {
    std::vector<std::string> m_Inputs;
    std::string m_OutputDirectory;
    unsigned m_ExportsAtOnce = 1;    // programs exported at once
    unsigned m_ThreadsPerExport = 1; // threads that analyse one program's functions
    bool m_Verbose = false;
};

// Reads the command line into `options`. Returns the exit code when the
// program is done already: 0 after printing the help text on standard output,
// 2 after printing what is wrong and the usage on standard error.
std::optional<int> parseExportOptions(int argc, char* argv[], CExportOptions& options);
