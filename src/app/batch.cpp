// Batch mode: the directory scan, the queues, the export and diff phases on
// worker threads and the differ worker; see batch.h.
#include "batch.h"

#include "batchresume.h"
#include "batchtemporaries.h"
#include "callgraph.h"
#include "diagnostics.h"
#include "exportcache.h"
#include "exportlauncher.h"
#include "instruction.h"
#include "loadedprogram.h"
#include "logging.h"
#include "matchingcontext.h"
#include "outputcommit.h"
#include "overview.h"
#include "pipeline.h"
#include "poolallocator.h"
#include "programinput.h"
#include "programloader.h"
#include "stopwatch.h"
#include "xmlconfig.h"

#include <algorithm>
#include <boost/filesystem.hpp>
#include <boost/thread/lock_guard.hpp>
#include <boost/thread/thread.hpp>
#include <iomanip>
#include <new>
#include <optional>
#include <pugixml.hpp>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace fs = boost::filesystem;

namespace {

uint32_t processorCount() {
    return std::max(1u, boost::thread::hardware_concurrency());
}

std::string lowerCase(std::string text) {
    for (char& character : text) {
        if (character >= 'A' && character <= 'Z') {
            character = static_cast<char>(character - 'A' + 'a');
        }
    }
    return text;
}

// Starts `count` workers made by `makeWorker` as one group and waits for all
// of them. When a worker cannot be started, the ones already running are
// waited for before the error is passed on: they use the caller's queues.
template <typename MakeWorker>
void runWorkers(uint32_t count, MakeWorker makeWorker) {
    boost::thread_group group;
    try {
        for (uint32_t i = 0; i < count; ++i) {
            group.create_thread(makeWorker());
        }
    } catch (...) {
        group.join_all();
        throw;
    }
    group.join_all();
}

// One side of a differ worker: an executable kept loaded while consecutive
// pairs name it.
struct CLoadedExecutable {
    CLoadedProgram m_Program;
    std::optional<std::string> m_Name; // none: nothing usable is loaded

    // Makes `name` ready for a diff with its unnamed functions numbered from
    // `firstUnnamed`: reads it from `files` when another executable (or none,
    // or this one numbered otherwise) is loaded, else clears what the last
    // diff left on it. Returns whether a read stopped at damaged data. Throws
    // the readers' errors.
    bool prepare(const CInputFileNames& files, const std::string& name, uint32_t firstUnnamed,
                 CMnemonicTable& mnemonics) {
        if (name != m_Name || firstUnnamed != m_Program.getFirstUnnamed()) {
            CLogMessage().stream() << logLinePrefix << "reading " << name << logLineSuffix;
            drop();
            return loadProgram(files.m_CallGraph, files.m_FlowGraphs, m_Program, mnemonics,
                               firstUnnamed)
                .has_value();
        }
        clearDiffState(m_Program.getFlowGraphs());
        return false;
    }

    void drop() {
        m_Name.reset();
        deleteFlowGraphs(m_Program.getFlowGraphs());
        releasePooledMemory();
    }
};

} // namespace

void CBatchTally::addFailure(const std::string& primary, const std::string& secondary,
                             const std::string& reason) {
    const boost::lock_guard<boost::mutex> lock(m_FailureLock);
    m_Failures.push_back({primary, secondary, reason});
}

std::vector<CPairFailure> CBatchTally::failures() const {
    std::vector<CPairFailure> failures;
    {
        const boost::lock_guard<boost::mutex> lock(m_FailureLock);
        failures = m_Failures;
    }
    std::sort(failures.begin(), failures.end());
    return failures;
}

boost::mutex& batchQueueMutex() {
    static boost::mutex mutex;
    return mutex;
}

void clearDiffState(const CFlowGraphs& flowGraphs) {
    for (CFlowGraph* flowGraph : flowGraphs) {
        flowGraph->resetMatches();
    }
    resetStepFlags(flowGraphs);
}

