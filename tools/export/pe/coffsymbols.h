// The function symbols of a PE image's COFF symbol table, which MinGW-w64
// builds keep unless they are stripped.
#pragma once

#include "peimage.h"

#include <cstdint>
#include <string>
#include <vector>

struct CCoffFunctionSymbol {
    uint64_t m_Address = 0;
    std::string m_Name;
    bool m_External = false; // storage class external (else static)
};

// The symbols of function type with external or static storage in a code
// section, in table order; empty when the image has no symbol table.
// Throws std::runtime_error "<path>: <reason>" when the symbol table or its
// string table lies outside the file, or a name lies outside the string
// table.
std::vector<CCoffFunctionSymbol> readCoffFunctionSymbols(const CPeImage& image);
