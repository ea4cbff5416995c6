// Reading a .callGraph file (versions 1 to 3) into a CCallGraph.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>

class CCallGraph;

// Told the number after the last unnamed function's as soon as the function
// records are read, before the calls are: what a caller waits for that starts
// the next read. A read that fails after it still fails as usual.
using CUnnamedNumbersSettled = std::function<void(uint32_t nextUnnamed)>;

// Reads the .callGraph file at `path` (gzip-compressed when `decompress`) into
// `callGraph` and names the graph after the path (last path component without
// its last extension). Unnamed functions are named with consecutive numbers
// from `firstUnnamed`; returns the number after the last one given (the
// caller passes it to the next read that must not reuse those names). Throws
// std::runtime_error "file not found: " + path when it cannot be opened, and
// every error of the stream reader below. With `decodeAhead` the data is
// decompressed on a thread of its own (see CInflatingBuffer).
uint32_t readCallGraph(const std::string& path, CCallGraph& callGraph, bool decompress = true,
                       uint32_t firstUnnamed = 0, const CUnnamedNumbersSettled& settled = {},
                       bool decodeAhead = false);

// Reads call graph content from `stream` into `callGraph` (clearing it first).
// `source` names the input in messages of this program's own wording. Throws
// std::runtime_error with the format's messages ("empty callGraph file. …",
// "unsupported file version: " + version, "invalid vertex type in
// callgraph!", "callgraph nodes not sorted by address!") and for truncated or
// damaged data, lengths outside the format and duplicate function addresses
// (messages naming `source` and the record). After an error the graph is left
// empty; the executable name and hash may be set. Unnamed functions are
// numbered and the result returned as in the file variant.
uint32_t readCallGraph(std::istream& stream, bool decompress, CCallGraph& callGraph,
                       const std::string& source = "callGraph stream", uint32_t firstUnnamed = 0,
                       const CUnnamedNumbersSettled& settled = {}, bool decodeAhead = false);
