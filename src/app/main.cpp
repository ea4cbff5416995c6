// Entry point of the differ: parses the command line, loads the configuration
// and the inputs the run mode needs, and dispatches to a run mode. Every error
// ends here as one log line, one line on standard error and an exit code.
#include "batch.h"
#include "callgraph.h"
#include "commandline.h"
#include "diagnostics.h"
#include "exitcodes.h"
#include "exportcache.h"
#include "instruction.h"
#include "loadedprogram.h"
#include "logging.h"
#include "matchingconfiguration.h"
#include "mdindexdump.h"
#include "overview.h"
#include "pairjournal.h"
#include "pairloader.h"
#include "pipeline.h"
#include "poolallocator.h"
#include "programinput.h"
#include "programloader.h"
#include "resultnames.h"
#include "stopwatch.h"
#include "summarymerge.h"
#include "temporaryfiles.h"
#include "terminaltext.h"
#include "threadsetting.h"
#include "writtenfiles.h"
#include "xmlconfig.h"

#include <boost/filesystem.hpp>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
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

// Writes the log line of a loaded executable: its size and how long its load
// took, for measurements.
void logLoaded(const CLoadedProgram& program, double seconds) {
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
}

// Reads the executable with base name `base` into `program`, naming its
// unnamed functions from `firstUnnamed`. Returns whether the read stopped at
// damaged data (the warning is reported by the reader).
bool loadExecutable(const std::string& base, CLoadedProgram& program, CMnemonicTable& mnemonics,
                    uint32_t firstUnnamed = 0) {
    const CStopwatch stopwatch;
    const bool damaged = loadProgram(base, program, mnemonics, firstUnnamed).has_value();
    logLoaded(program, stopwatch.elapsed());
    return damaged;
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

// The error for a run without -c that finds no configuration file: where it
// looked and how to get one.
std::runtime_error missingConfiguration() {
    std::string places;
    for (const std::string& candidate : defaultConfigFileCandidates()) {
        places += (places.empty() ? "" : ", ") + candidate;
    }
    return std::runtime_error("config file invalid or not found: none of " + places +
                              " exists; install the shipped one with 'cmake --install <build "
                              "directory>', or give one with -c config/Corvane.xml");
}

// Loads the shared configuration from the default path or the one -c names,
// and builds the matching configuration over it before any worker thread
// exists, refusing a configuration without steps.
void loadConfiguration(const po::variables_map& variables) {
    if (variables.count("config")) {
        configFilePath() = variables["config"].as<std::string>();
        sharedConfig();
    } else {
        if (!fs::exists(configFilePath())) {
            throw missingConfiguration();
        }
        try {
            sharedConfig();
        } catch (const std::runtime_error& error) {
            throw std::runtime_error(std::string("config file invalid or not found: ") +
                                     error.what());
        }
    }
    matchingConfiguration();
}

// What is wrong with an output directory that is not a directory, and what
// to do, after the message that says it must be one.
std::string outputDirectoryProblem(const std::string& directory) {
    boost::system::error_code error;
    const fs::file_status status = fs::status(directory, error);
    if (fs::exists(status)) {
        return ": it is a file, not a directory; give -o a directory";
    }
    const fs::path parent = fs::absolute(directory).parent_path();
    if (!fs::is_directory(parent, error)) {
        return ": neither it nor its parent " + parent.string() +
               " exists; create it with mkdir -p first";
    }
    return ": no such directory; create it with mkdir first";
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
            outputDirectory + "\"" + outputDirectoryProblem(outputDirectory));
    }
    return outputDirectory;
}

// The folder results go to as the line naming them shows it: -o as typed,
// the batch input directory, or "." for the current directory.
std::string shownOutputDirectory(const po::variables_map& variables,
                                 const std::string& primaryPath) {
    if (variables.count("outpath")) {
        return variables["outpath"].as<std::string>();
    }
    return !primaryPath.empty() && fs::is_directory(primaryPath) ? primaryPath : ".";
}

std::string optionValue(const po::variables_map& variables, const char* name) {
    return variables.count(name) ? variables[name].as<std::string>() : std::string();
}

