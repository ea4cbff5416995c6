// The records of an export; see exportrecords.h.
#include "exportrecords.h"

#include "datareferences.h"
#include "hex.h"
#include "md5.h"

#include <map>

namespace {

constexpr std::size_t MAXIMUMNAMELENGTH = 1023;
constexpr std::size_t MAXIMUMMNEMONICLENGTH = 32;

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

CFlowGraphFileRecord makeFlowGraphRecord(const CFunctionFlow& flow, CMnemonicPrimes& primes) {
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
