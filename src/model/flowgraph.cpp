// The flow graph model: block lookups, call positions, triviality and loops.
#include "flowgraph.h"

#include "callgraph.h"
#include "dominators.h"
#include "internalerror.h"

#include <algorithm>

// Builds a function's flow graph from a reader's record and answers queries on it. The record
// constructor computes levels, then the MD index sums that read them, then the call sequence.
// Address lookups end in one binary search, which relies on blocks in ascending address order.
// Loops come from a separate pass, computeLoops, before which no edge carries a loop flag. Name
// and library flag are looked up in the call graph by entry point address.
uint32_t sdbmHash(const void* data, std::size_t size, uint32_t hash) {
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) {
        // Unsigned arithmetic wraps modulo 2^32. From 0, "ab" gives 97, then 97 × 65599 + 98 =
        // 6363201; passing the result for "a" as `hash` for "b" gives the same value.
        hash = hash * 65599u + bytes[i];
    }
    return hash;
}

CFlowGraph::CFlowGraph(CCallGraph* callGraph, uint64_t entryPointAddress)
    : m_CallGraph(callGraph), m_EntryPointAddress(entryPointAddress) {}

CFlowGraph::CFlowGraph(CCallGraph* callGraph, Record&& record)
    : m_Graph(std::move(record.m_Graph)), m_CallGraph(callGraph),
      m_EntryPointAddress(record.m_EntryPointAddress), m_Prime(record.m_Prime),
      m_ByteHash(record.m_ByteHash), m_StringReferences(record.m_StringReferences),
      m_SmallConstants(record.m_SmallConstants) {
    std::vector<uint32_t>& constants = record.m_Constants;
    std::sort(constants.begin(), constants.end());
    constants.erase(std::unique(constants.begin(), constants.end()), constants.end());
    requireCondition(record.m_Instructions.size() < 0xFFFFFFFFu &&
                         record.m_CallTargets.size() < 0xFFFFFFFFu,
                     "instruction and call target counts fit 32 bits");
    const std::vector<uint32_t>& highs = record.m_AddressHighs;
    requireCondition(highs.size() == record.m_Instructions.size(),
                     "one address high half per instruction");
    m_AddressHigh = highs.empty() ? 0 : highs.front();
    m_WideAddresses = std::any_of(highs.begin(), highs.end(),
                                  [&](uint32_t high) { return high != m_AddressHigh; });
    m_InstructionCount = static_cast<uint32_t>(record.m_Instructions.size());
    m_CallTargetCount = static_cast<uint32_t>(record.m_CallTargets.size());
    m_ConstantCount = static_cast<uint32_t>(constants.size());
    m_Arrays = std::make_unique_for_overwrite<std::byte[]>(
        (sizeof(uint64_t) + sizeof(CallSequenceEntry)) * m_CallTargetCount +
        sizeof(CInstruction) * m_InstructionCount +
        sizeof(uint32_t) * (m_ConstantCount + m_CallTargetCount) +
        (m_WideAddresses ? sizeof(uint32_t) * m_InstructionCount : 0));
    std::uninitialized_copy(record.m_CallTargets.begin(), record.m_CallTargets.end(),
                            callTargets());
    std::uninitialized_copy(record.m_Instructions.begin(), record.m_Instructions.end(),
                            instructions());
    std::uninitialized_copy(constants.begin(), constants.end(), this->constants());
    std::uninitialized_fill_n(callTargetVertices(), m_CallTargetCount, ms_NoCallGraphVertex);
    if (m_WideAddresses) {
        std::uninitialized_copy(highs.begin(), highs.end(), addressHighs());
    }

    computeLevels(m_Graph, EDirection::TOP_DOWN);
    computeLevels(m_Graph, EDirection::BOTTOM_UP);
    m_MdIndex = sumEdgeMdIndices(m_Graph, EDirection::TOP_DOWN);
    m_MdIndexInverted = sumEdgeMdIndices(m_Graph, EDirection::BOTTOM_UP);

    CallSequenceEntry* sequence = callSequence();
    std::size_t calls = 0;
    for (Vertex v = 0; v < num_vertices(m_Graph); ++v) {
        uint16_t position = 0;
        for (const uint64_t target : getCallTargets(v)) {
            ::new (sequence + calls++)
                CallSequenceEntry{target, m_Graph[v].m_LevelTopDown, position++};
        }
    }
    requireCondition(calls == m_CallTargetCount, "every call target is in a block");
    std::stable_sort(sequence, sequence + calls,
                     [](const CallSequenceEntry& left, const CallSequenceEntry& right) {
                         return left.m_Target < right.m_Target;
                     });
}

