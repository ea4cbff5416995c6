// Entry point of the differ: parses the command line, loads the configuration
// and the inputs the run mode needs, and dispatches to a run mode. Every error
// ends here as one log line and an exit code.
#include "batch.h"
#include "callgraph.h"
#include "commandline.h"
#include "flowgraphreader.h"
#include "instruction.h"
#include "logging.h"
#include "matching/basicblockstepregistry.h"
#include "matching/functionstepregistry.h"
#include "mdindexdump.h"
#include "pipeline.h"
#include "poolallocator.h"
#include "support/xmlconfig.h"

#include <boost/filesystem.hpp>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

namespace fs = boost::filesystem;
namespace po = boost::program_options;

namespace {

// Whether the command line asks for the log on standard error, judged from
// the raw arguments: used only when the parser rejected the command line, so
// that the parser's message can still be seen.
bool asksForVerbose(int argc, const char* const argv[]) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-v") == 0 || std::strcmp(argv[i], "--verbose") == 0) {
            return true;
        }
    }
    return false;
}

// Reads the executable with base name `base` when its call graph file exists;
// returns null otherwise.
std::unique_ptr<CCallGraph> loadExecutable(const std::string& base, CFlowGraphs& flowGraphs,
                                           CMnemonicTable& mnemonics) {
    if (!fs::is_regular_file(base + ".callGraph")) {
        return nullptr;
    }
    const CStopwatch stopwatch;
    auto callGraph = std::make_unique<CCallGraph>(base + ".callGraph");
    readFlowGraphs(base, *callGraph, flowGraphs, mnemonics);
    const double seconds = stopwatch.elapsed();
    // The size of what was read and how long it took, for measurements.
    uint64_t blocks = 0;
    uint64_t instructions = 0;
    uint64_t flowEdges = 0;
    for (const CFlowGraph* flowGraph : flowGraphs) {
        blocks += flowGraph->getBasicBlockCount();
        instructions += flowGraph->getInstructions().size();
        flowEdges += flowGraph->getEdgeCount();
    }
    std::clog << logLinePrefix << "loaded " << callGraph->getFilename() << ": "
              << callGraph->getVertexCount() << " functions, " << blocks << " basic blocks, "
              << instructions << " instructions, " << callGraph->getEdgeCount() << " calls, "
              << flowEdges << " flow graph edges in " << seconds << " sec." << logLineSuffix;
    return callGraph;
}

// Start-up and dispatch. Returns the exit code of a finished run; errors are
// left to the caller.
int run(int argc, const char* const argv[], CMnemonicTable& mnemonics,
        CFlowGraphs& primaryFlowGraphs, CFlowGraphs& secondaryFlowGraphs) {
    CXmlConfig config;
    try {
        config.init(configFilePath());
    } catch (const std::runtime_error&) {
        // A missing or broken default configuration is reported below, once
        // the command line had the chance to name another one.
    }

    std::clog << versionBanner() << "\n";
    CStopwatch stopwatch;

    const po::options_description options = buildOptionTable();
    po::variables_map variables;
    try {
        variables = parseCommandLine(argc, argv, options);
    } catch (...) {
        if (asksForVerbose(argc, argv)) {
            attachLogToStandardError();
        }
        throw;
    }
    if (variables.count("verbose")) {
        attachLogToStandardError();
    }

    if (variables.count("config")) {
        configFilePath() = variables["config"].as<std::string>();
        config.init(configFilePath());
    }
    if (config.getDocument() == nullptr) {
        throw std::runtime_error("config file invalid or not found");
    }

    // Builds both step registries over the shared configuration before any
    // worker thread exists, and refuses a configuration without steps.
    {
        CMatchingStepList functionSteps;
        getFunctionSteps(functionSteps);
        CFlowGraphStepList basicBlockSteps;
        getBasicBlockSteps(basicBlockSteps);
    }

    const bool hasPrimary = variables.count("sourcepath1") != 0;
    const std::string primaryPath =
        hasPrimary ? variables["sourcepath1"].as<std::string>() : std::string();
    std::string outputDirectory = fs::current_path().string();
    if (variables.count("outpath")) {
        outputDirectory = variables["outpath"].as<std::string>();
    } else if (hasPrimary && fs::is_directory(primaryPath)) {
        outputDirectory = primaryPath;
    }
    if (!fs::is_directory(outputDirectory)) {
        throw std::runtime_error(
            "outpath parameter (-o) must be a directory and writeable! Supplied value: \"" +
            outputDirectory + "\"");
    }

    std::unique_ptr<CCallGraph> primary;
    if (hasPrimary) {
        primary = loadExecutable(primaryPath, primaryFlowGraphs, mnemonics);
    }

    if (hasPrimary && fs::is_directory(primaryPath)) {
        if (!variables.count("mdindex")) {
            runBatch(primaryPath,
                     variables.count("sourcepath2") ? variables["sourcepath2"].as<std::string>()
                                                    : std::string(),
                     outputDirectory, variables);
        } else {
            dumpDirectoryMdIndices(std::clog, primaryPath);
        }
        return 0;
    }
    if (variables.count("mdindex")) {
        if (primary) {
            dumpMdIndices(std::clog, *primary, primaryFlowGraphs);
        } else {
            writeUsage(std::cout, options);
        }
        return 0;
    }

    std::unique_ptr<CCallGraph> secondary;
    if (variables.count("sourcepath2")) {
        secondary = loadExecutable(variables["sourcepath2"].as<std::string>(), secondaryFlowGraphs,
                                   mnemonics);
    }
    if (variables.count("help") || !primary || !secondary) {
        writeUsage(std::cout, options);
        return 0;
    }

    diffSinglePair(*primary, *secondary, primaryFlowGraphs, secondaryFlowGraphs, outputDirectory,
                   variables, stopwatch);
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    CMnemonicTable mnemonics;
    CFlowGraphs primaryFlowGraphs;
    CFlowGraphs secondaryFlowGraphs;
    int exitCode = 0;
    try {
        exitCode = run(argc, argv, mnemonics, primaryFlowGraphs, secondaryFlowGraphs);
    } catch (const std::bad_alloc&) {
        std::clog << logLinePrefix
                  << "Out-of-memory. Please try again with more memory available. Some extremely "
                     "large binaries\nmay require a 64bit version of Tavrel - please contact "
                     "Halvorn to request one."
                  << logLineSuffix;
        exitCode = 3;
    } catch (const std::exception& error) {
        std::clog << logLinePrefix << "an error occurred: " << error.what() << logLineSuffix;
        exitCode = 1;
    } catch (...) {
        std::clog << logLinePrefix << "an unkown error occured" << logLineSuffix;
        exitCode = 2;
    }
    deleteFlowGraphs(secondaryFlowGraphs);
    deleteFlowGraphs(primaryFlowGraphs);
    releasePooledMemory();
    detachLog();
    return exitCode;
}
