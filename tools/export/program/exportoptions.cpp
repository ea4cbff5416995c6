// Parsing velmora-export's command line with Boost.Program_options.
#include "exportoptions.h"

#include "terminaltext.h"

#include <algorithm>
#include <boost/program_options.hpp>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

namespace po = boost::program_options;

namespace {

constexpr const char* USAGE = "usage: velmora-export [-o DIR] [-j N] [-v] FILE...";
constexpr unsigned MAXIMUMJOBS = 1024;

po::options_description visibleOptions() {
    po::options_description visible("options");
    // clang-format off
    visible.add_options()
        ("help,h", "show this text")
        ("output,o", po::value<std::string>()->default_value("."),
         "directory for the files FILE.callGraph and FILE.flowGraphs")
        ("jobs,j", po::value<std::string>(),
         "number of threads, 1 to 1024: programs exported at once, and with fewer programs "
         "than threads, threads per program (default: the number of processors)")
        ("verbose,v", "report each exported program on standard error");
    // clang-format on
    return visible;
}

int usageError(const std::string& message) {
    std::cerr << "velmora-export: " << escapeForTerminal(message) << "\n" << USAGE << "\n";
    return 2;
}

// The value of -j: decimal digits only (no sign, no blanks) and 1 to
// MAXIMUMJOBS; nothing otherwise.
std::optional<unsigned> parseJobs(const std::string& text) {
    if (text.empty()) {
        return std::nullopt;
    }
    unsigned jobs = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        jobs = jobs * 10 + static_cast<unsigned>(c - '0');
        if (jobs > MAXIMUMJOBS) {
            return std::nullopt;
        }
    }
    if (jobs == 0) {
        return std::nullopt;
    }
    return jobs;
}

// With fewer inputs than jobs, each export analyses its functions on the
// threads left over.
void shareThreads(unsigned jobs, CExportOptions& options) {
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
                  << "Exports ELF executables and shared objects (x86-64, x86-32, AArch64) and "
                     "Windows PE programs and DLLs (x86-64, x86-32) for velmora.\n\n"
                  << visible;
        return 0;
    }
    if (!variables.count("input")) {
        return usageError("no input file");
    }
    options.m_Inputs = variables["input"].as<std::vector<std::string>>();
    options.m_OutputDirectory = variables["output"].as<std::string>();
    unsigned jobs = std::clamp(std::thread::hardware_concurrency(), 1u, MAXIMUMJOBS);
    if (variables.count("jobs")) {
        const std::string text = variables["jobs"].as<std::string>();
        const std::optional<unsigned> parsed = parseJobs(text);
        if (!parsed) {
            return usageError("-j wants a number of threads from 1 to " +
                              std::to_string(MAXIMUMJOBS) + ", not '" + text + "'");
        }
        jobs = *parsed;
    }
    shareThreads(jobs, options);
    options.m_Verbose = variables.count("verbose") != 0;
    return std::nullopt;
}