// The base name of the export that `input` stands for: the input itself, or
// for a program its export in the export cache, made first when needed.
std::string exportBaseOf(const CProgramInput& input, std::optional<CExportCache>& cache) {
    if (input.m_Kind != EInputKind::PROGRAM) {
        return input.m_Path;
    }
    if (!cache) {
        cache.emplace(CExportCache::standard());
    }
    return cache->exportBase(input.m_Path);
}

// Runs `load` (which returns whether a read stopped at damaged data): when it
// throws or finds damage, a cached export that reads damaged is discarded
// from the cache, so that the next run exports its program again.
template <typename Load>
bool loadDiscardingDamagedExports(std::optional<CExportCache>& cache, const Load& load) {
    bool damaged = false;
    try {
        damaged = load();
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        if (cache) {
            cache->discardDamagedEntries();
        }
        throw;
    }
    if (damaged && cache) {
        cache->discardDamagedEntries();
    }
    return damaged;
}

// Loads both sides of a single diff; returns whether a read stopped at
// damaged data. The secondary's unnamed functions are numbered on from the
// primary's, so that no name stands for a function on both sides. The two are
// read at once on two threads (see loadProgramPair: the same programs, log
// and reports) unless the configuration asks for one thread (Threads/@use,
// see singleDiffThreads), or the secondary is a program whose export is
// made or looked up between the two loads.
bool loadBothSides(const CProgramInput& primaryInput, const CProgramInput& secondaryInput,
                   std::optional<CExportCache>& cache, CLoadedProgram& primary,
                   CLoadedProgram& secondary, CMnemonicTable& mnemonics) {
    const std::string primaryBase = exportBaseOf(primaryInput, cache);
    bool damaged = false;
    if (secondaryInput.m_Kind == EInputKind::PROGRAM) {
        damaged = loadExecutable(primaryBase, primary, mnemonics);
        damaged = loadExecutable(exportBaseOf(secondaryInput, cache), secondary, mnemonics,
                                 primary.getNextUnnamed()) ||
                  damaged;
    } else {
        damaged = loadProgramPair(primaryBase, secondaryInput.m_Path, primary, secondary, mnemonics,
                                  singleDiffThreads() > 1, logLoaded);
    }
    // Name porting writes a named copy of a program given as such.
    if (primaryInput.m_Kind == EInputKind::PROGRAM) {
        primary.setProgramPath(primaryInput.m_Path);
    }
    if (secondaryInput.m_Kind == EInputKind::PROGRAM) {
        secondary.setProgramPath(secondaryInput.m_Path);
    }
    return damaged;
}

// Whether the command line asks for one of batch mode's additions, which
// mean nothing in the other run modes.
bool asksForBatchAdditions(const po::variables_map& variables) {
    return variables.count("shard") || variables.count("resume") || variables.count("list-pairs");
}

// Batch mode, its pair listing or the directory MD index dump over
// `directory`.
int runDirectoryMode(const po::variables_map& variables, const std::string& directory,
                     const std::string& outputDirectory) {
    if (variables.count("mdindex")) {
        if (asksForBatchAdditions(variables)) {
            throw std::runtime_error("--shard, --resume and --list-pairs diff nothing with -m");
        }
        return dumpDirectoryMdIndices(std::clog, directory) == 0 ? EXIT_FINISHED
                                                                 : EXIT_DAMAGED_INPUT;
    }
    const CBatchOptions batch = batchOptionsOf(variables);
    const CDiffOptions diffOptions = diffOptionsOf(variables);
    if (diffOptions.m_PortNames &&
        (diffOptions.m_PortReverse || optionValue(variables, "sourcepath2").empty())) {
        throw std::runtime_error("--port-names in batch mode carries the names of one primary to "
                                 "every other program: name it with -j, and leave out reverse");
    }
    if (variables.count("list-pairs")) {
        std::cout << listBatchPairs(directory, optionValue(variables, "sourcepath2"),
                                    outputDirectory, diffOptionsOf(variables), batch)
                  << std::flush;
        return EXIT_FINISHED;
    }
    CBatchTally tally;
    const CDiffOptions options = diffOptionsOf(variables);
    runBatch(directory, optionValue(variables, "sourcepath2"), outputDirectory, options, tally,
             batch);
    if (standardErrorIsTerminal() && !options.m_ExportOnly) {
        const std::string line =
            batchWrittenLine(shownOutputDirectory(variables, directory), options,
                             tally.m_DiffedPairs, tally.m_ResumedPairs, tally.m_FailedPairs);
        if (!line.empty()) {
            std::cerr << "velmora: " << escapeForTerminal(line) << "\n" << std::flush;
        }
    }
    return tally.isClean() ? EXIT_FINISHED : EXIT_DAMAGED_INPUT;
}

