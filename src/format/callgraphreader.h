// Reading a .callGraph file (versions 1 to 3) into a CCallGraph.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

class CCallGraph;

// Reads the .callGraph file at `path` (gzip-compressed when `decompress`) into
// `callGraph` and names the graph after the path (last path component without
// its last extension). Throws std::runtime_error "file not found: " + path when
// it cannot be opened, and every error of the stream reader below.
void readCallGraph(const std::string& path, CCallGraph& callGraph, bool decompress = true);

// Reads call graph content from `stream` into `callGraph` (clearing it first).
// `source` names the input in messages of this program's own wording. Throws
// std::runtime_error with the format's messages ("empty callGraph file. …",
// "unsupported file version: " + version, "invalid vertex type in
// callgraph!", "callgraph nodes not sorted by address!") and for truncated or
// damaged data, lengths outside the format and duplicate function addresses
// (messages naming `source` and the record). After an error the graph is left
// empty; the executable name and hash may be set.
void readCallGraph(std::istream& stream, bool decompress, CCallGraph& callGraph,
                   const std::string& source = "callGraph stream");

// How many unnamed functions have been numbered in this process so far: the
// name the next one gets. Shared by every call graph read.
uint32_t unnamedFunctionCounter();
