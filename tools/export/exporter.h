// Exporting one program (ELF or PE): discovering its functions, analysing each one and
// writing the call graph and flow graph files the differ reads.
#pragma once

#include <cstdint>
#include <string>

struct CExportSummary {
    std::string m_CallGraphPath;
    std::string m_FlowGraphsPath;
    uint64_t m_Functions = 0;
    uint64_t m_Imports = 0;
    uint64_t m_Blocks = 0;
    uint64_t m_Instructions = 0;
    uint64_t m_Edges = 0;
    uint64_t m_Calls = 0;
    uint64_t m_IndirectJumps = 0;
    uint64_t m_JumpTables = 0; // indirect jumps resolved as jump tables
};

// Vertex types written into the call graph file.
constexpr uint32_t FUNCTION_TYPE_STANDARD = 0; // a function of the program
constexpr uint32_t FUNCTION_TYPE_IMPORTED = 2; // a PLT stub or a PE import's slot

// Call graph vertex flags.
constexpr uint64_t FUNCTION_FLAG_LIBRARY = 0x08;
constexpr uint64_t FUNCTION_FLAG_SYMBOL = 0x10;

// The name written for a function: "sym." + the symbol name for the
// program's own functions, the providing library's file name with its dots
// replaced by '_' (or "import" when unknown) + "." + the symbol name for PLT
// stubs, "sub_" + the hexadecimal address for functions without a symbol.
// Cut to the 1023 bytes the format allows.
std::string exportedName(const std::string& symbol, bool import, const std::string& library,
                         uint64_t address);

// Exports the program at `inputPath` into `outputDirectory` as
// <file name>.callGraph and <file name>.flowGraphs, analysing its functions
// on `threads` threads (the files are the same for any number). Throws
// std::runtime_error "<inputPath>: <reason>" when the input cannot be read or
// is not a supported ELF or PE program, or when the files cannot be written; no
// output file of this input is left behind then.
CExportSummary exportProgram(const std::string& inputPath, const std::string& outputDirectory,
                             unsigned threads = 1);
