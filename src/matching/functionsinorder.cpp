// A function set as a flat array.
#include "functionsinorder.h"

void CFunctionsInOrder::build(const CFlowGraphs& functions, const CCallGraph& callGraph) {
    // One walk through the set's tree.
    m_Functions.clear();
    m_Functions.reserve(functions.size());
    m_Vertices.clear();
    m_Vertices.reserve(functions.size());
    for (CFlowGraph* function : functions) {
        const uint32_t vertex = function->getCallGraphVertex();
        m_Functions.push_back(function);
        m_Vertices.push_back(function->getCallGraph() == &callGraph &&
                                     vertex < callGraph.getVertexCount()
                                 ? vertex
                                 : CCallGraph::ms_InvalidVertex);
    }
    m_Built = true;
}

void CFunctionsInOrder::release() {
    m_Functions = {};
    m_Vertices = {};
    m_Built = false;
}
