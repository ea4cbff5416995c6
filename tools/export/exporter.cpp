// Function discovery and the export of one program.
#include "exporter.h"

#include "elfimage.h"
#include "elfsymbols.h"
#include "exportfiles.h"
#include "filedigest.h"
#include "framedescriptions.h"
#include "functionflow.h"
#include "functionindex.h"
#include "mnemonicprimes.h"
#include "parallel.h"

#include <algorithm>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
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
void discoverCallTargets(const CElfImage& image, CFunctionIndex& functions, unsigned threads) {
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
                    !inPltSection(image, target)) {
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

std::string hex(uint64_t value) {
    std::ostringstream text;
    text << std::hex << value;
    return text.str();
}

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

} // namespace

std::string exportedName(const std::string& symbol, bool import, const std::string& library,
                         uint64_t address) {
    if (symbol.empty()) {
        return "sub_" + hex(address);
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
        const CElfImage image(inputPath);
        CFunctionIndex functions;
        seedFunctions(image, functions);
        discoverCallTargets(image, functions, threads);
        if (functions.size() == 0) {
            throw std::runtime_error("no functions found (no symbols, call frame information "
                                     "or entry point in an executable section)");
        }

        const std::string name = fileName(inputPath);
        CExportFiles files(outputDirectory, name);
        CExportSummary summary;
        summary.m_CallGraphPath = files.callGraphPath();
        summary.m_FlowGraphsPath = files.flowGraphsPath();

        CCallGraphFile callGraph;
        callGraph.m_Version = 3;
        callGraph.m_ExeFilename = name;
        callGraph.m_ExeHash = md5Hex(image.getFileBytes());

        std::vector<const CFunction*> ordered;
        for (const auto& [address, function] : functions.functions()) {
            CCallGraphFileVertex& vertex = callGraph.m_Vertices.emplace_back();
            vertex.m_Address = address;
            vertex.m_Type = function.m_Import ? FUNCTION_TYPE_IMPORTED : FUNCTION_TYPE_STANDARD;
            vertex.m_Flags = (function.m_Name.empty() ? 0 : FUNCTION_FLAG_SYMBOL) |
                             (function.m_Import ? FUNCTION_FLAG_LIBRARY : 0);
            vertex.m_Name =
                exportedName(function.m_Name, function.m_Import, function.m_Library, address);
            ordered.push_back(&function);
        }

        // Functions are analysed and encoded in batches on the worker
        // threads, then written in address order, so that the files do not
        // depend on the number of threads and memory stays bounded.
        std::vector<std::unique_ptr<CFlowAnalyser>> analysers;
        std::vector<CMnemonicPrimes> primes(threads);
        std::vector<CFunctionFlow> flows(threads);
        for (unsigned t = 0; t < threads; ++t) {
            analysers.push_back(std::make_unique<CFlowAnalyser>(image, functions, true));
        }
        const std::size_t batchSize = 512 * static_cast<std::size_t>(threads);
        // The batch analysed last is written while the next one is analysed.
        std::vector<CFunctionResult> current;
        std::vector<CFunctionResult> previous;
        std::size_t previousFirst = 0;
        const auto write = [&] {
            for (std::size_t item = 0; item < previous.size(); ++item) {
                CFunctionResult& result = previous[item];
                const CFunction& function = *ordered[previousFirst + item];
                callGraph.m_Edges.insert(callGraph.m_Edges.end(), result.m_Calls.begin(),
                                         result.m_Calls.end());
                summary.m_Functions += 1;
                summary.m_Imports += function.m_Import ? 1 : 0;
                summary.m_Blocks += result.m_Blocks;
                summary.m_Instructions += result.m_Instructions;
                summary.m_Edges += result.m_Edges;
                summary.m_IndirectJumps += result.m_IndirectJumps;
                summary.m_JumpTables += result.m_JumpTables;
                if (!result.m_Record.empty()) {
                    files.writeEncodedFlowGraph(result.m_Record);
                }
            }
            previous.clear();
        };
        for (std::size_t first = 0; first < ordered.size(); first += batchSize) {
            const std::size_t count = std::min(batchSize, ordered.size() - first);
            current.assign(count, CFunctionResult());
            std::exception_ptr writeFailure;
            std::thread writer([&] {
                try {
                    write();
                } catch (...) {
                    writeFailure = std::current_exception();
                }
            });
            try {
                runInParallel(count, threads, [&](unsigned worker, std::size_t item) {
                    const CFunction& function = *ordered[first + item];
                    CFunctionFlow& flow = flows[worker];
                    CFunctionResult& result = current[item];
                    analysers[worker]->analyse(function.m_Address, flow);
                    for (const CFlowInstruction& instruction : flow.m_Instructions) {
                        if (instruction.m_Flow == EFlow::INDIRECT_JUMP && !function.m_Import) {
                            result.m_IndirectJumps += 1;
                            result.m_JumpTables += instruction.m_JumpTable != 0 ? 1 : 0;
                        }
                        if (instruction.m_CallTarget != 0) {
                            result.m_Calls.push_back({function.m_Address, instruction.m_Address,
                                                      instruction.m_CallTarget});
                        }
                    }
                    result.m_Blocks = flow.m_Blocks.size();
                    result.m_Instructions = flow.m_Instructions.size();
                    result.m_Edges = flow.m_Edges.size();
                    if (!flow.m_Blocks.empty()) {
                        result.m_Record = encodeFlowGraphRecord(makeRecord(flow, primes[worker]));
                    }
                });
            } catch (...) {
                writer.join();
                throw;
            }
            writer.join();
            if (writeFailure) {
                std::rethrow_exception(writeFailure);
            }
            std::swap(previous, current);
            previousFirst = first;
        }
        write();
        summary.m_Calls = callGraph.m_Edges.size();
        files.commit(callGraph);
        return summary;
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
