// Small programs for the matching engine's tests: described in a few lines,
// written with the input-file writer, read back with the real readers, and
// diffed with a configuration given as a list of step names.
#pragma once

#include "basicblockstepregistry.h"
#include "callgraph.h"
#include "callgraphreader.h"
#include "flowgraphreader.h"
#include "functionmatching.h"
#include "functionstepregistry.h"
#include "inputfilewriter.h"
#include "instruction.h"
#include "loadedprogram.h"
#include "matchingconfiguration.h"
#include "matchingcontext.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <pugixml.hpp>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace matchingfixture {

// One instruction: mnemonic prime, call target (0: no call), string
// reference value (0: none).
struct CTestInstruction {
    uint32_t m_Prime = 2;
    uint64_t m_CallTarget = 0;
    uint32_t m_StringReference = 0;
};

// One basic block; its address is the function's address plus 0x10 times
// its index, its instructions follow one byte apart.
struct CTestBlock {
    std::vector<CTestInstruction> m_Instructions;
    uint64_t m_Prime = 0; // 0: the product of the instruction primes
};

struct CTestFunction {
    uint64_t m_Address = 0;
    std::string m_Name; // empty: unnamed (the reader numbers it)
    bool m_Library = false;
    bool m_WithoutFlowGraph = false;
    uint64_t m_DataKey = 0; // the call graph record's data reference key
    std::vector<CTestBlock> m_Blocks;
    std::vector<std::pair<int, int>> m_Edges; // block indices

    uint64_t blockAddress(int index) const { return m_Address + 0x10 * index; }

    // Adds a block of plain instructions with these primes; returns *this.
    CTestFunction& block(std::vector<uint32_t> primes) {
        CTestBlock added;
        for (const uint32_t prime : primes) {
            added.m_Instructions.push_back({prime, 0, 0});
        }
        m_Blocks.push_back(std::move(added));
        return *this;
    }
    // Appends a call instruction (prime 97) to the last block.
    CTestFunction& call(uint64_t target) {
        m_Blocks.back().m_Instructions.push_back({97, target, 0});
        return *this;
    }
    CTestFunction& edge(int from, int to) {
        m_Edges.emplace_back(from, to);
        return *this;
    }
};

struct CTestProgram {
    // A deque, so that a function being described stays put while others are
    // added.
    std::deque<CTestFunction> m_Functions;

    CTestFunction& function(uint64_t address, std::string name = "") {
        m_Functions.push_back({});
        m_Functions.back().m_Address = address;
        m_Functions.back().m_Name = std::move(name);
        return m_Functions.back();
    }
};

// A program read back from its two files, its unnamed functions numbered
// from `firstUnnamed` (a secondary on from its primary, as in a diff).
class CFixtureProgram {
public:
    explicit CFixtureProgram(const CTestProgram& program, uint32_t firstUnnamed = 0) {
        CCallGraphFile callGraphFile;
        std::vector<CFlowGraphFileRecord> records;
        std::map<uint64_t, const CTestFunction*> byAddress;
        for (const CTestFunction& function : program.m_Functions) {
            byAddress[function.m_Address] = &function;
        }
        for (const auto& [address, function] : byAddress) {
            CCallGraphFileVertex vertex;
            vertex.m_Address = address;
            vertex.m_Flags =
                (function->m_Library ? 0x08 : 0) | (function->m_Name.empty() ? 0 : 0x10);
            vertex.m_Name = function->m_Name;
            vertex.m_Reserved = function->m_DataKey;
            callGraphFile.m_Vertices.push_back(vertex);
            if (function->m_WithoutFlowGraph) {
                continue;
            }
            CFlowGraphFileRecord record;
            record.m_EntryPoint = address;
            for (std::size_t index = 0; index < function->m_Blocks.size(); ++index) {
                const CTestBlock& block = function->m_Blocks[index];
                CFlowGraphFileBlock fileBlock;
                fileBlock.m_Address = function->blockAddress(static_cast<int>(index));
                uint64_t prime = 1;
                for (std::size_t i = 0; i < block.m_Instructions.size(); ++i) {
                    const CTestInstruction& instruction = block.m_Instructions[i];
                    CFlowGraphFileInstruction fileInstruction;
                    fileInstruction.m_Address = fileBlock.m_Address + i;
                    fileInstruction.m_Prime = instruction.m_Prime;
                    fileInstruction.m_Mnemonic = "m" + std::to_string(instruction.m_Prime);
                    fileInstruction.m_Bytes =
                        std::string(1, static_cast<char>(instruction.m_Prime));
                    fileInstruction.m_CallTarget = instruction.m_CallTarget;
                    fileInstruction.m_StringReference = instruction.m_StringReference;
                    fileBlock.m_Instructions.push_back(fileInstruction);
                    prime *= instruction.m_Prime;
                    if (instruction.m_CallTarget != 0) {
                        callGraphFile.m_Edges.push_back(
                            {address, fileInstruction.m_Address, instruction.m_CallTarget});
                    }
                }
                fileBlock.m_Prime = block.m_Prime != 0 ? block.m_Prime : prime;
                record.m_Blocks.push_back(fileBlock);
            }
            for (const auto& [from, to] : function->m_Edges) {
                record.m_Edges.push_back(
                    {function->blockAddress(from), function->blockAddress(to), 0});
            }
            records.push_back(record);
        }
        load(callGraphFile, records, firstUnnamed);
    }
    explicit CFixtureProgram(
        const std::pair<CCallGraphFile, std::vector<CFlowGraphFileRecord>>& files,
        uint32_t firstUnnamed = 0) {
        load(files.first, files.second, firstUnnamed);
    }
    CFixtureProgram(const CFixtureProgram&) = delete;
    CFixtureProgram& operator=(const CFixtureProgram&) = delete;

