// One loaded executable: its call graph and the flow graphs of its functions,
// released together.
#pragma once

#include "callgraph.h"
#include "flowgraphs.h"

// Owns a call graph and its flow graph set. The flow graphs point at the call
// graph, so the object stays where it was made: neither copied nor moved.
class CLoadedProgram {
public:
    CLoadedProgram() = default;
    ~CLoadedProgram() { deleteFlowGraphs(m_FlowGraphs); }
    CLoadedProgram(const CLoadedProgram&) = delete;
    CLoadedProgram& operator=(const CLoadedProgram&) = delete;

    CCallGraph& getCallGraph() { return m_CallGraph; }
    const CCallGraph& getCallGraph() const { return m_CallGraph; }
    CFlowGraphs& getFlowGraphs() { return m_FlowGraphs; }
    const CFlowGraphs& getFlowGraphs() const { return m_FlowGraphs; }

    // Releases the flow graphs and empties the call graph, ready for the next
    // program.
    void clear() {
        deleteFlowGraphs(m_FlowGraphs);
        m_CallGraph.clear();
    }

private:
    CCallGraph m_CallGraph;
    CFlowGraphs m_FlowGraphs;
};

// A read-only view of the functions of one side of a diff: the call graph and
// a candidate set of its flow graphs, owned elsewhere.
struct CProgramView {
    const CCallGraph& m_CallGraph;
    const CFlowGraphs& m_FlowGraphs;
};
