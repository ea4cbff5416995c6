// What the two files of an export hold for the analysed functions: a
// function's flow graph record, and the call graph's header and vertices
// with the names, types and flags the differ reads.
#pragma once

#include "functionflow.h"
#include "functionindex.h"
#include "inputfilewriter.h"
#include "mnemonicprimes.h"
#include "programimage.h"

#include <cstdint>
#include <string>
#include <vector>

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

// The record of an analysed function, its instructions' primes from `primes`.
CFlowGraphFileRecord makeFlowGraphRecord(const CFunctionFlow& flow, CMnemonicPrimes& primes);

// The call graph's header (named `name`, with the MD5 of the file) and a
// vertex for each function, by address; `ordered` gets the functions in the
// same order. The calls are added as the functions are analysed.
CCallGraphFile startCallGraph(const CProgramImage& image, const CFunctionIndex& functions,
                              const std::string& name, std::vector<const CFunction*>& ordered);
