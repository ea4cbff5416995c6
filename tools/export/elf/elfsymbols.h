// The function symbols of an ELF program (.symtab and .dynsym) and its PLT
// stubs, named after the imports their relocations name.
#pragma once

#include "disassembler.h"
#include "elfimage.h"

#include <cstdint>
#include <string>
#include <vector>

struct CFunctionSymbol {
    uint64_t m_Address = 0;
    uint64_t m_Size = 0;
    std::string m_Name;
    uint8_t m_Binding = 0; // STB_LOCAL, STB_GLOBAL, STB_WEAK, …
};

// Every defined FUNC or GNU_IFUNC symbol of .symtab and .dynsym with a name
// and an address in an executable section, in table order (.symtab entries
// before .dynsym entries when both exist). Symbol tables whose entries cannot
// be read are skipped.
std::vector<CFunctionSymbol> readFunctionSymbols(const CElfImage& image);

struct CImportStub {
    uint64_t m_Address = 0;
    uint64_t m_Size = 0;
    std::string m_Name;    // the imported symbol's name as .dynsym has it
    std::string m_Library; // the library that provides it, or empty when unknown
};

// The stubs of the PLT sections (.plt, .plt.sec, .plt.got, …) that jump
// through a slot with a relocation naming a symbol, by ascending address.
// The library is the file named by the symbol's version requirement, else
// the only DT_NEEDED entry, else empty.
std::vector<CImportStub> findImportStubs(const CElfImage& image, CDisassembler& disassembler);

// True for sections that hold PLT stubs.
bool isPltSection(const CElfSection& section);