// Writes the batch overview of `directory` from its pair records and prints
// where it is.
int buildOverview(const std::string& directory) {
    const std::string line = overviewLine(directory, writeBatchOverview(directory));
    std::cout << escapeForTerminal(line) << "\n" << std::flush;
    CLogMessage().stream() << logLinePrefix << line << logLineSuffix;
    return EXIT_FINISHED;
}

// Adds up the shard summaries of `directory` into its batch-summary.json and
// prints the account of them. Missing shards end the run as an error (after
// the merged file is written), failed pairs with the exit code of a run
// that finished with failures.
int mergeSummaries(const std::string& directory) {
    const CMergedSummary merged = mergeShardSummaries(directory);
    writeMergedSummary(directory, merged);
    const std::string line = mergedSummaryLine(merged);
    std::cout << line << "\n" << std::flush;
    CLogMessage().stream() << logLinePrefix << line << logLineSuffix;
    // Shards that ran with -r or --json kept their pairs' records.
    if (!pairJournalsIn(directory).empty()) {
        buildOverview(directory);
    }
    if (!merged.m_Missing.empty()) {
        throw std::runtime_error(directory + ": no summary of shard " + missingShardsText(merged) +
                                 " of " + std::to_string(merged.m_Shards) +
                                 " (run those shards again, with --resume)");
    }
    return merged.m_Failed == 0 ? EXIT_FINISHED : EXIT_DAMAGED_INPUT;
}

