// Which free functions a key step's sweeps still look at.
#include "pairablefunctions.h"

#include "flowgraph.h"

#include <algorithm>

// Keeps one bit per call graph vertex and side for the functions noted as pairable, and derives
// from the primary bits which vertices are worth a sweep. start sizes and clears the bits, add
// sets them, and primaryVerticesNextTo turns them into a list once per direction. That list is not
// updated by a later add, so the noting has to be finished before the first request; only start
// makes it be worked out anew.
void CPairableFunctions::start(const CCallGraph& primary, const CCallGraph& secondary,
                               uint32_t removedMatches) {
    m_CallGraphs[PRIMARY] = &primary;
    m_CallGraphs[SECONDARY] = &secondary;
    m_Bits[PRIMARY].assign(primary.getVertexCount(), false);
    m_Bits[SECONDARY].assign(secondary.getVertexCount(), false);
    m_RemovedMatches = removedMatches;
    m_Recording = true;
    for (int direction = 0; direction < 2; ++direction) {
        m_NextTo[direction].clear();
        m_NextToKnown[direction] = false;
        m_NextToListed[direction] = false;
    }
}

void CPairableFunctions::stop() {
    m_Recording = false;
    for (std::vector<bool>& bits : m_Bits) {
        bits.clear();
        bits.shrink_to_fit();
    }
    // Swapping in fresh storage is left to shrink_to_fit, since clear alone keeps the capacity.
    for (std::vector<CCallGraph::Vertex>& vertices : m_NextTo) {
        vertices.clear();
        vertices.shrink_to_fit();
    }
}

void CPairableFunctions::add(ESide side, const CFlowGraph& function) {
    const CCallGraph::Vertex vertex = function.getCallGraphVertex();
    if (m_Recording && function.getCallGraph() == m_CallGraphs[side] &&
        vertex < m_Bits[side].size()) {
        m_Bits[side][vertex] = true;
    }
}

const std::vector<CCallGraph::Vertex>* CPairableFunctions::primaryVerticesNextTo(bool callees) {
    const int direction = callees ? 0 : 1;
    // A refusal is remembered as well: known but not listed gives null again without another walk.
    if (!m_NextToKnown[direction]) {
        m_NextToKnown[direction] = true;
        const CCallGraph& callGraph = *m_CallGraphs[PRIMARY];
        const std::vector<bool>& bits = m_Bits[PRIMARY];
        // With 80 vertices the limit is 10, and the eleventh entry ends the walk with null.
        // Entries are counted before repeats are removed. With 7 vertices the limit is 0: one
        // entry gives null, none gives an empty list.
        const std::size_t most = bits.size() / MAX_LISTED_SHARE;
        std::vector<CCallGraph::Vertex>& vertices = m_NextTo[direction];
        for (CCallGraph::Vertex vertex = 0; vertex < bits.size() && vertices.size() <= most;
             ++vertex) {
            if (!bits[vertex]) {
                continue;
            }
            // Whose callees hold it: its callers; whose callers: its callees.
            callGraph.forEachCall(vertex, !callees,
                                  [&](const CCallGraph::Edge&, CCallGraph::Vertex other) {
                                      vertices.push_back(other);
                                  });
        }
        m_NextToListed[direction] = vertices.size() <= most;
        if (m_NextToListed[direction]) {
            std::sort(vertices.begin(), vertices.end());
            vertices.erase(std::unique(vertices.begin(), vertices.end()), vertices.end());
        } else {
            vertices = {};
        }
    }
    return m_NextToListed[direction] ? &m_NextTo[direction] : nullptr;
}