bool CFlowGraph::isLibrary() const {
    requireCondition(m_CallGraph != nullptr, "m_CallGraph");
    requireCondition(m_CallGraphVertex != ms_NoCallGraphVertex,
                     "getVertex( m_EntryPointAddress ) != ms_InvalidVertex");
    return m_Library;
}

const std::string& CFlowGraph::getName() const {
    requireCondition(m_CallGraph != nullptr, "m_CallGraph");
    const CCallGraph::Vertex v = m_CallGraph->getVertex(*this);
    requireCondition(v != CCallGraph::ms_InvalidVertex,
                     "getVertex( m_EntryPointAddress ) != ms_InvalidVertex");
    return m_CallGraph->getName(v);
}

// Narrows to the first block not before `address`, then checks for an exact hit. With blocks at
// 10, 20 and 30, a search for 25 ends at block 2, whose address 30 differs, so the result is the
// count, 3. `low` may also end at the count, hence the bounds test before the read.
CFlowGraph::Vertex CFlowGraph::findVertexBetween(uint64_t address, Vertex low, Vertex high) const {
    while (low < high) {
        const Vertex mid = low + (high - low) / 2;
        if (m_Graph[mid].m_Address < address) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    const Vertex count = num_vertices(m_Graph);
    return low < count && m_Graph[low].m_Address == address ? low : count;
}

CFlowGraph::Vertex CFlowGraph::findVertex(uint64_t address) const {
    return findVertexBetween(address, 0, num_vertices(m_Graph));
}

CFlowGraph::Vertex CFlowGraph::findVertex(uint64_t address, Vertex hint) const {
    const Vertex count = num_vertices(m_Graph);
    // A hint at or past `address` gives no lower bound, so the whole range is searched.
    // getVertex(address) passes the block count as hint to take this path on purpose.
    if (hint >= count || m_Graph[hint].m_Address >= address) {
        return findVertex(address);
    }
    // Every block up to `hint` lies before `address`: gallop forward to a
    // block at or past it, then search the last stride.
    Vertex low = hint + 1;
    // From hint 0 the probes hit blocks 1, 3 and 7 as the stride doubles. `low` moves only past
    // blocks known to lie before `address`, and std::min keeps the probe inside the graph.
    Vertex stride = 1;
    while (low < count && m_Graph[low + std::min(stride, count - low) - 1].m_Address < address) {
        low += std::min(stride, count - low);
        stride *= 2;
    }
    // The stride's last block is at or past `address`, or `low` has reached the count and the
    // empty range yields "not found".
    return findVertexBetween(address, low, low + std::min(stride, count - low));
}

CFlowGraph::Vertex CFlowGraph::getVertex(uint64_t address) const {
    return getVertex(address, num_vertices(m_Graph));
}

CFlowGraph::Vertex CFlowGraph::getVertex(uint64_t address, Vertex hint) const {
    const Vertex v = findVertex(address, hint);
    requireCondition(v < num_vertices(m_Graph), "getAddress( first ) == address");
    return v;
}

std::span<const CInstruction> CFlowGraph::getInstructions(Vertex vertex) const {
    const uint32_t begin = m_Graph[vertex].m_FirstInstruction;
    const uint32_t end = vertex + 1 < num_vertices(m_Graph) ? m_Graph[vertex + 1].m_FirstInstruction
                                                            : m_InstructionCount;
    return getInstructions().subspan(begin, end - begin);
}

void CFlowGraph::attach(CCallGraph& callGraph, uint32_t vertex) {
    m_CallGraph = &callGraph;
    m_CallGraphVertex = vertex;
    m_Library = callGraph.isLibrary(vertex);
    const uint64_t* const targets = callTargets();
    uint32_t* const vertices = callTargetVertices();
    for (uint32_t k = 0; k < m_CallTargetCount; ++k) {
        vertices[k] = callGraph.getVertex(targets[k]);
    }
}

std::span<const uint32_t> CFlowGraph::getCallTargetVertices(Vertex vertex) const {
    requireCondition(m_CallGraphVertex != ms_NoCallGraphVertex, "attached to a call graph");
    const uint32_t begin = m_Graph[vertex].m_FirstCallTarget;
    const uint32_t end = vertex + 1 < num_vertices(m_Graph) ? m_Graph[vertex + 1].m_FirstCallTarget
                                                            : m_CallTargetCount;
    return std::span<const uint32_t>(callTargetVertices(), m_CallTargetCount)
        .subspan(begin, end - begin);
}

uint64_t CFlowGraph::getInstructionAddress(const CInstruction& instruction) const {
    const CInstruction* const first = instructions();
    requireCondition(&instruction >= first && &instruction < first + m_InstructionCount,
                     "instruction of this flow graph");
    const uint32_t high = m_WideAddresses ? addressHighs()[&instruction - first] : m_AddressHigh;
    return (uint64_t{high} << 32) | instruction.getAddressLow();
}

std::span<const uint64_t> CFlowGraph::getCallTargets(Vertex vertex) const {
    const uint32_t begin = m_Graph[vertex].m_FirstCallTarget;
    const uint32_t end = vertex + 1 < num_vertices(m_Graph) ? m_Graph[vertex + 1].m_FirstCallTarget
                                                            : m_CallTargetCount;
    return getCallTargets().subspan(begin, end - begin);
}

uint16_t CFlowGraph::getLevel(Vertex vertex, EDirection direction) const {
    return direction == EDirection::TOP_DOWN ? m_Graph[vertex].m_LevelTopDown
                                             : m_Graph[vertex].m_LevelBottomUp;
}

uint32_t CFlowGraph::getStringReferences(uint64_t address) const {
    return m_Graph[getVertex(address)].m_StringReferences;
}

uint8_t CFlowGraph::getEdgeFlags(const Edge& edge) const {
    return std::binary_search(m_LoopEdges.get(), m_LoopEdges.get() + m_LoopEdgeCount,
                              getEdgeIndex(edge))
               ? EDGE_LOOP
               : 0;
}

uint32_t CFlowGraph::getFlags(uint64_t address) const {
    return m_Graph[getVertex(address)].m_Flags;
}

void CFlowGraph::setFlags(uint64_t address, uint32_t flags) {
    // Replaces the whole word, FLAG_LOOP_ENTRY included; a caller that wants to keep the loop mark
    // must pass it back in.
    m_Graph[getVertex(address)].m_Flags = flags;
}

CBasicBlockMatch* CFlowGraph::getBasicBlockMatch(uint64_t address) const {
    return m_Graph[getVertex(address)].m_BasicBlockMatch;
}

void CFlowGraph::setBasicBlockMatch(uint64_t address, CBasicBlockMatch* match) {
    m_Graph[getVertex(address)].m_BasicBlockMatch = match;
}

void CFlowGraph::resetMatches() {
    for (Vertex v = 0; v < num_vertices(m_Graph); ++v) {
        m_Graph[v].m_BasicBlockMatch = nullptr;
    }
    m_FunctionMatch = nullptr;
}

double CFlowGraph::getEdgeMdIndex(const Edge& edge, EDirection direction) const {
    return computeEdgeMdIndex(m_Graph, edge, direction, standardMdIndexWeights());
}

double CFlowGraph::getVertexMdIndex(uint64_t address, EDirection direction) const {
    return computeWeightedVertexMdIndex(m_Graph, getVertex(address), direction,
                                        standardMdIndexWeights());
}

double CFlowGraph::getRelaxedVertexMdIndex(uint64_t address) const {
    return computeWeightedVertexMdIndex(m_Graph, getVertex(address), EDirection::TOP_DOWN,
                                        relaxedMdIndexWeights());
}

std::pair<uint16_t, uint16_t> CFlowGraph::getCallPosition(uint64_t target) const {
    std::pair<uint16_t, uint16_t> result(0xFFFF, 0xFFFF);
    const std::span<const CallSequenceEntry> sequence = getCallSequence();
    auto entry = std::lower_bound(
        sequence.begin(), sequence.end(), target,
        [](const CallSequenceEntry& call, uint64_t address) { return call.m_Target < address; });
    for (; entry != sequence.end() && entry->m_Target == target; ++entry) {
        if (entry->m_Level <= result.first) {
            result = {entry->m_Level, entry->m_Position};
        }
    }
    return result;
}

bool CFlowGraph::isTrivial() const {
    // Every edge adds a positive value, so 0.0 means no edges, even if there are several blocks.
    // Past this test, a graph of one block has a self edge.
    if (m_MdIndex == 0.0) {
        return true;
    }
    if (num_vertices(m_Graph) > 1) {
        return false;
    }
    const Vertex entry = findVertex(m_EntryPointAddress);
    return entry == num_vertices(m_Graph) || getInstructionCount(entry) <= 1;
}

void CFlowGraph::computeLoops() {
    const Vertex count = num_vertices(m_Graph);
    if (count == 0) {
        return;
    }
    const Vertex none = boost::graph_traits<Graph>::null_vertex();
    const std::vector<Vertex> dominator = computeImmediateDominators(m_Graph, Vertex(0), none);

    // An edge u → w is a back edge when w lies on the dominator chain above u,
    // that is when w is a proper ancestor of u in the dominator tree. Entry and
    // exit times of a depth-first walk of the tree answer that in constant
    // time per edge, whatever the depth of the tree.
    std::vector<uint32_t> childStart(count + 1, 0);
    for (Vertex v = 0; v < count; ++v) {
        if (dominator[v] != none) {
            ++childStart[dominator[v] + 1];
        }
    }
    for (Vertex v = 0; v < count; ++v) {
        childStart[v + 1] += childStart[v];
    }
    std::vector<Vertex> children(childStart[count]);
    std::vector<uint32_t> fill(childStart.begin(), childStart.end() - 1);
    for (Vertex v = 0; v < count; ++v) {
        if (dominator[v] != none) {
            children[fill[dominator[v]]++] = v;
        }
    }
    std::vector<uint32_t> enter(count, 0);
    std::vector<uint32_t> leave(count, 0);
    uint32_t clock = 0;
    std::vector<std::pair<Vertex, uint32_t>> stack;
    for (Vertex root = 0; root < count; ++root) {
        if (dominator[root] != none) {
            continue;
        }
        enter[root] = clock++;
        stack.emplace_back(root, childStart[root]);
        while (!stack.empty()) {
            auto& [v, next] = stack.back();
            if (next < childStart[v + 1]) {
                const Vertex child = children[next++];
                enter[child] = clock++;
                stack.emplace_back(child, childStart[child]);
            } else {
                leave[v] = clock++;
                stack.pop_back();
            }
        }
    }
    const auto strictlyDominates = [&](Vertex w, Vertex u) {
        return w != u && enter[w] < enter[u] && leave[u] < leave[w];
    };

    std::vector<uint32_t> loopEdges;
    for (const Edge& edge : boost::make_iterator_range(edges(m_Graph))) {
        const Vertex u = source(edge, m_Graph);
        const Vertex w = target(edge, m_Graph);
        if (strictlyDominates(w, u)) {
            loopEdges.push_back(getEdgeIndex(edge)); // edges come in index order
            m_Graph[w].m_Flags |= FLAG_LOOP_ENTRY;
            ++m_LoopCount;
        }
    }
    m_LoopEdgeCount = static_cast<uint32_t>(loopEdges.size());
    m_LoopEdges.reset();
    if (!loopEdges.empty()) {
        m_LoopEdges = std::make_unique_for_overwrite<uint32_t[]>(loopEdges.size());
        std::copy(loopEdges.begin(), loopEdges.end(), m_LoopEdges.get());
    }
}
