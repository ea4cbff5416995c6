// Fuzz target: decompressed .callGraph content into the call graph reader,
// then every model query on what was read. Reader errors are expected;
// anything else escaping (an internal error, a crash) is a finding.
#include "callgraph.h"
#include "callgraphreader.h"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::istringstream stream(std::string(reinterpret_cast<const char*>(data), size));
    CCallGraph graph;
    try {
        readCallGraph(stream, false, graph, "fuzz.callGraph");
    } catch (const std::logic_error&) {
        throw;
    } catch (const std::runtime_error&) {
        return 0;
    }
    for (CCallGraph::Vertex v = 0; v < graph.getVertexCount(); ++v) {
        const uint64_t address = graph.getAddress(v);
        if (graph.getVertex(address) != v) {
            __builtin_trap();
        }
        graph.getVertexMdIndex(address, EDirection::TOP_DOWN);
        graph.getVertexMdIndex(address, EDirection::BOTTOM_UP);
        graph.getRelaxedVertexMdIndex(address);
    }
    for (auto [edge, end] = graph.getEdges(); edge != end; ++edge) {
        graph.getProximityMdIndex(*edge);
    }
    return 0;
}
