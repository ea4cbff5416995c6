// The control flow graph of one function: basic blocks in ascending address
// order, control-flow edges, the function's instructions and call targets,
// and the summary values the matching steps compare.
#pragma once

#include "blockgraph.h"
#include "graphutility.h"
#include "instruction.h"
#include "smallconstants.h"

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

class CCallGraph;
class CFunctionMatch;
class CBasicBlockMatch;

// One call of the function: target, top-down level of the calling block and
// the call's position among that block's calls.
struct CallSequenceEntry {
    uint64_t m_Target = 0;
    uint16_t m_Level = 0;
    uint16_t m_Position = 0;
};

class CFlowGraph {
public:
    using Graph = CBlockGraph;
    using Vertex = CBlockGraph::vertex_descriptor;
    using Edge = CBlockEdge;
    using OutEdgeIterator = CBlockGraph::OutEdgeIterator;
    using InEdgeIterator = CBlockGraph::InEdgeIterator;
    using EdgeIterator = CBlockGraph::EdgeIterator;

    // Block flag: target of a back edge. Bits 0–30 belong to basic block
    // matching.
    static constexpr uint32_t FLAG_LOOP_ENTRY = 0x80000000u;
    // Edge flag: back edge.
    static constexpr uint8_t EDGE_LOOP = 0x10;

    // What a reader gathers for one function: the blocks and edges, the
    // instructions and call targets block after block, and the sums over
    // the blocks.
    struct Record {
        uint64_t m_EntryPointAddress = 0;
        Graph m_Graph;
        std::vector<CInstruction> m_Instructions;
        // The high halves of the instructions' addresses, one per instruction.
        std::vector<uint32_t> m_AddressHighs;
        std::vector<uint64_t> m_CallTargets;
        // Hashes of the unusual immediate operands (see getConstants).
        std::vector<uint32_t> m_Constants;
        CSmallConstants m_SmallConstants;
        uint64_t m_Prime = 0;
        uint32_t m_ByteHash = 0;
        uint32_t m_StringReferences = 1;
    };

    // The flow graph of a record: computes levels, MD indices and the call
    // sequence. Loops are not computed (computeLoops).
    CFlowGraph(CCallGraph* callGraph, Record&& record);
    // A function without blocks: byte hash 1, string references 1, prime 0,
    // MD indices 0.0.
    CFlowGraph(CCallGraph* callGraph, uint64_t entryPointAddress);
    CFlowGraph(const CFlowGraph&) = delete;
    CFlowGraph& operator=(const CFlowGraph&) = delete;

    uint64_t getEntryPointAddress() const { return m_EntryPointAddress; }
    CCallGraph* getCallGraph() const { return m_CallGraph; }
    // The vertex of the function in its call graph, set when the call graph
    // attaches it; ms_NoCallGraphVertex before (CCallGraph::getVertex looks
    // it up by address then).
    static constexpr uint32_t ms_NoCallGraphVertex = 0x7FFFFFFF;
    uint32_t getCallGraphVertex() const { return m_CallGraphVertex; }
    // Makes the function vertex `vertex` of `callGraph` (CCallGraph::attachFlowGraph):
    // takes the vertex's library flag and resolves the call targets to that
    // call graph's vertices.
    void attach(CCallGraph& callGraph, uint32_t vertex);
    CFunctionMatch* getFunctionMatch() const { return m_FunctionMatch; }
    void setFunctionMatch(CFunctionMatch* match) { m_FunctionMatch = match; }
    // Library flag and name of the call graph vertex at the entry point. The
    // flow graph must be attached to its call graph (else CInternalError).
    bool isLibrary() const;
    const std::string& getName() const;

    double getMdIndex() const { return m_MdIndex; }
    double getMdIndexInverted() const { return m_MdIndexInverted; }
    uint64_t getPrime() const { return m_Prime; }
    uint32_t getByteHash() const { return m_ByteHash; }
    uint32_t getStringReferences() const { return m_StringReferences; }
    uint16_t getLoopCount() const { return m_LoopCount; }
    uint32_t getStepFlags() const { return m_StepFlags; }
    void setStepFlags(uint32_t flags) { m_StepFlags = flags; }