namespace {

// Whether a directory entry may be a program to export: a regular file, not
// hidden (results are written under hidden temporary names), that starts
// like one. A file that cannot be read is skipped with a warning.
bool isProgramFile(const fs::directory_entry& entry) {
    const std::string fileName = entry.path().filename().string();
    if (fileName.starts_with(".") || !fs::is_regular_file(entry.status())) {
        return false;
    }
    try {
        return startsLikeProgram(entry.path().string());
    } catch (const std::runtime_error& error) {
        reportWarning(std::string("skipping a file: ") + error.what());
        return false;
    }
}

// The filter as a queue name; throws when no executable has that name.
std::string settleFilter(const std::string& filter, const CNameSet& names,
                         const std::string& inputDirectory) {
    std::string name = filter;
    const std::string extension = ".callgraph";
    if (name.size() > extension.size() &&
        lowerCase(name.substr(name.size() - extension.size())) == extension) {
        name.erase(name.size() - extension.size());
    }
    if (name.empty() || names.count(name) != 0) {
        return name;
    }
    std::string known;
    for (const std::string& candidate : names) {
        known += (known.empty() ? "" : ", ") + candidate;
    }
    throw std::runtime_error("-j " + filter + ": no executable of that name in " + inputDirectory +
                             " (" + (known.empty() ? "it holds none" : "it holds " + known) + ")");
}

// Keeps in `files` the file name listed for `name`: the exact spelling
// `usual` first, else the byte-wise smallest, whatever order the directory
// lists them in.
void keepSpelling(CPathMap& files, const std::string& name, const std::string& fileName,
                  const std::string& usual) {
    const auto [found, inserted] = files.emplace(name, fileName);
    if (!inserted && found->second != usual && (fileName == usual || fileName < found->second)) {
        found->second = fileName;
    }
}

// The input files of the executables whose call graph or flow graphs file is
// spelled otherwise than the format writes it.
CInputFileMap unusualSpellings(const CPathMap& callGraphs, const CPathMap& flowGraphs) {
    CInputFileMap files;
    for (const auto& [name, callGraph] : callGraphs) {
        const auto flowGraph = flowGraphs.find(name);
        const std::string flowGraphFile =
            flowGraph == flowGraphs.end() ? name + ".flowGraphs" : flowGraph->second;
        if (callGraph != name + ".callGraph" || flowGraphFile != name + ".flowGraphs") {
            files.emplace(name, CInputFileNames{callGraph, flowGraphFile});
        }
    }
    return files;
}

} // namespace

CBatchQueues scanBatchDirectory(const std::string& inputDirectory, const std::string& filter) {
    CBatchQueues queues;
    CPathMap programs;
    CPathMap callGraphs;
    CPathMap flowGraphs;
    for (const fs::directory_entry& entry : fs::directory_iterator(inputDirectory)) {
        const std::string fileName = entry.path().filename().string();
        const std::size_t dot = fileName.rfind('.');
        const std::string extension =
            dot == std::string::npos ? std::string() : lowerCase(fileName.substr(dot));
        const std::string name = fileName.substr(0, dot);
        if (extension == ".idb" || extension == ".i64") {
            if (fs::file_size(entry.path()) != 0) {
                queues.m_Databases.insert(name);
            } else {
                CLogMessage().stream() << logLinePrefix << "Warning: skipping empty file "
                                       << entry.path().string() << logLineSuffix;
                reportWarning("skipping empty file " + entry.path().string());
            }
        } else if (extension == ".callgraph") {
            queues.m_Names.insert(name);
            keepSpelling(callGraphs, name, fileName, name + ".callGraph");
        } else if (extension == ".flowgraphs") {
            keepSpelling(flowGraphs, name, fileName, name + ".flowGraphs");
        } else if (isProgramFile(entry)) {
            programs.emplace(fileName, entry.path().string());
        }
    }
    queues.m_InputFiles = unusualSpellings(callGraphs, flowGraphs);
    queues.m_Names.insert(queues.m_Databases.begin(), queues.m_Databases.end());
    // An export or a database of the same name comes first.
    for (const auto& [name, path] : programs) {
        if (queues.m_Names.insert(name).second) {
            queues.m_Programs.emplace(name, path);
        }
    }

    const std::string primaryFilter = settleFilter(filter, queues.m_Names, inputDirectory);
    for (const std::string& primary : queues.m_Names) {
        if (!primaryFilter.empty() && primaryFilter != primary) {
            continue;
        }
        for (const std::string& secondary : queues.m_Names) {
            if (secondary != primary) {
                queues.m_Pairs.emplace_back(primary, secondary);
            }
        }
    }
    return queues;
}

