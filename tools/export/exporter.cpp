// One export: the file opened as what it is, its functions discovered,
// analysed and written.
#include "exporter.h"

#include "batchedexport.h"
#include "calltargets.h"
#include "elfdiscovery.h"
#include "exportfiles.h"
#include "exportrecords.h"
#include "functionindex.h"
#include "pebaserelocations.h"
#include "pediscovery.h"
#include "peimage.h"
#include "pointedstarts.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Takes what follows the last slash, so bin/tool gives tool. A path without a slash is returned
// whole.
std::string fileName(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The program at `inputPath`, its function starts known before disassembly,
// which call targets may start functions, and the code pointers whose
// targets start functions when no function reaches them.
std::unique_ptr<CProgramImage> openImage(const std::string& inputPath, CFunctionIndex& functions,
                                         std::function<bool(uint64_t)>& mayStart,
                                         std::vector<uint64_t>& pointers) {
    if (hasPeSignature(inputPath)) {
        auto image = std::make_unique<CPeImage>(inputPath);
        seedPeFunctions(*image, functions);
        mayStart = [](uint64_t) { return true; };
        // x86-64 programs list their functions in the exception directory.
        if (image->getMachine() == EMachine::X86_32) {
            pointers = readRelocatedCodePointers(*image);
        }
        return image;
    }
    auto image = std::make_unique<CElfImage>(inputPath);
    seedElfFunctions(*image, functions);
    const CElfImage& elf = *image;
    mayStart = [&elf](uint64_t address) { return mayStartElfFunction(elf, address); };
    return image;
}

// Why a program whose functions were found but none of which decodes is not
// exported.
std::string noCodeMessage(const CExportSummary& summary) {
    const uint64_t own = summary.m_Functions - summary.m_Imports;
    std::string found = std::to_string(own) + (own == 1 ? " function" : " functions");
    if (summary.m_Imports != 0) {
        found += " and " + std::to_string(summary.m_Imports) +
                 (summary.m_Imports == 1 ? " import" : " imports");
    }
    return "no code to export: not one instruction decodes at the " + found +
           " found (the executable sections hold no data, or bytes that are no instructions)";
}

// exportProgram, with messages that do not name the input yet.
CExportSummary exportImage(const std::string& inputPath, const std::string& outputDirectory,
                           unsigned threads) {
    CFunctionIndex functions;
    std::function<bool(uint64_t)> mayStart;
    std::vector<uint64_t> pointers;
    const std::unique_ptr<CProgramImage> image =
        openImage(inputPath, functions, mayStart, pointers);
    discoverCallTargets(*image, functions, threads, mayStart);
    if (addPointedStarts(*image, functions, pointers, threads) != 0) {
        discoverCallTargets(*image, functions, threads, mayStart);
    }
    if (functions.size() == 0) {
        throw std::runtime_error("no functions found (no symbols, exports, call frame "
                                 "information, exception directory or entry point in an "
                                 "executable section)");
    }

    const std::string name = fileName(inputPath);
    CExportFiles files(outputDirectory, name);
    CExportSummary summary;
    summary.m_CallGraphPath = files.callGraphPath();
    summary.m_FlowGraphsPath = files.flowGraphsPath();
    std::vector<const CFunction*> ordered;
    CCallGraphFile callGraph = startCallGraph(*image, functions, name, ordered);
    CBatchedExport(*image, functions, ordered, threads, files, callGraph, summary).run();
    // The differ refuses an export without a single flow graph, so the
    // files are not written at all.
    if (summary.m_Flow.m_Blocks == 0) {
        throw std::runtime_error(noCodeMessage(summary));
    }
    summary.m_Calls = callGraph.m_Edges.size();
    files.commit(callGraph);
    return summary;
}

} // namespace

CExportSummary exportProgram(const std::string& inputPath, const std::string& outputDirectory,
                             unsigned threads) {
    // Zero threads would create no analysers and give a batch size of 0, with which the loop in
    // run would not advance.
    threads = std::max(1u, threads);
    try {
        return exportImage(inputPath, outputDirectory, threads);
    } catch (const std::bad_alloc&) {
        // Passed on unchanged, since building a longer message would need memory again and the
        // caller can still tell the type.
        throw;
    } catch (const std::exception& error) {
        const std::string message = error.what();
        // Messages that already begin with the input path keep their exception type and text.
        // Others become a runtime_error with the path in front, so the path is not put there
        // twice.
        if (message.rfind(inputPath + ": ", 0) == 0) {
            throw;
        }
        throw std::runtime_error(inputPath + ": " + message);
    }
}
