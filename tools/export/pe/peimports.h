// The functions a PE program imports from DLLs, from its import directory and
// its delay-load import directory, each at the address of its import address
// table slot, through which the program calls it.
#pragma once

#include "peimage.h"

#include <cstdint>
#include <string>
#include <vector>

struct CPeImport {
    uint64_t m_Slot = 0;   // the address of its import address table entry
    std::string m_Library; // the DLL's name as the directory has it
    std::string m_Name;    // "library!name", or "library!ordinal#N"
};

// Every import of both directories, in directory order. Throws
// std::runtime_error "<path>: <reason>" when a directory, a descriptor, a
// lookup table, a name or an address table lies outside the file or is
// damaged (a descriptor list without its terminating entry included).
std::vector<CPeImport> readPeImports(const CPeImage& image);
