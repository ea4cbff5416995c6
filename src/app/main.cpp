// Entry point of the differ: parses the command line, loads the configuration
// and the inputs the run mode needs, and dispatches to a run mode. Every error
// ends here as one log line and an exit code.
#include "batch.h"
#include "callgraph.h"
#include "commandline.h"
#include "instruction.h"
#include "loadedprogram.h"
#include "logging.h"
#include "matchingconfiguration.h"
#include "mdindexdump.h"
#include "pipeline.h"
#include "poolallocator.h"
#include "programloader.h"
#include "stopwatch.h"
#include "xmlconfig.h"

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

// Reads the executable with base name `base` into `program` when its call
// graph file exists; returns false otherwise.
bool loadExecutable(const std::string& base, CLoadedProgram& program, CMnemonicTable& mnemonics) {
    if (!fs::is_regular_file(base + ".callGraph")) {
        return false;
    }
    const CStopwatch stopwatch;
    loadProgram(base, program, mnemonics);
    const double seconds = stopwatch.elapsed();
    // The size of what was read and how long it took, for measurements.
    uint64_t blocks = 0;
    uint64_t instructions = 0;
    uint64_t flowEdges = 0;
    for (const CFlowGraph* flowGraph : program.getFlowGraphs()) {
        blocks += flowGraph->getBasicBlockCount();
        instructions += flowGraph->getInstructions().size();
        flowEdges += flowGraph->getEdgeCount();
    }
    const CCallGraph& callGraph = program.getCallGraph();
    std::clog << logLinePrefix << "loaded " << callGraph.getFilename() << ": "
              << callGraph.getVertexCount() << " functions, " << blocks << " basic blocks, "
              << instructions << " instructions, " << callGraph.getEdgeCount() << " calls, "
              << flowEdges << " flow graph edges in " << seconds << " sec." << logLineSuffix;
    return true;
}

// Parses the command line; attaches the log to standard error for -v, also
// when the parser rejects the command line, so that its message can be seen.
po::variables_map parseArguments(int argc, const char* const argv[],
                                 const po::options_description& options) {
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
    return variables;
}

// Loads the shared configuration from the default path or the one -c names,
// and builds the matching configuration over it before any worker thread
// exists, refusing a configuration without steps.
void loadConfiguration(const po::variables_map& variables) {
    if (variables.count("config")) {
        configFilePath() = variables["config"].as<std::string>();
        sharedConfig();
    } else {
        try {
            sharedConfig();
        } catch (const std::runtime_error&) {
            throw std::runtime_error("config file invalid or not found");
        }
    }
    matchingConfiguration();
}

// The output directory: -o, else the batch input directory, else the current
// directory. Throws when it is not a directory.
std::string settleOutputDirectory(const po::variables_map& variables,
                                  const std::string& primaryPath) {
    std::string outputDirectory = fs::current_path().string();
    if (variables.count("outpath")) {
        outputDirectory = variables["outpath"].as<std::string>();
    } else if (!primaryPath.empty() && fs::is_directory(primaryPath)) {
        outputDirectory = primaryPath;
    }
    if (!fs::is_directory(outputDirectory)) {
        throw std::runtime_error(
            "outpath parameter (-o) must be a directory and writeable! Supplied value: \"" +
            outputDirectory + "\"");
    }
    return outputDirectory;
}

std::string optionValue(const po::variables_map& variables, const char* name) {
    return variables.count(name) ? variables[name].as<std::string>() : std::string();
}

// Start-up and dispatch. Returns the exit code of a finished run; errors are
// left to the caller.
int run(int argc, const char* const argv[], CMnemonicTable& mnemonics) {
    std::clog << versionBanner() << "\n";
    CStopwatch stopwatch;

    const po::options_description options = buildOptionTable();
    const po::variables_map variables = parseArguments(argc, argv, options);
    loadConfiguration(variables);

    const bool hasPrimary = variables.count("sourcepath1") != 0;
    const std::string primaryPath = optionValue(variables, "sourcepath1");
    const std::string outputDirectory = settleOutputDirectory(variables, primaryPath);

    CLoadedProgram primary;
    const bool primaryLoaded = hasPrimary && loadExecutable(primaryPath, primary, mnemonics);

    if (hasPrimary && fs::is_directory(primaryPath)) {
        if (!variables.count("mdindex")) {
            runBatch(primaryPath, optionValue(variables, "sourcepath2"), outputDirectory,
                     diffOptionsOf(variables));
        } else {
            dumpDirectoryMdIndices(std::clog, primaryPath);
        }
        return 0;
    }
    if (variables.count("mdindex")) {
        if (primaryLoaded) {
            dumpMdIndices(std::clog, primary.getCallGraph(), primary.getFlowGraphs());
        } else {
            writeUsage(std::cout, options);
        }
        return 0;
    }

    CLoadedProgram secondary;
    const bool secondaryLoaded =
        variables.count("sourcepath2") &&
        loadExecutable(variables["sourcepath2"].as<std::string>(), secondary, mnemonics);
    if (variables.count("help") || !primaryLoaded || !secondaryLoaded) {
        writeUsage(std::cout, options);
        return 0;
    }

    diffSinglePair(primary, secondary, outputDirectory, diffOptionsOf(variables), stopwatch);
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    CMnemonicTable mnemonics;
    int exitCode = 0;
    try {
        exitCode = run(argc, argv, mnemonics);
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
    try {
        saveSharedConfig();
    } catch (const std::exception& error) {
        // Batch mode already reported a value it could not store; the run's
        // outcome stands.
        std::clog << logLinePrefix << "warning: " << error.what() << logLineSuffix;
    }
    releasePooledMemory();
    detachLog();
    return exitCode;
}
