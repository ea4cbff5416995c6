// velmora-export: writes the call graph and flow graph files of ELF programs
// (x86-64, x86-32, AArch64) and Windows PE programs (x86-64, x86-32) for the
// differ, several programs in parallel.
#include "exportoptions.h"
#include "exportreport.h"
#include "exportrun.h"
#include "terminaltext.h"

#include <boost/filesystem.hpp>
#include <csignal>
#include <exception>
#include <iostream>
#include <optional>

int main(int argc, char* argv[]) {
    // Past a file size limit write(2) then fails with EFBIG, reported like a
    // full disk, instead of the signal ending the program with its files
    // half written.
    std::signal(SIGXFSZ, SIG_IGN);
    CExportOptions options;
    if (const std::optional<int> exitCode = parseExportOptions(argc, argv, options)) {
        return *exitCode;
    }
    try {
        boost::filesystem::create_directories(options.m_OutputDirectory);
    } catch (const std::exception& error) {
        std::cerr << "velmora-export: " << escapeForTerminal(options.m_OutputDirectory)
                  << ": cannot create the output directory: " << error.what() << "\n";
        return 1;
    }
    const std::vector<CExportOutcome> outcomes =
        exportPrograms(options.m_Inputs, options.m_OutputDirectory, options.m_ExportsAtOnce,
                       options.m_ThreadsPerExport);
    return reportOutcomes(outcomes, options.m_Verbose);
}
