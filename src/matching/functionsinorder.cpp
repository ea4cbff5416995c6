// A function set as a flat array.
#include "functionsinorder.h"

void CFunctionsInOrder::build(const CFlowGraphs& functions, const CCallGraph& callGraph) {
    m_Functions.assign(functions.begin(), functions.end());
    m_Vertices.resize(m_Functions.size());
    for (std::size_t i = 0; i < m_Functions.size(); ++i) {
        const CFlowGraph& function = *m_Functions[i];
        const uint32_t vertex = function.getCallGraphVertex();
        m_Vertices[i] = function.getCallGraph() == &callGraph && vertex < callGraph.getVertexCount()
                            ? vertex
                            : CCallGraph::ms_InvalidVertex;
    }
    m_Built = true;
}

void CFunctionsInOrder::release() {
    m_Functions = {};
    m_Vertices = {};
    m_Built = false;
}