uint32_t batchWorkerCount(uint32_t configured, std::size_t queued) {
    if (configured == 0) {
        return 0;
    }
    const uint64_t bound = std::min<uint64_t>(4ull * processorCount(), queued);
    return static_cast<uint32_t>(std::max<uint64_t>(1, std::min<uint64_t>(configured, bound)));
}

namespace {

// Exports the programs of `queues` into the export cache, one after the other
// (the exporter runs threads of its own), and returns their export bases. A
// program that cannot be exported is reported and its pairs are dropped.
CPathMap exportPrograms(CBatchQueues& queues, CBatchTally& tally) {
    CPathMap bases;
    if (queues.m_Programs.empty()) {
        return bases;
    }
    CExportCache cache = CExportCache::standard();
    for (const auto& [name, path] : queues.m_Programs) {
        try {
            bases.emplace(name, cache.exportBase(path));
        } catch (const std::exception& error) {
            CLogMessage().stream() << logLinePrefix << error.what() << logLineSuffix;
            reportError(error.what());
            ++tally.m_FailedExports;
            const std::string& failed = name;
            const std::string reason = error.what();
            queues.m_Pairs.remove_if([&](const std::pair<std::string, std::string>& pair) {
                const bool drop = pair.first == failed || pair.second == failed;
                if (drop) {
                    tally.addFailure(pair.first, pair.second, reason);
                }
                return drop;
            });
        }
    }
    return bases;
}

// Reports the pairs of `pairs` whose results would share names with another
// pair of `allPairs` (the whole run, of which `pairs` is a part in the same
// order) and drops them.
void dropCollidingPairs(CPairList& pairs, CPairList allPairs, CBatchTally& tally) {
    std::map<std::pair<std::string, std::string>, CPairCollision> collisions;
    for (CPairCollision& collision : removeCollidingPairs(allPairs)) {
        const std::pair<std::string, std::string> key = collision.m_Pair;
        collisions.emplace(key, std::move(collision));
    }
    for (auto pair = pairs.begin(); !collisions.empty() && pair != pairs.end();) {
        const auto found = collisions.find(*pair);
        if (found == collisions.end()) {
            ++pair;
            continue;
        }
        const CPairCollision& collision = found->second;
        const std::string name = collision.m_Pair.first + " vs " + collision.m_Pair.second;
        const std::string message = collisionMessage(collision);
        CLogMessage().stream() << logLinePrefix << name << " : " << message << logLineSuffix;
        reportError(name + ": " + message);
        ++tally.m_FailedPairs;
        tally.addFailure(collision.m_Pair.first, collision.m_Pair.second, message);
        pair = pairs.erase(pair);
    }
}

// "<done> <what> in", or with failures "<done> of <total> <what>, <failed>
// failed in".
std::string countsOf(std::size_t total, std::size_t failed, const char* what) {
    if (failed == 0) {
        return std::to_string(total) + " " + what + " in ";
    }
    return std::to_string(total - failed) + " of " + std::to_string(total) + " " + what + ", " +
           std::to_string(failed) + " failed in ";
}

// Removes the temporaries stopped runs left of the pairs in the queue, and of
// the run's pair records and summary unless -j leaves other primaries to
// other runs (which use the same names for those).
void removeTemporariesOfPairs(const CBatchQueues& queues, const std::string& outputDirectory,
                              const CDiffOptions& options, const CBatchOptions& batch,
                              bool filtered) {
    std::vector<std::string> files;
    if (!filtered) {
        files.push_back(pairJournalName(batch.m_Shard));
        if (batch.m_Shard) {
            files.push_back(shardSummaryFileName(*batch.m_Shard));
        }
    }
    if (const std::size_t removed = removeStaleTemporaries(
            outputDirectory, queues.m_Pairs, queues.m_Names, files, options.m_WriteXml)) {
        CLogMessage().stream() << logLinePrefix << "removed " << removed
                               << " hidden temporaries that stopped runs left" << logLineSuffix;
    }
}

// The pairs a run diffs, as the queues hold them after selectPairs.
struct CSelectedPairs {
    std::size_t m_Shard = 0;   // the pairs of the shard (of the whole run without one)
    std::size_t m_Resumed = 0; // left out for their complete results
    std::size_t m_Queued = 0;  // left to diff, the summary line's count
};

// Keeps in the pair queue what this run diffs: the shard's pairs without
// those resumed and those whose results would share names (reported as
// failures); a shard after the first leaves the databases to the first.
// Removes the temporaries that stopped runs left of the shard's pairs first.
CSelectedPairs selectPairs(CBatchQueues& queues, const std::string& outputDirectory,
                           const CDiffOptions& options, const CBatchOptions& batch,
                           CBatchTally& tally) {
    CSelectedPairs selected;
    if (options.m_ExportOnly) {
        queues.m_Pairs.clear();
    }
    // Collisions are looked for among every pair of the directory, also
    // with -j: a pair this run leaves to another must not share names
    // either, or one run would write over the other's results.
    CPairList allPairs;
    for (const std::string& primary : queues.m_Names) {
        for (const std::string& secondary : queues.m_Names) {
            if (secondary != primary) {
                allPairs.emplace_back(primary, secondary);
            }
        }
    }
    const bool filtered = queues.m_Pairs.size() != allPairs.size();
    if (batch.m_Shard) {
        keepShardPairs(queues.m_Pairs, *batch.m_Shard);
        if (batch.m_Shard->m_Number != 1) {
            queues.m_Databases.clear();
        }
    }
    selected.m_Shard = queues.m_Pairs.size();
    if (!options.m_ExportOnly) {
        removeTemporariesOfPairs(queues, outputDirectory, options, batch, filtered);
    }
    if (batch.m_Resume) {
        selected.m_Resumed = dropFinishedPairs(queues.m_Pairs, outputDirectory, options);
        tally.m_ResumedPairs = selected.m_Resumed;
        CLogMessage().stream() << logLinePrefix << "resuming: " << selected.m_Resumed
                               << " pairs have complete results and are left out" << logLineSuffix;
    }
    selected.m_Queued = queues.m_Pairs.size();
    dropCollidingPairs(queues.m_Pairs, allPairs, tally);
    if (batch.m_Shard || batch.m_Resume) {
        // Only the programs of the pairs left need an export.
        CNameSet needed;
        for (const auto& pair : queues.m_Pairs) {
            needed.insert(pair.first);
            needed.insert(pair.second);
        }
        std::erase_if(queues.m_Programs,
                      [&needed](const auto& program) { return needed.count(program.first) == 0; });
    }
    return selected;
}

// Whether the run keeps the pairs' records for the batch overview.
bool keepsPairRecords(const CDiffOptions& options) {
    return (options.m_WriteReport || options.m_WriteJson) && !options.m_ExportOnly;
}

// Puts the run's pair records in order and, for a whole run, writes the
// overview (a shard leaves that to --merge-summaries).
void finishOverview(const std::string& outputDirectory, const CBatchOptions& batch) {
    if (const std::size_t damaged = settlePairJournal(outputDirectory, batch.m_Shard)) {
        CLogMessage().stream() << logLinePrefix << "pair records: " << damaged
                               << " lines cut short by a stop were skipped" << logLineSuffix;
    }
    if (!batch.m_Shard) {
        const COverviewAccount account = writeBatchOverview(outputDirectory);
        CLogMessage().stream() << logLinePrefix << overviewLine(outputDirectory, account)
                               << logLineSuffix;
    }
}

// A warning when the directory gives batch mode nothing to diff: no
// executable at all, or only one.
void warnOfNothingToDiff(const std::string& directory, const CBatchQueues& queues,
                         const CDiffOptions& options) {
    const std::size_t executables = queues.m_Names.size() + queues.m_Programs.size();
    if (executables == 0) {
        reportWarning("nothing to diff in " + directory +
                      ": batch mode looks there for exports (<name>.callGraph with "
                      "<name>.flowGraphs), ELF and PE programs and .idb/.i64 databases, and "
                      "found none");
    } else if (executables == 1 && !options.m_ExportOnly) {
        const std::string name =
            queues.m_Names.empty() ? queues.m_Programs.begin()->first : *queues.m_Names.begin();
        reportWarning("nothing to diff in " + directory + ": it holds one executable (" + name +
                      "), and batch mode diffs every two");
    }
}

// The line after the summary for pairs --resume left out, so that "0 pairs
// diffed" is not all a resumed run says.
std::string resumedNote(const CSelectedPairs& selected) {
    return "left out " + std::to_string(selected.m_Resumed) + " of " +
           std::to_string(selected.m_Shard) +
           " pairs: their complete results were there (--resume)";
}

// Writes the summary file of the shard `batch` names, if it names one.
void writeShardSummaryOf(const CBatchOptions& batch, const CSelectedPairs& selected,
                         const CBatchTally& tally, const std::string& outputDirectory,
                         std::string started, double exportSeconds, double diffSeconds) {
    if (!batch.m_Shard) {
        return;
    }
    CShardSummary summary;
    summary.m_Shard = *batch.m_Shard;
    summary.m_Pairs = selected.m_Shard;
    summary.m_Diffed = tally.m_DiffedPairs;
    summary.m_Resumed = selected.m_Resumed;
    summary.m_Failed = selected.m_Queued - summary.m_Diffed;
    summary.m_Failures = tally.failures();
    summary.m_ExportSeconds = exportSeconds;
    summary.m_DiffSeconds = diffSeconds;
    summary.m_Started = std::move(started);
    summary.m_Finished = utcTimestamp();
    writeShardSummary(outputDirectory, summary);
}

} // namespace

