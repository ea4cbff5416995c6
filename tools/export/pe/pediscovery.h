// The function starts of a PE image known before disassembly, entered into a
// function index: imports at their slots, the thunks that jump through them,
// exports, COFF symbols, the exception directory's functions, TLS callbacks
// and the entry point.
#pragma once

#include "functionindex.h"
#include "peimage.h"

// Fills `functions` and freezes their extents (call targets may still be
// added). Throws what the directory and symbol readers throw.
void seedPeFunctions(const CPeImage& image, CFunctionIndex& functions);
