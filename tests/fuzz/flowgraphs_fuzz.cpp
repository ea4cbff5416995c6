// Fuzz target: decompressed .flowGraphs content into the flow graph driver
// (with a fixed call graph), then the model queries the matching engine and
// the dump make. Reader errors are expected; anything else is a finding.
#include "callgraph.h"
#include "callgraphreader.h"
#include "flowgraphreader.h"
#include "inputfilewriter.h"
#include "instructionalignment.h"
#include "mdindexdump.h"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

// Functions at 0, 0x10, 0x1000 and 0x401000, calling each other.
std::string callGraphContent() {
    // The vertices go in by ascending address, and the edges name them by address: source
    // function, call site, target. 0x10 and 0x1000 call each other and 0x401000 calls itself, so
    // the graph holds cycles.
    CCallGraphFile file;
    for (const uint64_t address : {0x0ull, 0x10ull, 0x1000ull, 0x401000ull}) {
        file.m_Vertices.push_back({address, 0, 0x10, 0, "m.f"});
    }
    file.m_Edges = {{0x0, 0, 0x10}, {0x10, 0, 0x1000}, {0x1000, 0, 0x10}, {0x401000, 0, 0x401000}};
    return encodeCallGraph(file);
}

// Walks one flow graph through its queries, ignoring the results. Queries take either a vertex
// index or that vertex's address, so both kinds of lookup run on the damaged input. A graph
// without basic blocks skips the loop.
void exercise(CFlowGraph& fg) {
    fg.isTrivial();
    fg.getCallPosition(0x1000);
    for (const uint64_t target : fg.getCallTargets()) {
        fg.getCallPosition(target);
    }
    const CFlowGraph::Vertex count = fg.getBasicBlockCount();
    for (CFlowGraph::Vertex v = 0; v < count; ++v) {
        const uint64_t address = fg.getAddress(v);
        fg.getVertexMdIndex(address, EDirection::TOP_DOWN);
        fg.getRelaxedVertexMdIndex(address);
        fg.getStringReferences(address);
        fg.isLoopEntry(address);
        fg.getCallTargets(v);
        // Written as v + 1 < count so that the last block, which has no successor to align with,
        // is left out.
        if (v + 1 < count) {
            alignInstructions(fg.getInstructions(v), fg.getInstructions(v + 1));
        }
    }
    fg.resetMatches();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    // Encoded once and kept for later inputs; the graph itself is read anew each time because flow
    // graphs are loaded against it.
    static const std::string callGraphBytes = callGraphContent();
    std::istringstream callGraphStream(callGraphBytes);
    CCallGraph graph;
    readCallGraph(callGraphStream, false, graph, "fuzz.callGraph");

    std::istringstream stream(std::string(reinterpret_cast<const char*>(data), size));
    CFlowGraphs flowGraphs;
    CMnemonicTable mnemonics;
    // Frees the flow graphs on each way out, including the early return after a refused input. It
    // is declared after flowGraphs, so its destructor runs while that container still exists.
    struct CRelease {
        CFlowGraphs& m_FlowGraphs;
        ~CRelease() { deleteFlowGraphs(m_FlowGraphs); }
    } release{flowGraphs};
    try {
        readFlowGraphs(stream, false, "fuzz.flowGraphs", graph, flowGraphs, mnemonics);
    } catch (const std::logic_error&) {
        throw;
    } catch (const std::runtime_error&) {
        return 0;
    }
    // A successful read must leave one flow graph for each of the four functions, with or without
    // a record in the input.
    if (flowGraphs.size() != graph.getVertexCount()) {
        __builtin_trap();
    }
    for (CFlowGraph* fg : flowGraphs) {
        exercise(*fg);
    }
    std::ostringstream dump;
    dumpMdIndices(dump, graph, flowGraphs);
    return 0;
}
