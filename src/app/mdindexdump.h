// The MD index dumps: the call graph MD index of an executable and the flow
// graph MD index of every function, for one loaded executable or for every
// .callGraph file of a directory.
#pragma once

#include "flowgraphs.h"

#include <cstddef>
#include <iosfwd>
#include <string>

class CCallGraph;

// Writes "\n", the call graph's file name, "\n", its MD index (with the
// stream's current formatting), then for every flow graph in set order "\n",
// its library flag (0 or 1), "\t" and its MD index in fixed notation with 12
// decimals, then "\n". Fixed notation and precision 12 stay set on `stream`.
void dumpMdIndices(std::ostream& stream, const CCallGraph& callGraph,
                   const CFlowGraphs& flowGraphs);

// For every entry of `directory` (not recursive, in listing order) whose
// extension is exactly ".callGraph": reads it and its .flowGraphs file with a
// fresh mnemonic table, writes dumpMdIndices for it and releases it. Returns
// the number of flow graphs files whose reading stopped at damaged data.
// Throws the first reader or file-system error (std::runtime_error).
std::size_t dumpDirectoryMdIndices(std::ostream& stream, const std::string& directory);
