// velmora-export: writes the call graph and flow graph files of ELF programs
// (x86-64, x86-32, AArch64) for the differ, several programs in parallel.
#include "exporter.h"

#include <atomic>
#include <boost/filesystem.hpp>
#include <boost/program_options.hpp>
#include <chrono>
#include <exception>
#include <iostream>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace po = boost::program_options;

namespace {

constexpr const char* USAGE = "usage: velmora-export [-o DIR] [-j N] [-v] FILE...";

struct COutcome {
    std::optional<CExportSummary> m_Summary;
    std::string m_Error;
    double m_Seconds = 0.0;
};

// The output name of each input; an input whose name an earlier input of the
// same call already has gets an error instead of overwriting its files.
std::vector<std::string> duplicateErrors(const std::vector<std::string>& inputs) {
    std::vector<std::string> errors(inputs.size());
    std::map<std::string, std::size_t> first;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const std::string name = boost::filesystem::path(inputs[i]).filename().string();
        auto [found, inserted] = first.emplace(name, i);
        if (!inserted) {
            errors[i] = inputs[i] + ": its output files (" + name +
                        ".callGraph, .flowGraphs) would replace those of " + inputs[found->second];
        }
    }
    return errors;
}

} // namespace

int main(int argc, char* argv[]) {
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
        std::cerr << "velmora-export: " << error.what() << "\n" << USAGE << "\n";
        return 2;
    }
    if (variables.count("help")) {
        std::cout << USAGE << "\n\n"
                  << "Exports ELF executables and shared objects (x86-64, x86-32, AArch64) for "
                     "velmora.\n\n"
                  << visible;
        return 0;
    }
    if (!variables.count("input")) {
        std::cerr << "velmora-export: no input file\n" << USAGE << "\n";
        return 2;
    }
    const std::vector<std::string> inputs = variables["input"].as<std::vector<std::string>>();
    const std::string outputDirectory = variables["output"].as<std::string>();
    unsigned jobs = std::thread::hardware_concurrency();
    if (variables.count("jobs")) {
        jobs = variables["jobs"].as<unsigned>();
        if (jobs == 0) {
            std::cerr << "velmora-export: -j needs a number of at least 1\n" << USAGE << "\n";
            return 2;
        }
    }
    // With fewer inputs than jobs, each export analyses its functions on
    // the threads left over.
    const unsigned exportsAtOnce =
        std::max(1u, std::min<unsigned>(jobs, static_cast<unsigned>(inputs.size())));
    const unsigned threadsPerExport = std::max(1u, jobs / exportsAtOnce);
    jobs = exportsAtOnce;
    const bool verbose = variables.count("verbose") != 0;

    try {
        boost::filesystem::create_directories(outputDirectory);
    } catch (const std::exception& error) {
        std::cerr << "velmora-export: " << outputDirectory
                  << ": cannot create the output directory: " << error.what() << "\n";
        return 1;
    }

    std::vector<COutcome> outcomes(inputs.size());
    const std::vector<std::string> duplicates = duplicateErrors(inputs);
    std::atomic<std::size_t> nextInput{0};
    const auto work = [&] {
        for (std::size_t i = nextInput++; i < inputs.size(); i = nextInput++) {
            COutcome& outcome = outcomes[i];
            if (!duplicates[i].empty()) {
                outcome.m_Error = duplicates[i];
                continue;
            }
            const auto start = std::chrono::steady_clock::now();
            try {
                outcome.m_Summary = exportProgram(inputs[i], outputDirectory, threadsPerExport);
            } catch (const std::bad_alloc&) {
                outcome.m_Error = inputs[i] + ": out of memory";
            } catch (const std::exception& error) {
                outcome.m_Error = error.what();
            }
            outcome.m_Seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
    };
    std::vector<std::thread> workers;
    for (unsigned i = 1; i < jobs; ++i) {
        workers.emplace_back(work);
    }
    work();
    for (std::thread& worker : workers) {
        worker.join();
    }

    int exitCode = 0;
    for (const COutcome& outcome : outcomes) {
        if (!outcome.m_Summary) {
            std::cerr << "velmora-export: error: " << outcome.m_Error << "\n";
            exitCode = 1;
        } else if (verbose) {
            const CExportSummary& summary = *outcome.m_Summary;
            std::cerr << "velmora-export: " << summary.m_CallGraphPath << ": "
                      << summary.m_Functions << " functions (" << summary.m_Imports
                      << " imported), " << summary.m_Blocks << " basic blocks, " << summary.m_Edges
                      << " edges, " << summary.m_Instructions << " instructions, "
                      << summary.m_Calls << " calls, " << summary.m_JumpTables << " of "
                      << summary.m_IndirectJumps << " indirect jumps resolved as jump tables in "
                      << outcome.m_Seconds << " s\n";
        }
    }
    return exitCode;
}