// Start-up and dispatch. Returns the exit code of a finished run; errors are
// left to the caller.
int run(int argc, const char* const argv[], CMnemonicTable& mnemonics) {
    std::clog << versionBanner() << "\n";
    CStopwatch stopwatch;

    const po::options_description options = buildOptionTable();
    const po::variables_map variables = parseArguments(argc, argv, options);
    if (argc <= 1 || variables.count("help")) {
        writeUsage(std::cout, options);
        return EXIT_FINISHED;
    }
    for (const char* mode : {"merge-summaries", "overview"}) {
        if (variables.count(mode)) {
            refuseOptionsBeside(variables, options, mode, {"verbose", "config"});
        }
    }
    // A wrong shard or results option is refused before anything is read.
    batchOptionsOf(variables);
    diffOptionsOf(variables);
    if (variables.count("merge-summaries")) {
        return mergeSummaries(variables["merge-summaries"].as<std::string>());
    }
    if (variables.count("overview")) {
        return buildOverview(variables["overview"].as<std::string>());
    }
    loadConfiguration(variables);

    const std::string primaryPath = optionValue(variables, "sourcepath1");
    const std::string outputDirectory = settleOutputDirectory(variables, primaryPath);
    if (!variables.count("sourcepath1")) {
        throw std::runtime_error("nothing to diff: give -i and -j (two exports or two programs), "
                                 "or -i with a directory for batch mode; velmora -h lists the "
                                 "options");
    }
    const CProgramInput primaryInput = classifyInput(primaryPath, "-i", true);
    if (primaryInput.m_Kind == EInputKind::DIRECTORY) {
        return runDirectoryMode(variables, primaryPath, outputDirectory);
    }
    if (asksForBatchAdditions(variables)) {
        throw std::runtime_error("--shard, --resume and --list-pairs are for batch mode: give "
                                 "-i a directory");
    }
    if (!variables.count("mdindex") && !variables.count("sourcepath2")) {
        throw std::runtime_error("-j is missing: a diff needs the secondary input (-j) beside "
                                 "the primary (-i)");
    }
    const std::optional<CProgramInput> secondaryInput =
        variables.count("mdindex")
            ? std::nullopt
            : std::optional(classifyInput(optionValue(variables, "sourcepath2"), "-j", false));

    std::optional<CExportCache> cache;
    CLoadedProgram primary;
    if (variables.count("mdindex")) {
        const bool damaged = loadDiscardingDamagedExports(cache, [&] {
            return loadExecutable(exportBaseOf(primaryInput, cache), primary, mnemonics);
        });
        dumpMdIndices(std::clog, primary.getCallGraph(), primary.getFlowGraphs());
        return damaged ? EXIT_DAMAGED_INPUT : EXIT_FINISHED;
    }
    CLoadedProgram secondary;
    const bool damaged = loadDiscardingDamagedExports(cache, [&] {
        return loadBothSides(primaryInput, *secondaryInput, cache, primary, secondary, mnemonics);
    });
    // Inputs of the same file name from two folders would write the same
    // results names in both orders.
    std::string primaryName = primary.getCallGraph().getFilename();
    std::string secondaryName = secondary.getCallGraph().getFilename();
    makeResultNamesDistinct(primaryInput.m_Path, secondaryInput->m_Path, primaryName,
                            secondaryName);
    // Names made distinct: the titles name the inputs as given.
    const bool renamed = primaryName != primary.getCallGraph().getFilename() ||
                         secondaryName != secondary.getCallGraph().getFilename();
    primary.getCallGraph().setFilename(primaryName);
    secondary.getCallGraph().setFilename(secondaryName);
    const CDiffOptions diffOptions = diffOptionsOf(variables);
    diffSinglePair(primary, secondary, outputDirectory, diffOptions, stopwatch,
                   renamed ? primaryInput.m_Path : std::string(),
                   renamed ? secondaryInput->m_Path : std::string());
    if (standardErrorIsTerminal()) {
        std::cerr << "velmora: "
                  << escapeForTerminal(singleDiffWrittenLine(
                         shownOutputDirectory(variables, primaryPath), outputDirectory,
                         primaryName + " vs " + secondaryName, diffOptions))
                  << "\n"
                  << std::flush;
    }
    return damaged ? EXIT_DAMAGED_INPUT : EXIT_FINISHED;
}

} // namespace

int main(int argc, char* argv[]) {
    // An interrupted run leaves none of its hidden temporary files behind.
    installTemporaryPathCleanup();
    CMnemonicTable mnemonics;
    int exitCode = EXIT_FINISHED;
    try {
        exitCode = run(argc, argv, mnemonics);
    } catch (const std::bad_alloc&) {
        std::clog << logLinePrefix
                  << "Out-of-memory. Please try again with more memory available. Some extremely "
                     "large binaries\nmay require a 64bit version of Tavrel - please contact "
                     "Halvorn to request one."
                  << logLineSuffix;
        reportError("out of memory");
        exitCode = EXIT_OUT_OF_MEMORY;
    } catch (const std::exception& error) {
        std::clog << logLinePrefix << "an error occurred: " << error.what() << logLineSuffix;
        reportError(error.what());
        exitCode = EXIT_ERROR;
    } catch (...) {
        std::clog << logLinePrefix << "an unkown error occured" << logLineSuffix;
        reportError("an error of unknown kind");
        exitCode = EXIT_UNKNOWN_ERROR;
    }
    try {
        saveSharedConfig();
    } catch (const std::exception& error) {
        // A save reports its own failures as warnings; anything else that
        // escapes it leaves the run's outcome as it stands.
        std::clog << logLinePrefix << "warning: " << error.what() << logLineSuffix;
        if (exitCode == EXIT_FINISHED || exitCode == EXIT_DAMAGED_INPUT) {
            reportWarning(error.what());
        }
    }
    releasePooledMemory();
    detachLog();
    return exitCode;
}
