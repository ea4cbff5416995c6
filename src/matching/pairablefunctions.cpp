// Which free functions a key step's sweeps still look at.
#include "pairablefunctions.h"

#include "flowgraph.h"

void CPairableFunctions::start(const CCallGraph& primary, const CCallGraph& secondary,
                               uint32_t removedMatches) {
    m_CallGraphs[PRIMARY] = &primary;
    m_CallGraphs[SECONDARY] = &secondary;
    m_Bits[PRIMARY].assign(primary.getVertexCount(), false);
    m_Bits[SECONDARY].assign(secondary.getVertexCount(), false);
    m_RemovedMatches = removedMatches;
    m_Recording = true;
}

void CPairableFunctions::stop() {
    m_Recording = false;
    for (std::vector<bool>& bits : m_Bits) {
        bits.clear();
        bits.shrink_to_fit();
    }
}

void CPairableFunctions::add(ESide side, const CFlowGraph& function) {
    const CCallGraph::Vertex vertex = function.getCallGraphVertex();
    if (m_Recording && function.getCallGraph() == m_CallGraphs[side] &&
        vertex < m_Bits[side].size()) {
        m_Bits[side][vertex] = true;
    }
}
