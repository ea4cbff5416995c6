// Fuzz target: bytes as a gzip-compressed .callGraph file, read through the
// decompressor (ISA-L, with zlib where ISA-L finds damage) into the call
// graph reader, once as it comes and once decoded ahead on a thread of its
// own. Both readings must agree: the same functions and calls, or both
// refused. Errors about the input are expected; anything else escaping (an
// internal error, a crash, a disagreement) is a finding.
#include "callgraph.h"
#include "callgraphreader.h"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

// What one reading gives: the call graph's size, or the message of its
// refusal.
std::string readingOf(const std::string& bytes, bool decodeAhead) {
    std::istringstream stream(bytes);
    CCallGraph graph;
    try {
        readCallGraph(stream, true, graph, "fuzz.callGraph", 0, {}, decodeAhead);
    } catch (const std::logic_error&) {
        throw;
    } catch (const std::runtime_error& refusal) {
        return std::string("refused: ") + refusal.what();
    }
    return std::to_string(graph.getVertexCount()) + " functions, " +
           std::to_string(graph.getEdgeCount()) + " calls";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    if (readingOf(bytes, false) != readingOf(bytes, true)) {
        __builtin_trap();
    }
    return 0;
}
