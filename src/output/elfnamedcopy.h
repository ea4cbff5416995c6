// A copy of an ELF program with function names added to its symbol table
// (.symtab/.strtab), which nm, gdb, objdump, perf and addr2line read; the
// loaded image is left exactly as it is, so the copy runs as the original.
#pragma once

#include "namedfunction.h"

#include <string>
#include <string_view>
#include <vector>

// Whether `image` starts with the ELF magic.
bool isElfImage(std::string_view image);

// The bytes of `image` with one global STT_FUNC symbol per function (value
// the address, size as given, section the one holding the address, or
// SHN_ABS when none does), sorted by address. Every byte of `image` stays
// where it is; new contents and a new section header table are appended
// after it, and the ELF header is pointed at them. A program that has a
// symbol table keeps every symbol of it, the new ones coming after (no index
// moves); one without gets .symtab and .strtab. 32- and 64-bit, either byte
// order. Throws std::runtime_error naming `what` and the reason for an
// image that is not ELF or whose header or section headers lie outside it.
std::string addFunctionSymbols(std::string_view image, const std::vector<CNamedFunction>& functions,
                               const std::string& what);
