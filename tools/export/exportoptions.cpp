// Parsing velmora-export's command line with Boost.Program_options.
#include "exportoptions.h"

#include <algorithm>
#include <boost/program_options.hpp>
#include <exception>
#include <iostream>
#include <thread>

namespace po = boost::program_options;

namespace {

constexpr const char* USAGE = "usage: velmora-export [-o DIR] [-j N] [-v] FILE...";

po::options_description visibleOptions() {
    po::options_description visible("options");
    // clang-format off
    visible.add_options()
        ("help,h", "show this text")
        ("output,o", po::value<std::string>()->default_value("."),
         "directory for the files FILE.callGraph and FILE.flowGraphs")
        ("jobs,j", po::value<unsigned>(),
         "number of threads: programs exported at once, and with fewer programs than threads, "
         "threads per program (default: the number of processors)")
        ("verbose,v", "report each exported program on standard error");
    // clang-format on
    return visible;
}

int usageError(const std::string& message) {
    std::cerr << "velmora-export: " << message << "\n" << USAGE << "\n";
    return 2;
}

// With fewer inputs than jobs, each export analyses its functions on the
// threads left over.
void shareThreads(unsigned jobs, CExportOptions& options) {
    // With 8 jobs and 3 inputs, 3 exports run at once on 8 / 3 = 2 threads each, and two jobs stay
    // unused. With 2 jobs and 5 inputs it is 2 exports on one thread each. The lower bound of 1
    // also keeps the division below from dividing by zero.
    options.m_ExportsAtOnce =
        std::max(1u, std::min<unsigned>(jobs, static_cast<unsigned>(options.m_Inputs.size())));
    options.m_ThreadsPerExport = std::max(1u, jobs / options.m_ExportsAtOnce);
}

} // namespace

std::optional<int> parseExportOptions(int argc, char* argv[], CExportOptions& options) {
    const po::options_description visible = visibleOptions();
    po::options_description all;
    all.add(visible).add_options()("input", po::value<std::vector<std::string>>(), "");
    po::positional_options_description positional;
    positional.add("input", -1);

    po::variables_map variables;
    try {
        po::store(po::command_line_parser(argc, argv).options(all).positional(positional).run(),
                  variables);
        po::notify(variables);
    } catch (const std::exception& error) {
        return usageError(error.what());
    }
    if (variables.count("help")) {
        std::cout << USAGE << "\n\n"
                  << "Exports ELF executables and shared objects (x86-64, x86-32, AArch64) for "
                     "velmora.\n\n"
                  << visible;
        return 0;
    }
    if (!variables.count("input")) {
        return usageError("no input file");
    }
    options.m_Inputs = variables["input"].as<std::vector<std::string>>();
    options.m_OutputDirectory = variables["output"].as<std::string>();
    unsigned jobs = std::thread::hardware_concurrency();
    if (variables.count("jobs")) {
        jobs = variables["jobs"].as<unsigned>();
        if (jobs == 0) {
            return usageError("-j needs a number of at least 1");
        }
    }
    shareThreads(jobs, options);
    options.m_Verbose = variables.count("verbose") != 0;
    return std::nullopt;
}
