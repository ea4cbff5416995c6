// Exporting one program (ELF or PE): discovering its functions, analysing each one and
// writing the call graph and flow graph files the differ reads.
#pragma once

#include <cstdint>
#include <string>

// The figures of exported flow graphs: of one function, or of all of a
// program's.
struct CFlowFigures {
    uint64_t m_Blocks = 0;
    uint64_t m_Instructions = 0;
    uint64_t m_Edges = 0;
    uint64_t m_IndirectJumps = 0;
    uint64_t m_JumpTables = 0; // indirect jumps resolved as jump tables

    CFlowFigures& operator+=(const CFlowFigures& other) {
        m_Blocks += other.m_Blocks;
        m_Instructions += other.m_Instructions;
        m_Edges += other.m_Edges;
        m_IndirectJumps += other.m_IndirectJumps;
        m_JumpTables += other.m_JumpTables;
        return *this;
    }
};

struct CExportSummary {
    std::string m_CallGraphPath;
    std::string m_FlowGraphsPath;
    uint64_t m_Functions = 0;
    uint64_t m_Imports = 0;
    uint64_t m_Calls = 0;
    CFlowFigures m_Flow;
};

// Exports the program at `inputPath` into `outputDirectory` as
// <file name>.callGraph and <file name>.flowGraphs, analysing its functions
// on `threads` threads (the files are the same for any number). Throws
// std::runtime_error "<inputPath>: <reason>" when the input cannot be read or
// is not a supported ELF or PE program, or when the files cannot be written; no
// output file of this input is left behind then.
CExportSummary exportProgram(const std::string& inputPath, const std::string& outputDirectory,
                             unsigned threads = 1);
