// A function set as a flat array.
#include "functionsinorder.h"

// Flattens a function set into arrays where entry i of m_Vertices belongs to entry i of
// m_Functions, then derives a membership table indexed by vertex; release empties all three and
// clears both flags.
void CFunctionsInOrder::build(const CFlowGraphs& functions, const CCallGraph& callGraph) {
    // One walk through the set's tree.
    m_Functions.clear();
    m_Functions.reserve(functions.size());
    m_Vertices.clear();
    m_Vertices.reserve(functions.size());
    for (CFlowGraph* function : functions) {
        const uint32_t vertex = function->getCallGraphVertex();
        m_Functions.push_back(function);
        // A vertex number counts only within its own graph, and the range test keeps the write to
        // m_Contained below in bounds.
        m_Vertices.push_back(function->getCallGraph() == &callGraph &&
                                     vertex < callGraph.getVertexCount()
                                 ? vertex
                                 : CCallGraph::ms_InvalidVertex);
    }
    m_Contained.assign(callGraph.getVertexCount(), false);
    // Stays true for an empty set.
    m_AllVertices = true;
    for (const uint32_t vertex : m_Vertices) {
        if (vertex == CCallGraph::ms_InvalidVertex) {
            m_AllVertices = false;
        } else {
            m_Contained[vertex] = true;
        }
    }
    m_Built = true;
}

void CFunctionsInOrder::release() {
    m_Functions = {};
    m_Vertices = {};
    m_Contained = {};
    m_AllVertices = false;
    m_Built = false;
}