    CFlowGraph& function(uint64_t address) {
        for (CFlowGraph* function : m_Functions) {
            if (function->getEntryPointAddress() == address) {
                return *function;
            }
        }
        throw std::logic_error("no function at " + std::to_string(address));
    }

    CLoadedProgram m_Program;
    CCallGraph& m_CallGraph = m_Program.getCallGraph();
    CFlowGraphs& m_Functions = m_Program.getFlowGraphs();

private:
    void load(const CCallGraphFile& callGraphFile, const std::vector<CFlowGraphFileRecord>& records,
              uint32_t firstUnnamed) {
        std::istringstream callGraphStream(encodeCallGraph(callGraphFile));
        m_Program.setUnnamedNumbers(firstUnnamed, readCallGraph(callGraphStream, false, m_CallGraph,
                                                                "test call graph", firstUnnamed));
        std::istringstream flowGraphStream(encodeFlowGraphs(records));
        readFlowGraphs(flowGraphStream, false, "test flow graphs", m_CallGraph, m_Functions,
                       m_Mnemonics);
    }

    CMnemonicTable m_Mnemonics;
};

// A configuration document naming these steps, each with the confidence
// given (or none when the value is negative).
inline std::string configurationText(const std::vector<std::string>& functionSteps,
                                     const std::vector<std::string>& blockSteps,
                                     const std::map<std::string, double>& confidences = {}) {
    std::ostringstream text;
    const auto steps = [&](const std::vector<std::string>& names) {
        for (const std::string& name : names) {
            text << "<Step algorithm=\"" << name << "\"";
            if (const auto found = confidences.find(name); found != confidences.end()) {
                text << " confidence=\"" << found->second << "\"";
            }
            text << "/>";
        }
    };
    text << "<Corvane><FunctionMatching>";
    steps(functionSteps);
    text << "</FunctionMatching><BasicBlockMatching>";
    steps(blockSteps);
    text << "</BasicBlockMatching></Corvane>";
    return text.str();
}

// Registries and configuration of their own, from a document; the function
// steps from `functionRows`, a step table.
class CTestConfiguration {
public:
    explicit CTestConfiguration(
        const std::string& text,
        std::span<const CFunctionStepRow> functionRows = builtInFunctionSteps()) {
        if (!m_Document.load_string(text.c_str())) {
            throw std::logic_error("bad test configuration");
        }
        m_FunctionSteps = std::make_unique<CFunctionStepRegistry>(root(), functionRows);
        m_BlockSteps = std::make_unique<CBasicBlockStepRegistry>(root());
        m_Configuration =
            std::make_unique<CMatchingConfiguration>(*m_FunctionSteps, *m_BlockSteps, root());
    }
    CTestConfiguration(const std::vector<std::string>& functionSteps,
                       const std::vector<std::string>& blockSteps,
                       const std::map<std::string, double>& confidences = {})
        : CTestConfiguration(configurationText(functionSteps, blockSteps, confidences)) {}

    pugi::xml_node root() const { return m_Document.document_element(); }
    const CFunctionStepRegistry& functionSteps() const { return *m_FunctionSteps; }
    const CBasicBlockStepRegistry& blockSteps() const { return *m_BlockSteps; }
    const CMatchingConfiguration& configuration() const { return *m_Configuration; }

    CMatchingStep* functionStep(const std::string& name) const {
        return m_FunctionSteps->findStep(name);
    }
    CMatchingStepFlowGraph* blockStep(const std::string& name) const {
        return m_BlockSteps->findStep(name);
    }

private:
    pugi::xml_document m_Document;
    std::unique_ptr<CFunctionStepRegistry> m_FunctionSteps;
    std::unique_ptr<CBasicBlockStepRegistry> m_BlockSteps;
    std::unique_ptr<CMatchingConfiguration> m_Configuration;
};

// A diff of two loaded programs.
class CTestDiff {
public:
    // `Program`: a CTestProgram, or a call graph file and its flow graph
    // records as a pair.
    template <typename Program>
    CTestDiff(const Program& primary, const Program& secondary,
              const CTestConfiguration& configuration)
        : m_Primary(primary), m_Secondary(secondary, m_Primary.m_Program.getNextUnnamed()),
          m_Context(m_Primary.m_CallGraph, m_Secondary.m_CallGraph, m_Primary.m_Functions,
                    m_Secondary.m_Functions, m_Matches, configuration.configuration()) {}

    // (primary address, secondary address) → algorithm, over all matches.
    std::map<std::pair<uint64_t, uint64_t>, std::string> functionMatches() const {
        std::map<std::pair<uint64_t, uint64_t>, std::string> result;
        for (const CFunctionMatch& match : m_Matches) {
            result[{match.getPrimary()->getEntryPointAddress(),
                    match.getSecondary()->getEntryPointAddress()}] = match.getAlgorithmName();
        }
        return result;
    }

    CFixtureProgram m_Primary;
    CFixtureProgram m_Secondary;
    CFunctionMatches m_Matches;
    CMatchingContext m_Context;
};

using CMatchList = std::map<std::pair<uint64_t, uint64_t>, std::string>;

} // namespace matchingfixture
