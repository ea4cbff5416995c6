// The code addresses a PE image holds in relocated places: the base
// relocation directory lists every place that holds an absolute address, so
// function pointers in tables and in instructions (`push offset f`) show up
// there even in a stripped program.
#pragma once

#include "peimage.h"

#include <cstdint>
#include <vector>

// The distinct values, ascending, of the places that the base relocation
// directory relocates (32-bit HIGHLOW and 64-bit DIR64 entries) that point
// into code. Empty without the directory. Throws std::runtime_error
// "<path>: <reason>" when a block of the directory lies outside the file or
// its size is not that of a header and whole entries.
std::vector<uint64_t> readRelocatedCodePointers(const CPeImage& image);
