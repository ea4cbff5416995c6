// Batch mode: the directory scan, the queues, the export and diff phases on
// worker threads and the differ worker; see batch.h.
#include "batch.h"

#include "callgraph.h"
#include "exportlauncher.h"
#include "instruction.h"
#include "loadedprogram.h"
#include "logging.h"
#include "matchingcontext.h"
#include "pipeline.h"
#include "poolallocator.h"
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

    // Makes `name` ready for a diff: reads it from `directory` when another
    // executable (or none) is loaded, else clears what the last diff left on
    // it. Throws the readers' errors.
    void prepare(const std::string& directory, const std::string& name, CMnemonicTable& mnemonics) {
        if (name != m_Name) {
            CLogMessage().stream() << logLinePrefix << "reading " << name << logLineSuffix;
            drop();
            loadProgram(directory + "/" + name, m_Program, mnemonics);
        } else {
            clearDiffState(m_Program.getFlowGraphs());
        }
    }

    void drop() {
        m_Name.reset();
        deleteFlowGraphs(m_Program.getFlowGraphs());
        releasePooledMemory();
    }
};

} // namespace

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

CBatchQueues scanBatchDirectory(const std::string& inputDirectory, const std::string& filter) {
    CBatchQueues queues;
    for (const fs::directory_entry& entry : fs::directory_iterator(inputDirectory)) {
        const std::string fileName = entry.path().filename().string();
        const std::size_t dot = fileName.rfind('.');
        if (dot == std::string::npos) {
            continue;
        }
        const std::string extension = lowerCase(fileName.substr(dot));
        const std::string name = fileName.substr(0, dot);
        if (extension == ".idb" || extension == ".i64") {
            if (fs::file_size(entry.path()) != 0) {
                queues.m_Databases.insert(name);
            } else {
                CLogMessage().stream() << logLinePrefix << "Warning: skipping empty file "
                                       << entry.path().string() << logLineSuffix;
            }
        } else if (extension == ".callgraph") {
            queues.m_Names.insert(name);
        }
    }
    queues.m_Names.insert(queues.m_Databases.begin(), queues.m_Databases.end());

    for (const std::string& primary : queues.m_Names) {
        if (!filter.empty() && filter != primary) {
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

void runBatch(const std::string& inputDirectory, const std::string& filter,
              const std::string& outputDirectory, const CDiffOptions& options) {
    CBatchQueues queues = scanBatchDirectory(inputDirectory, filter);

    CXmlConfig& config = sharedConfig();
    // Read as an unsigned number: "-1" is a very large count, which the
    // bound of batchWorkerCount keeps in check.
    const uint32_t threads = static_cast<uint32_t>(
        config.readInt("/Corvane/Threads/@use", static_cast<int32_t>(processorCount())));
    const std::string idaDirectory = config.readString("/Corvane/Ida/@directory", "");
    const std::string idaExecutable = config.readString("/Corvane/Ida/@executable", "");
    const std::string idaExecutable64 = config.readString("/Corvane/Ida/@executable64", "");

    const std::size_t exportedCount = queues.m_Databases.size();
    const std::size_t diffedCount = options.m_ExportOnly ? 0 : queues.m_Pairs.size();
    double exportSeconds = 0.0;
    double diffSeconds = 0.0;
    try {
        CStopwatch stopwatch;
        if (!queues.m_Databases.empty()) {
            writeExportScript(outputDirectory);
        }
        runWorkers(batchWorkerCount(threads, queues.m_Databases.size()), [&] {
            return CExporterThread(queues.m_Databases, inputDirectory, outputDirectory,
                                   idaDirectory, idaExecutable, idaExecutable64);
        });
        exportSeconds = stopwatch.elapsed();

        stopwatch.restart();
        if (!options.m_ExportOnly) {
            runWorkers(batchWorkerCount(threads, queues.m_Pairs.size()), [&] {
                return CDifferThread(queues.m_Pairs, outputDirectory, outputDirectory, options);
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
                           << logLinePrefix << exportedCount << " files exported in " << std::fixed
                           << std::setprecision(2) << exportSeconds << " seconds\n"
                           << diffedCount << " pairs diffed in " << diffSeconds << " seconds"
                           << logLineSuffix;
    // Batch mode ends by writing the configuration back; a value that cannot
    // be stored fails the run after the summary.
    config.save();
}

CDifferThread::CDifferThread(CPairList& pairs, std::string readDirectory,
                             std::string writeDirectory, const CDiffOptions& options)
    : m_Pairs(pairs), m_ReadDirectory(std::move(readDirectory)),
      m_WriteDirectory(std::move(writeDirectory)), m_Options(options) {}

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
            primary.prepare(m_ReadDirectory, primaryName, mnemonics);
            secondary.prepare(m_ReadDirectory, secondaryName, mnemonics);
            CLogMessage().stream() << logLinePrefix << "diffing " << primaryName << " vs "
                                   << secondaryName << logLineSuffix;
            diffBatchPair(primary.m_Program, secondary.m_Program, m_WriteDirectory, m_Options,
                          stopwatch, primaryName, secondaryName);
            primary.m_Name = primaryName;
            secondary.m_Name = secondaryName;
        } catch (const std::bad_alloc&) {
            CLogMessage().stream() << logLinePrefix << primaryName << " vs " << secondaryName
                                   << logLineSuffix << logLinePrefix
                                   << "Out-of-memory. Please try again with more memory "
                                      "available. Some extremely large binaries\nmay require a "
                                      "64-bit version of Tavrel - please contact Halvorn to "
                                      "request one."
                                   << logLineSuffix;
            primary.drop();
            secondary.drop();
        } catch (const std::exception& error) {
            CLogMessage().stream() << logLinePrefix << primaryName << " vs " << secondaryName
                                   << " : " << error.what() << logLineSuffix;
            primary.drop();
            secondary.drop();
        }
    }
    primary.drop();
    secondary.drop();
}
