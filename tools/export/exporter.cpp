// Function discovery and the export of one program.
#include "exporter.h"

#include "datareferences.h"
#include "elfimage.h"
#include "elfsymbols.h"
#include "exportfiles.h"
#include "framedescriptions.h"
#include "functionflow.h"
#include "functionindex.h"
#include "hex.h"
#include "md5.h"
#include "mnemonicprimes.h"
#include "parallel.h"
#include "pebaserelocations.h"
#include "pediscovery.h"
#include "peimage.h"
#include "pointedstarts.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t MAXIMUMNAMELENGTH = 1023;
constexpr std::size_t MAXIMUMMNEMONICLENGTH = 32;

int bindingRank(uint8_t binding) {
    switch (binding) {
    case STB_GLOBAL:
        return 3;
    case STB_WEAK:
        return 2;
    case STB_LOCAL:
        return 0;
    default:
        return 1;
    }
}

bool inPltSection(const CElfImage& image, uint64_t address) {
    const CElfSection* section = image.findLoadedSection(address);
    return section != nullptr && isPltSection(*section);
}

// The starts known without disassembling: symbols, FDEs, the entry point and
// the PLT stubs.
void seedFunctions(const CElfImage& image, CFunctionIndex& functions) {
    CDisassembler disassembler(image.getMachine());
    for (const CImportStub& stub : findImportStubs(image, disassembler)) {
        functions.addImport(stub.m_Address, stub.m_Size, stub.m_Name, stub.m_Library);
    }
    for (const CFunctionSymbol& symbol : readFunctionSymbols(image)) {
        if (!inPltSection(image, symbol.m_Address)) {
            functions.addSymbol(symbol.m_Address, symbol.m_Size, symbol.m_Name,
                                bindingRank(symbol.m_Binding));
        }
    }
    for (const CAddressRange& range : readFrameDescriptions(image)) {
        if (!inPltSection(image, range.m_Start)) {
            functions.addFrame(range.m_Start, range.m_End);
        }
    }
    if (image.isExecutableAddress(image.getEntryPoint()) &&
        !inPltSection(image, image.getEntryPoint())) {
        functions.add(image.getEntryPoint());
    }
    functions.buildExtents();
}

// Adds every direct call target, round after round until no new one turns
// up. Each round analyses its functions against the starts known when it
// began, so the result depends neither on the order within a round nor on
// the number of threads.
// `mayStart` tells whether a call target can start a function.
void discoverCallTargets(const CProgramImage& image, CFunctionIndex& functions, unsigned threads,
                         const std::function<bool(uint64_t)>& mayStart) {
    std::vector<std::unique_ptr<CFlowAnalyser>> analysers;
    for (unsigned t = 0; t < threads; ++t) {
        analysers.push_back(std::make_unique<CFlowAnalyser>(image, functions, false));
    }
    std::vector<CFunctionFlow> flows(threads);
    std::vector<std::set<uint64_t>> found(threads);
    std::vector<uint64_t> round;
    for (const auto& [address, function] : functions.functions()) {
        if (!function.m_Import) {
            round.push_back(address);
        }
    }
    while (!round.empty()) {
        runInParallel(round.size(), threads, [&](unsigned worker, std::size_t item) {
            CFunctionFlow& flow = flows[worker];
            analysers[worker]->analyse(round[item], flow);
            for (const CFlowInstruction& instruction : flow.m_Instructions) {
                const uint64_t target = instruction.m_Target;
                if (instruction.m_Flow == EFlow::CALL && target != 0 &&
                    target != instruction.m_Address + instruction.m_Size &&
                    !functions.isStart(target) && image.isExecutableAddress(target) &&
                    mayStart(target)) {
                    found[worker].insert(target);
                }
            }
        });
        std::set<uint64_t> all;
        for (std::set<uint64_t>& some : found) {
            all.merge(some);
            some.clear();
        }
        for (const uint64_t target : all) {
            functions.add(target);
        }
        round.assign(all.begin(), all.end());
    }
}

// What the analysis of one function contributes to the files.
struct CFunctionResult {
    std::string m_Record; // encoded flow graph record; empty without blocks
    std::vector<CCallGraphFileEdge> m_Calls;
    uint64_t m_Blocks = 0;
    uint64_t m_Instructions = 0;
    uint64_t m_Edges = 0;
    uint64_t m_IndirectJumps = 0;
    uint64_t m_JumpTables = 0;
};