void runBatch(const std::string& inputDirectory, const std::string& filter,
              const std::string& outputDirectory, const CDiffOptions& options, CBatchTally& tally,
              const CBatchOptions& batch) {
    const std::string started = utcTimestamp();
    CXmlConfig& config = sharedConfig();
    const uint32_t threads =
        threadCountOf(pugi::xpath_query("/Corvane/Threads/@use").evaluate_string(config.getRoot()),
                      config.getFileName());
    // Read through the configuration as well, which writes the value back.
    config.readInt("/Corvane/Threads/@use", static_cast<int32_t>(processorCount()));

    CBatchQueues queues = scanBatchDirectory(inputDirectory, filter);
    warnOfNothingToDiff(inputDirectory, queues, options);
    const CSelectedPairs selected = selectPairs(queues, outputDirectory, options, batch, tally);
    const std::size_t pairCount = selected.m_Queued;
    const std::string idaDirectory = config.readString("/Corvane/Ida/@directory", "");
    const std::string idaExecutable = config.readString("/Corvane/Ida/@executable", "");
    const std::string idaExecutable64 = config.readString("/Corvane/Ida/@executable64", "");

    const std::size_t exportCount = queues.m_Databases.size() + queues.m_Programs.size();
    std::optional<CPairJournal> journal;
    if (keepsPairRecords(options)) {
        journal.emplace(outputDirectory + "/" + pairJournalName(batch.m_Shard), batch.m_Resume);
    }
    double exportSeconds = 0.0;
    double diffSeconds = 0.0;
    try {
        CStopwatch stopwatch;
        if (!queues.m_Databases.empty()) {
            writeExportScript(outputDirectory);
        }
        runWorkers(batchWorkerCount(threads, queues.m_Databases.size()), [&] {
            return CExporterThread(queues.m_Databases, inputDirectory, outputDirectory,
                                   idaDirectory, idaExecutable, idaExecutable64,
                                   &tally.m_FailedExports);
        });
        // Databases left when every exporter stopped were never exported.
        tally.m_FailedExports += queues.m_Databases.size();
        const CPathMap exportBases = exportPrograms(queues, tally);
        exportSeconds = stopwatch.elapsed();

        stopwatch.restart();
        if (!options.m_ExportOnly) {
            runWorkers(batchWorkerCount(threads, queues.m_Pairs.size()), [&] {
                return CDifferThread(queues.m_Pairs, outputDirectory, outputDirectory, options,
                                     &tally, &exportBases, &queues.m_InputFiles,
                                     journal ? &*journal : nullptr, &queues.m_Programs);
            });
        }
        diffSeconds = stopwatch.elapsed();
    } catch (...) {
        boost::system::error_code ignored;
        fs::remove(outputDirectory + "/" + EXPORT_SCRIPT_NAME, ignored);
        throw;
    }
    removeExportScript(outputDirectory);

    CLogMessage().stream() << "\n"
                           << logLinePrefix
                           << countsOf(exportCount, tally.m_FailedExports, "files exported")
                           << std::fixed << std::setprecision(2) << exportSeconds << " seconds\n"
                           << countsOf(pairCount, pairCount - tally.m_DiffedPairs, "pairs diffed")
                           << diffSeconds << " seconds" << logLineSuffix;
    if (selected.m_Resumed > 0) {
        CLogMessage().stream() << logLinePrefix << resumedNote(selected) << logLineSuffix;
    }
    writeShardSummaryOf(batch, selected, tally, outputDirectory, started, exportSeconds,
                        diffSeconds);
    if (journal) {
        journal->close();
        finishOverview(outputDirectory, batch);
    }
    // Batch mode ends by writing back the defaults it used; a file that cannot
    // take them is a warning, never a failure of the pairs already diffed.
    config.save();
}