    uint32_t getBasicBlockCount() const { return num_vertices(m_Graph); }
    uint32_t getEdgeCount() const { return num_edges(m_Graph); }
    Vertex getSource(const Edge& edge) const { return source(edge, m_Graph); }
    Vertex getTarget(const Edge& edge) const { return target(edge, m_Graph); }
    std::pair<OutEdgeIterator, OutEdgeIterator> getOutEdges(Vertex vertex) const {
        return out_edges(vertex, m_Graph);
    }
    std::pair<InEdgeIterator, InEdgeIterator> getInEdges(Vertex vertex) const {
        return in_edges(vertex, m_Graph);
    }
    std::pair<EdgeIterator, EdgeIterator> getEdges() const { return edges(m_Graph); }
    uint32_t getOutDegree(Vertex vertex) const { return out_degree(vertex, m_Graph); }
    uint32_t getInDegree(Vertex vertex) const { return in_degree(vertex, m_Graph); }
    uint32_t getEdgeIndex(const Edge& edge) const { return edge.idx; }

    // The block at `address`, by binary search over the block addresses.
    // Throws CInternalError("getAddress( first ) == address") when no block
    // has that address: callers pass only addresses of this flow graph.
    Vertex getVertex(uint64_t address) const;
    // The same, searching as findVertex(address, hint) does.
    Vertex getVertex(uint64_t address, Vertex hint) const;
    // The block at `address`, or `getBasicBlockCount()` when there is none.
    Vertex findVertex(uint64_t address) const;
    // The same, searching forward from block `hint` when it lies before
    // `address`: addresses looked up in ascending order, each with the last
    // result as hint, cost the distance between them rather than a whole
    // search.
    Vertex findVertex(uint64_t address, Vertex hint) const;
    uint64_t getAddress(Vertex vertex) const { return m_Graph[vertex].m_Address; }
    uint64_t getTargetAddress(const Edge& edge) const { return getAddress(getTarget(edge)); }
    // True when the edge ends in `vertex`.
    bool isEdgeTarget(Vertex vertex, const Edge& edge) const { return getTarget(edge) == vertex; }

    std::span<const CInstruction> getInstructions(Vertex vertex) const;
    uint32_t getInstructionCount(Vertex vertex) const {
        return static_cast<uint32_t>(getInstructions(vertex).size());
    }
    std::span<const uint64_t> getCallTargets(Vertex vertex) const;
    // The call graph vertices of getCallTargets(vertex), in the same order:
    // ms_NoCallGraphVertex for a target that is no function of the call
    // graph. Resolved when the call graph attaches the function (else
    // CInternalError); CCallGraph::getCalleeVertex falls back to the address.
    std::span<const uint32_t> getCallTargetVertices(Vertex vertex) const;
    // The address of `instruction`, which must be one of this flow graph's.
    uint64_t getInstructionAddress(const CInstruction& instruction) const;
    uint32_t getCallTargetCount(Vertex vertex) const {
        return static_cast<uint32_t>(getCallTargets(vertex).size());
    }
    // All instructions, block after block; all non-zero call targets in
    // instruction order; the call sequence sorted by target address.
    std::span<const CInstruction> getInstructions() const {
        return {instructions(), m_InstructionCount};
    }
    std::span<const uint64_t> getCallTargets() const { return {callTargets(), m_CallTargetCount}; }
    std::span<const CallSequenceEntry> getCallSequence() const {
        return {callSequence(), m_CallTargetCount};
    }
    // Sorted, distinct hashes of the immediate operands of at least 0x100 of
    // the instructions other than branches and calls (at most a few dozen):
    // magic numbers, table sizes and masks survive a change of compiler.
    std::span<const uint32_t> getConstants() const { return {constants(), m_ConstantCount}; }
    // The immediate operands from 2 to 255 of the same instructions.
    const CSmallConstants& getSmallConstants() const { return m_SmallConstants; }

    const BasicBlock& getBasicBlock(Vertex vertex) const { return m_Graph[vertex]; }
    uint64_t getPrime(Vertex vertex) const { return m_Graph[vertex].m_Prime; }
    uint32_t getByteHash(Vertex vertex) const { return m_Graph[vertex].m_ByteHash; }
    uint16_t getLevel(Vertex vertex, EDirection direction) const;

    // Block operations by address; the address must be a block's (else
    // CInternalError, see getVertex).
    uint32_t getStringReferences(uint64_t address) const;
    uint32_t getFlags(uint64_t address) const;
    void setFlags(uint64_t address, uint32_t flags);
    bool isLoopEntry(uint64_t address) const { return (getFlags(address) & FLAG_LOOP_ENTRY) != 0; }
    CBasicBlockMatch* getBasicBlockMatch(uint64_t address) const;
    void setBasicBlockMatch(uint64_t address, CBasicBlockMatch* match);
    // Clears every block's basic block match, then the function match.
    void resetMatches();

