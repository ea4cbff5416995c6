// Function starts from code pointers: an address that the program holds as a
// pointer into code and that no known function's instructions reach starts
// a function (reached through the pointer: a callback, a table entry).
#pragma once

#include "functionindex.h"
#include "programimage.h"

#include <cstdint>
#include <vector>

// Analyses every function of `functions` that is not an import on `threads`
// threads and adds each of `pointers` that lies in code, is no start yet and
// is none of the instructions the analysis reached (those are jump table
// targets and other labels inside functions). Returns the number added. The
// result does not depend on the number of threads.
std::size_t addPointedStarts(const CProgramImage& image, CFunctionIndex& functions,
                             const std::vector<uint64_t>& pointers, unsigned threads);