std::string listedName(const std::string& name) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string listed;
    for (const char character : name) {
        const auto byte = static_cast<unsigned char>(character);
        if (character == '\\') {
            listed += "\\\\";
        } else if (character == '\t') {
            listed += "\\t";
        } else if (character == '\n') {
            listed += "\\n";
        } else if (character == '\r') {
            listed += "\\r";
        } else if (byte < 0x20 || byte == 0x7f) {
            listed += {'\\', 'x', DIGITS[byte >> 4], DIGITS[byte & 0xf]};
        } else {
            listed += character;
        }
    }
    return listed;
}

std::string listBatchPairs(const std::string& inputDirectory, const std::string& filter,
                           const std::string& outputDirectory, const CDiffOptions& options,
                           const CBatchOptions& batch) {
    const CBatchQueues queues = scanBatchDirectory(inputDirectory, filter);
    std::ostringstream lines;
    std::size_t index = 0;
    for (const auto& pair : queues.m_Pairs) {
        if ((!batch.m_Shard || batch.m_Shard->takes(index)) &&
            !(batch.m_Resume &&
              hasCompleteResults(outputDirectory, pair.first, pair.second, options))) {
            lines << index << '\t' << listedName(pair.first) << '\t' << listedName(pair.second)
                  << '\n';
        }
        ++index;
    }
    return lines.str();
}