    // Edges keep no record of their own: their flags are listed apart and
    // their MD indices computed from the degrees and levels of their ends
    // when asked for, which gives the same value every time.
    uint8_t getEdgeFlags(const Edge& edge) const;
    double getEdgeMdIndex(const Edge& edge, EDirection direction) const;

    // Vertex MD index of the block at `address` from its edges' values; not
    // cached.
    double getVertexMdIndex(uint64_t address, EDirection direction) const;
    // Top-down vertex MD index of that block with the relaxed weights.
    double getRelaxedVertexMdIndex(uint64_t address) const;

    // (level, position) of the call to `target` with the smallest block
    // level, the last such call in sequence order on ties; (0xFFFF, 0xFFFF)
    // when the function does not call `target`.
    std::pair<uint16_t, uint16_t> getCallPosition(uint64_t target) const;

    // True when the MD index is 0.0, or when there is at most one block and
    // the block at the entry point holds at most one instruction. When no
    // block starts at the entry point (malformed input), that block counts as
    // holding none.
    bool isTrivial() const;

    // Marks back edges (EDGE_LOOP) and their targets (FLAG_LOOP_ENTRY) from
    // the dominator tree rooted at block 0 and counts the back edges.
    void computeLoops();

    const Graph& getGraph() const { return m_Graph; }

private:
    // The first block in [low, high) at or past `address`, if it is at
    // `address`; else getBasicBlockCount(). Blocks before `low` must lie
    // before `address`, the block at `high` (if any) at or past it.
    Vertex findVertexBetween(uint64_t address, Vertex low, Vertex high) const;

    // The sections of m_Arrays, in this order: call targets, the call
    // sequence (one entry per call target), instructions, constants, the call
    // targets' vertices and, for a function whose instructions do not share
    // the high half of their addresses, those high halves.
    uint64_t* callTargets() const { return reinterpret_cast<uint64_t*>(m_Arrays.get()); }
    CallSequenceEntry* callSequence() const {
        return reinterpret_cast<CallSequenceEntry*>(callTargets() + m_CallTargetCount);
    }
    CInstruction* instructions() const {
        return reinterpret_cast<CInstruction*>(callSequence() + m_CallTargetCount);
    }
    uint32_t* constants() const {
        return reinterpret_cast<uint32_t*>(instructions() + m_InstructionCount);
    }
    uint32_t* callTargetVertices() const { return constants() + m_ConstantCount; }
    uint32_t* addressHighs() const { return callTargetVertices() + m_CallTargetCount; }

    Graph m_Graph;
    CCallGraph* m_CallGraph = nullptr;
    double m_MdIndex = 0.0;
    double m_MdIndexInverted = 0.0;
    uint64_t m_EntryPointAddress = 0;
    CFunctionMatch* m_FunctionMatch = nullptr;
    uint64_t m_Prime = 0;
    uint32_t m_ByteHash = 1;
    uint32_t m_StringReferences = 1;
    uint32_t m_StepFlags = 0;
    uint32_t m_CallGraphVertex = ms_NoCallGraphVertex;
    // The function's arrays in one allocation, without spare room: a large
    // program holds millions of small functions.
    std::unique_ptr<std::byte[]> m_Arrays;
    uint32_t m_InstructionCount = 0;
    uint32_t m_CallTargetCount = 0;
    uint32_t m_ConstantCount = 0;
    uint32_t m_LoopEdgeCount = 0;
    // Indices of the back edges, ascending: few edges are, so a list is
    // smaller than a flag on every edge.
    std::unique_ptr<uint32_t[]> m_LoopEdges;
    CSmallConstants m_SmallConstants;
    uint16_t m_LoopCount = 0;
    // Whether m_Arrays lists the high halves of the instruction addresses;
    // otherwise every instruction's is m_AddressHigh.
    bool m_WideAddresses = false;
    // The library flag of the call graph vertex, taken when attached: asked
    // for every candidate of every step, and the vertex lies elsewhere.
    bool m_Library = false;
    uint32_t m_AddressHigh = 0;
};

// The sdbm hash: h = h × 65599 + byte over 32 bits, bytes taken unsigned.
uint32_t sdbmHash(const void* data, std::size_t size, uint32_t hash = 0);
inline uint32_t sdbmHash(std::string_view text) {
    return sdbmHash(text.data(), text.size());
}
