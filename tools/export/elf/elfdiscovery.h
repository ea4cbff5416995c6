// The function starts of an ELF image known before disassembly, entered into
// a function index: the PLT stubs with the imports they call, the function
// symbols, the call frame information's functions and the entry point.
#pragma once

#include "elfimage.h"
#include "functionindex.h"

#include <cstdint>

// Fills `functions` and freezes their extents (call targets may still be
// added). Throws what the symbol and call frame readers throw.
void seedElfFunctions(const CElfImage& image, CFunctionIndex& functions);

// Whether a call target at `address` may start a function: anything but an
// address inside a PLT section, whose stubs are entered by seedElfFunctions.
bool mayStartElfFunction(const CElfImage& image, uint64_t address);