CDifferThread::CDifferThread(CPairList& pairs, std::string readDirectory,
                             std::string writeDirectory, const CDiffOptions& options,
                             CBatchTally* tally, const CPathMap* exportBases,
                             const CInputFileMap* inputFiles, CPairJournal* journal,
                             const CPathMap* programs)
    : m_Pairs(pairs), m_ReadDirectory(std::move(readDirectory)),
      m_WriteDirectory(std::move(writeDirectory)), m_Options(options), m_Tally(tally),
      m_ExportBases(exportBases), m_InputFiles(inputFiles), m_Journal(journal),
      m_ProgramFiles(programs) {}

CInputFileNames CDifferThread::inputPaths(const std::string& name) const {
    if (m_ExportBases != nullptr) {
        if (const auto found = m_ExportBases->find(name); found != m_ExportBases->end()) {
            return {found->second + ".callGraph", found->second + ".flowGraphs"};
        }
    }
    if (m_InputFiles != nullptr) {
        if (const auto found = m_InputFiles->find(name); found != m_InputFiles->end()) {
            return {m_ReadDirectory + "/" + found->second.m_CallGraph,
                    m_ReadDirectory + "/" + found->second.m_FlowGraphs};
        }
    }
    const std::string base = m_ReadDirectory + "/" + name;
    return {base + ".callGraph", base + ".flowGraphs"};
}