std::string fileName(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

CFlowGraphFileRecord makeRecord(const CFunctionFlow& flow, CMnemonicPrimes& primes) {
    CFlowGraphFileRecord record;
    record.m_EntryPoint = flow.m_Address;
    record.m_Blocks.reserve(flow.m_Blocks.size());
    for (const CFlowBlock& block : flow.m_Blocks) {
        CFlowGraphFileBlock& fileBlock = record.m_Blocks.emplace_back();
        fileBlock.m_Address = flow.m_Instructions[block.m_First].m_Address;
        fileBlock.m_Prime = 1;
        fileBlock.m_Instructions.reserve(block.m_Count);
        for (uint32_t i = block.m_First; i < block.m_First + block.m_Count; ++i) {
            const CFlowInstruction& instruction = flow.m_Instructions[i];
            CFlowGraphFileInstruction& fileInstruction = fileBlock.m_Instructions.emplace_back();
            fileInstruction.m_Address = instruction.m_Address;
            fileInstruction.m_Operands = splitOperands(instruction.m_Operands.c_str());
            fileInstruction.m_Mnemonic = instruction.m_Mnemonic.substr(0, MAXIMUMMNEMONICLENGTH);
            fileInstruction.m_Prime = primes.get(fileInstruction.m_Mnemonic);
            fileBlock.m_Prime *= fileInstruction.m_Prime;
            fileInstruction.m_Bytes.assign(
                reinterpret_cast<const char*>(instruction.m_Bytes.data()), instruction.m_Size);
            fileInstruction.m_CallTarget = instruction.m_CallTarget;
            fileInstruction.m_StringReference = instruction.m_StringReference;
            fileInstruction.m_Text = instruction.m_Operands.empty()
                                         ? instruction.m_Mnemonic
                                         : instruction.m_Mnemonic + " " + instruction.m_Operands;
        }
    }
    record.m_Edges.reserve(flow.m_Edges.size());
    for (const CFlowEdge& edge : flow.m_Edges) {
        record.m_Edges.push_back({record.m_Blocks[edge.m_Source].m_Address,
                                  record.m_Blocks[edge.m_Target].m_Address, edge.m_Kind});
    }
    return record;
}

// The call graph's header and a vertex for each function, by address;
// `ordered` gets the functions in the same order.
CCallGraphFile startCallGraph(const CProgramImage& image, const CFunctionIndex& functions,
                              const std::string& name, std::vector<const CFunction*>& ordered) {
    CCallGraphFile callGraph;
    callGraph.m_Version = 3;
    callGraph.m_ExeFilename = name;
    callGraph.m_ExeHash = md5Hex(image.getFileBytes());
    const std::map<uint64_t, uint64_t> dataKeys = computeDataReferenceKeys(image, functions);
    for (const auto& [address, function] : functions.functions()) {
        CCallGraphFileVertex& vertex = callGraph.m_Vertices.emplace_back();
        const auto dataKey = dataKeys.find(address);
        vertex.m_Reserved = dataKey != dataKeys.end() ? dataKey->second : 0;
        vertex.m_Address = address;
        vertex.m_Type = function.m_Import ? FUNCTION_TYPE_IMPORTED : FUNCTION_TYPE_STANDARD;
        vertex.m_Flags = (function.m_Name.empty() ? 0 : FUNCTION_FLAG_SYMBOL) |
                         (function.m_Import ? FUNCTION_FLAG_LIBRARY : 0);
        vertex.m_Name =
            exportedName(function.m_Name, function.m_Import, function.m_Library, address);
        ordered.push_back(&function);
    }
    return callGraph;
}

// Functions are analysed and encoded in batches on the worker threads, then
// written in address order, so that the files do not depend on the number of
// threads and memory stays bounded. The batch analysed last is written while
// the next one is analysed.
class CBatchedExport {
public:
    CBatchedExport(const CProgramImage& image, const CFunctionIndex& functions,
                   const std::vector<const CFunction*>& ordered, unsigned threads,
                   CExportFiles& files, CCallGraphFile& callGraph, CExportSummary& summary);

    // Writes each function's flow graph record to the files, adds its calls
    // to the call graph and its figures to the summary.
    void run();

private:
    void analyseWhileWriting(std::size_t first, std::size_t count);
    void analyseBatch(std::size_t first, std::size_t count);
    void analyseFunction(unsigned worker, const CFunction& function, CFunctionResult& result);
    void writePrevious();

    const std::vector<const CFunction*>& m_Ordered;
    unsigned m_Threads;
    CExportFiles& m_Files;
    CCallGraphFile& m_CallGraph;
    CExportSummary& m_Summary;
    std::vector<std::unique_ptr<CFlowAnalyser>> m_Analysers;
    std::vector<CMnemonicPrimes> m_Primes;
    std::vector<CFunctionFlow> m_Flows;
    std::vector<CFunctionResult> m_Current;
    std::vector<CFunctionResult> m_Previous;
    std::size_t m_PreviousFirst = 0;
};

CBatchedExport::CBatchedExport(const CProgramImage& image, const CFunctionIndex& functions,
                               const std::vector<const CFunction*>& ordered, unsigned threads,
                               CExportFiles& files, CCallGraphFile& callGraph,
                               CExportSummary& summary)
    : m_Ordered(ordered), m_Threads(threads), m_Files(files), m_CallGraph(callGraph),
      m_Summary(summary), m_Primes(threads), m_Flows(threads) {
    for (unsigned t = 0; t < threads; ++t) {
        m_Analysers.push_back(std::make_unique<CFlowAnalyser>(image, functions, true));
    }
}

void CBatchedExport::run() {
    const std::size_t batchSize = 512 * static_cast<std::size_t>(m_Threads);
    for (std::size_t first = 0; first < m_Ordered.size(); first += batchSize) {
        const std::size_t count = std::min(batchSize, m_Ordered.size() - first);
        analyseWhileWriting(first, count);
        std::swap(m_Previous, m_Current);
        m_PreviousFirst = first;
    }
    writePrevious();
}

// Analyses one batch while a thread of its own writes the one before (or,
// when no thread can be started, writes it first).
void CBatchedExport::analyseWhileWriting(std::size_t first, std::size_t count) {
    m_Current.assign(count, CFunctionResult());
    std::exception_ptr writeFailure;
    std::thread writer;
    try {
        writer = std::thread([&] {
            try {
                writePrevious();
            } catch (...) {
                writeFailure = std::current_exception();
            }
        });
    } catch (const std::system_error&) {
        writePrevious();
        analyseBatch(first, count);
        return;
    }
    try {
        analyseBatch(first, count);
    } catch (...) {
        writer.join();
        throw;
    }
    writer.join();
    if (writeFailure) {
        std::rethrow_exception(writeFailure);
    }
}

void CBatchedExport::analyseBatch(std::size_t first, std::size_t count) {
    runInParallel(count, m_Threads, [&](unsigned worker, std::size_t item) {
        analyseFunction(worker, *m_Ordered[first + item], m_Current[item]);
    });
}

void CBatchedExport::analyseFunction(unsigned worker, const CFunction& function,
                                     CFunctionResult& result) {
    CFunctionFlow& flow = m_Flows[worker];
    m_Analysers[worker]->analyse(function.m_Address, flow);
    for (const CFlowInstruction& instruction : flow.m_Instructions) {
        // A jump through an import's slot is a call of it, not a jump to resolve.
        if (instruction.m_Flow == EFlow::INDIRECT_JUMP && !function.m_Import &&
            instruction.m_CallTarget == 0) {
            result.m_IndirectJumps += 1;
            result.m_JumpTables += instruction.m_JumpTable != 0 ? 1 : 0;
        }
        if (instruction.m_CallTarget != 0) {
            result.m_Calls.push_back(
                {function.m_Address, instruction.m_Address, instruction.m_CallTarget});
        }
    }
    result.m_Blocks = flow.m_Blocks.size();
    result.m_Instructions = flow.m_Instructions.size();
    result.m_Edges = flow.m_Edges.size();
    if (!flow.m_Blocks.empty()) {
        result.m_Record = encodeFlowGraphRecord(makeRecord(flow, m_Primes[worker]));
    }
}

void CBatchedExport::writePrevious() {
    for (std::size_t item = 0; item < m_Previous.size(); ++item) {
        CFunctionResult& result = m_Previous[item];
        const CFunction& function = *m_Ordered[m_PreviousFirst + item];
        m_CallGraph.m_Edges.insert(m_CallGraph.m_Edges.end(), result.m_Calls.begin(),
                                   result.m_Calls.end());
        m_Summary.m_Functions += 1;
        m_Summary.m_Imports += function.m_Import ? 1 : 0;
        m_Summary.m_Blocks += result.m_Blocks;
        m_Summary.m_Instructions += result.m_Instructions;
        m_Summary.m_Edges += result.m_Edges;
        m_Summary.m_IndirectJumps += result.m_IndirectJumps;
        m_Summary.m_JumpTables += result.m_JumpTables;
        if (!result.m_Record.empty()) {
            m_Files.writeEncodedFlowGraph(result.m_Record);
        }
    }
    m_Previous.clear();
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
    seedFunctions(*image, functions);
    const CElfImage& elf = *image;
    mayStart = [&elf](uint64_t address) { return !inPltSection(elf, address); };
    return image;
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
    summary.m_Calls = callGraph.m_Edges.size();
    files.commit(callGraph);
    return summary;
}

} // namespace

std::string exportedName(const std::string& symbol, bool import, const std::string& library,
                         uint64_t address) {
    if (symbol.empty()) {
        return "sub_" + hexDigits(address);
    }
    std::string prefix = "sym";
    if (import) {
        prefix = library.empty() ? "import" : library;
        for (char& c : prefix) {
            if (c == '.') {
                c = '_';
            }
        }
    }
    std::string name = prefix + "." + symbol;
    if (name.size() > MAXIMUMNAMELENGTH) {
        name.resize(MAXIMUMNAMELENGTH);
    }
    return name;
}

CExportSummary exportProgram(const std::string& inputPath, const std::string& outputDirectory,
                             unsigned threads) {
    threads = std::max(1u, threads);
    try {
        return exportImage(inputPath, outputDirectory, threads);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& error) {
        const std::string message = error.what();
        if (message.rfind(inputPath + ": ", 0) == 0) {
            throw;
        }
        throw std::runtime_error(inputPath + ": " + message);
    }
}
