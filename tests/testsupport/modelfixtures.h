// Small helpers for tests of the program model: describe input files in a
// few lines, load them from memory or from files, and capture the log stream.
#pragma once

#include "callgraph.h"
#include "callgraphreader.h"
#include "flowgraphreader.h"
#include "inputfilewriter.h"
#include "instruction.h"

#include <initializer_list>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

// Redirects std::clog into a string for the lifetime of the object.
class CLogCapture {
public:
    CLogCapture() : m_Previous(std::clog.rdbuf(m_Buffer.rdbuf())) { std::clog.clear(); }
    ~CLogCapture() {
        std::clog.rdbuf(m_Previous);
        std::clog.clear(m_Previous == nullptr ? std::ios::badbit : std::ios::goodbit);
    }
    CLogCapture(const CLogCapture&) = delete;
    CLogCapture& operator=(const CLogCapture&) = delete;
    std::string text() const { return m_Buffer.str(); }

private:
    std::ostringstream m_Buffer;
    std::streambuf* m_Previous;
};

// A version 3 call graph: one function per address (symbol names "f<hex>"),
// one call per (source, target) pair, call site 0.
inline CCallGraphFile
makeCallGraphFile(std::initializer_list<uint64_t> addresses,
                  std::initializer_list<std::pair<uint64_t, uint64_t>> calls = {}) {
    CCallGraphFile file;
    file.m_ExeFilename = "test.exe";
    for (const uint64_t address : addresses) {
        std::ostringstream name;
        name << "f" << std::hex << address;
        file.m_Vertices.push_back({address, 0, 0x10, 0, name.str()});
    }
    for (const auto& [from, to] : calls) {
        file.m_Edges.push_back({from, 0, to});
    }
    return file;
}

// Reads call graph content from memory, without compression.
inline std::unique_ptr<CCallGraph> loadCallGraph(const CCallGraphFile& file) {
    auto callGraph = std::make_unique<CCallGraph>();
    std::istringstream stream(encodeCallGraph(file));
    readCallGraph(stream, false, *callGraph, "test.callGraph");
    return callGraph;
}

// One block: its address, then one instruction per prime (addresses
// consecutive from the block's, mnemonic "m<prime>").
struct CBlockSketch {
    uint64_t m_Address;
    std::vector<uint32_t> m_Primes;
};

inline CFlowGraphFileRecord
makeRecord(uint64_t entryPoint, std::initializer_list<CBlockSketch> blocks,
           std::initializer_list<std::pair<uint64_t, uint64_t>> edges = {}) {
    CFlowGraphFileRecord record;
    record.m_EntryPoint = entryPoint;
    for (const CBlockSketch& sketch : blocks) {
        CFlowGraphFileBlock block;
        block.m_Address = sketch.m_Address;
        uint64_t address = sketch.m_Address;
        for (const uint32_t prime : sketch.m_Primes) {
            CFlowGraphFileInstruction instruction;
            instruction.m_Address = address++;
            instruction.m_Prime = prime;
            instruction.m_Mnemonic = "m" + std::to_string(prime);
            block.m_Instructions.push_back(instruction);
        }
        record.m_Blocks.push_back(block);
    }
    for (const auto& [from, to] : edges) {
        record.m_Edges.push_back({from, to, 0});
    }
    return record;
}

// A loaded executable: call graph, flow graph set and mnemonic table.
struct CTestProgram {
    CTestProgram() = default;
    CTestProgram(const CTestProgram&) = delete;
    CTestProgram& operator=(const CTestProgram&) = delete;
    ~CTestProgram() { deleteFlowGraphs(m_FlowGraphs); }

    // The flow graph of the function at `address`, or null.
    CFlowGraph* flowGraph(uint64_t address) const {
        const auto v = m_CallGraph->getVertex(address);
        return v == CCallGraph::ms_InvalidVertex ? nullptr : m_CallGraph->getFlowGraph(v);
    }

    std::unique_ptr<CCallGraph> m_CallGraph;
    CFlowGraphs m_FlowGraphs;
    CMnemonicTable m_Mnemonics;
};

// Loads both files' content from memory, without compression. Reader errors
// leave the function.
inline std::unique_ptr<CTestProgram> loadProgram(const CCallGraphFile& callGraph,
                                                 const std::vector<CFlowGraphFileRecord>& records) {
    auto program = std::make_unique<CTestProgram>();
    program->m_CallGraph = loadCallGraph(callGraph);
    std::istringstream stream(encodeFlowGraphs(records));
    readFlowGraphs(stream, false, "test.flowGraphs", *program->m_CallGraph, program->m_FlowGraphs,
                   program->m_Mnemonics);
    return program;
}

// Loads a single function from one record, with a call graph holding just it.
inline std::unique_ptr<CTestProgram> loadFunction(const CFlowGraphFileRecord& record) {
    return loadProgram(makeCallGraphFile({record.m_EntryPoint}), {record});
}