void CDifferThread::count(std::atomic<std::size_t> CBatchTally::*counter) const {
    if (m_Tally != nullptr) {
        ++(m_Tally->*counter);
    }
}

void CDifferThread::operator()() {
    CLoadedExecutable primary;
    CLoadedExecutable secondary;
    CStopwatch stopwatch;
    for (;;) {
        stopwatch.restart();
        // Per pair: a kept executable was registered in an earlier table,
        // which is no longer needed once its instructions exist.
        CMnemonicTable mnemonics;
        std::pair<std::string, std::string> pair;
        {
            boost::lock_guard<boost::mutex> lock(batchQueueMutex());
            if (m_Pairs.empty()) {
                break;
            }
            pair = std::move(m_Pairs.front());
            m_Pairs.pop_front();
        }
        const auto& [primaryName, secondaryName] = pair;
        try {
            if (primary.prepare(inputPaths(primaryName), primaryName, 0, mnemonics)) {
                count(&CBatchTally::m_DamagedReads);
            }
            // Numbered on from the primary, as in a single diff of the pair.
            if (secondary.prepare(inputPaths(secondaryName), secondaryName,
                                  primary.m_Program.getNextUnnamed(), mnemonics)) {
                count(&CBatchTally::m_DamagedReads);
            }
            // Name porting makes a named copy of a program of the directory.
            for (auto* side : {&primary, &secondary}) {
                const std::string& name = side == &primary ? primaryName : secondaryName;
                std::string path;
                if (m_ProgramFiles != nullptr) {
                    if (const auto found = m_ProgramFiles->find(name);
                        found != m_ProgramFiles->end()) {
                        path = found->second;
                    }
                }
                side->m_Program.setProgramPath(path);
            }
            CLogMessage().stream() << logLinePrefix << "diffing " << primaryName << " vs "
                                   << secondaryName << logLineSuffix;
            if (m_Journal != nullptr) {
                // The record is kept before the results appear.
                COutputCommit commit;
                CPairRecord record;
                diffBatchPair(primary.m_Program, secondary.m_Program, m_WriteDirectory, m_Options,
                              stopwatch, primaryName, secondaryName, &record);
                // (pair.first: a structured binding cannot be captured.)
                m_Journal->add(record, [&pair, &primary] {
                    return makeProgramFunctions(pair.first, primary.m_Program.getFlowGraphs());
                });
                commit.commit();
            } else {
                diffBatchPair(primary.m_Program, secondary.m_Program, m_WriteDirectory, m_Options,
                              stopwatch, primaryName, secondaryName);
            }
            primary.m_Name = primaryName;
            secondary.m_Name = secondaryName;
            count(&CBatchTally::m_DiffedPairs);
        } catch (const std::bad_alloc&) {
            CLogMessage().stream() << logLinePrefix << primaryName << " vs " << secondaryName
                                   << logLineSuffix << logLinePrefix
                                   << "Out-of-memory. Please try again with more memory "
                                      "available. Some extremely large binaries\nmay require a "
                                      "64-bit version of Tavrel - please contact Halvorn to "
                                      "request one."
                                   << logLineSuffix;
            reportError(primaryName + " vs " + secondaryName + ": out of memory");
            count(&CBatchTally::m_FailedPairs);
            if (m_Tally != nullptr) {
                m_Tally->addFailure(primaryName, secondaryName, "out of memory");
            }
            primary.drop();
            secondary.drop();
        } catch (const std::exception& error) {
            CLogMessage().stream() << logLinePrefix << primaryName << " vs " << secondaryName
                                   << " : " << error.what() << logLineSuffix;
            reportError(primaryName + " vs " + secondaryName + ": " + error.what());
            count(&CBatchTally::m_FailedPairs);
            if (m_Tally != nullptr) {
                m_Tally->addFailure(primaryName, secondaryName, error.what());
            }
            primary.drop();
            secondary.drop();
        }
    }
    primary.drop();
    secondary.drop();
}
