// Worker threads that take the inputs one after the other.
#include "exportrun.h"

#include <atomic>
#include <boost/filesystem.hpp>
#include <chrono>
#include <exception>
#include <map>
#include <new>
#include <system_error>
#include <thread>

namespace {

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

CExportOutcome exportOne(const std::string& input, const std::string& outputDirectory,
                         unsigned threads) {
    CExportOutcome outcome;
    const auto start = std::chrono::steady_clock::now();
    try {
        outcome.m_Summary = exportProgram(input, outputDirectory, threads);
    } catch (const std::bad_alloc&) {
        outcome.m_Error = input + ": out of memory";
    } catch (const std::exception& error) {
        outcome.m_Error = error.what();
    }
    outcome.m_Seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return outcome;
}

} // namespace

std::vector<CExportOutcome> exportPrograms(const std::vector<std::string>& inputs,
                                           const std::string& outputDirectory,
                                           unsigned exportsAtOnce, unsigned threadsPerExport) {
    std::vector<CExportOutcome> outcomes(inputs.size());
    const std::vector<std::string> duplicates = duplicateErrors(inputs);
    std::atomic<std::size_t> nextInput{0};
    const auto work = [&] {
        for (std::size_t i = nextInput++; i < inputs.size(); i = nextInput++) {
            if (!duplicates[i].empty()) {
                outcomes[i].m_Error = duplicates[i];
            } else {
                outcomes[i] = exportOne(inputs[i], outputDirectory, threadsPerExport);
            }
        }
    };
    std::vector<std::thread> workers;
    workers.reserve(exportsAtOnce);
    for (unsigned i = 1; i < exportsAtOnce; ++i) {
        try {
            workers.emplace_back(work);
        } catch (const std::system_error&) {
            // At the system's thread limit the threads already running (and
            // this one) take the remaining inputs.
            break;
        }
    }
    work();
    for (std::thread& worker : workers) {
        worker.join();
    }
    return outcomes;
}
