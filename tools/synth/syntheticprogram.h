// Plausible made-up programs in the input file format, for examples, tests and
// benchmarks: a seeded generator and a mutator that derives a "next version".
//
// Both are deterministic: the same arguments give the same bytes on every
// platform (the random numbers come from std::mt19937_64, whose sequence the
// standard fixes, mapped to ranges without the library's distributions).
#pragma once

#include "inputfilewriter.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct CSyntheticInstruction {
    uint32_t m_Mnemonic = 0; // index into the generator's mnemonic table
    std::string m_Bytes;
    uint32_t m_Callee = 0; // id of the called function, or 0 for no call
    uint32_t m_StringReference = 0;
};

struct CSyntheticBlock {
    std::vector<CSyntheticInstruction> m_Instructions;
    std::vector<uint32_t> m_Successors; // block indices
};

struct CSyntheticFunction {
    uint32_t m_Id = 0;  // stable across mutations; calls refer to it
    std::string m_Name; // empty: no symbol
    bool m_Library = false;
    std::vector<CSyntheticBlock> m_Blocks; // none: no flow graph record (an import)
};

struct CSyntheticProgram {
    std::string m_ExeName;
    uint32_t m_NextId = 1;
    std::vector<CSyntheticFunction> m_Functions; // in address order
};

// A program of `functionCount` functions: blocks with fall-through and
// branch edges (loops included), calls between functions, string references,
// named and unnamed functions, and a few imports without a flow graph.
CSyntheticProgram generateProgram(uint32_t functionCount, uint64_t seed,
                                  const std::string& exeName = "synthetic");

// A changed copy of `program`: about `changePercent` percent of the
// functions get an instruction changed or added, about one in a hundred is
// dropped and as many are added, and the addresses of everything after a
// change move as a relinked program's would.
CSyntheticProgram mutateProgram(const CSyntheticProgram& program, uint64_t seed,
                                uint32_t changePercent = 10);

// A copy of `program` in which about `percent` percent of the functions
// with blocks get a twin right after them: the same blocks, instructions and
// calls under a new id. Both go without a name, and every other call to the
// original from a function outside the pair goes to the twin instead, so
// that only the callers (if any) and the addresses tell the two apart.
CSyntheticProgram cloneFunctions(const CSyntheticProgram& program, uint64_t seed, uint32_t percent);

// The two files' contents, with addresses assigned in function order.
CCallGraphFile renderCallGraph(const CSyntheticProgram& program);
std::vector<CFlowGraphFileRecord> renderFlowGraphs(const CSyntheticProgram& program);

// Writes base + ".callGraph" and base + ".flowGraphs" (the contents above).
void writeProgram(const CSyntheticProgram& program, const std::string& base);

// Writes what writeProgram(generateProgram(functionCount, seed, exeName))
// writes, or with `mutateSeed` what writeProgram(mutateProgram(that program,
// *mutateSeed, changePercent)) writes, byte for byte, without holding the
// program: its functions are made twice, one at a time (once to lay out the
// addresses, once to write them), so that memory grows only with the call
// graph, not with the instructions.
void writeGeneratedProgram(uint32_t functionCount, uint64_t seed, const std::string& exeName,
                           const std::optional<uint64_t>& mutateSeed, uint32_t changePercent,
                           const std::string& base);
