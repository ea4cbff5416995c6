// One loaded executable: its call graph and the flow graphs of its functions,
// released together.
#pragma once

#include "callgraph.h"
#include "flowgraphs.h"

#include <string>
#include <utility>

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
    // The base path the two input files were read from (`base`.callGraph,
    // `base`.flowGraphs); empty for a program built in memory. The report
    // reads instruction texts from there again.
    const std::string& getBasePath() const { return m_BasePath; }
    void setBasePath(std::string basePath) { m_BasePath = std::move(basePath); }

    // Releases the flow graphs and empties the call graph and the base path,
    // ready for the next program.
    void clear() {
        deleteFlowGraphs(m_FlowGraphs);
        m_CallGraph.clear();
        m_BasePath.clear();
    }

private:
    CCallGraph m_CallGraph;
    CFlowGraphs m_FlowGraphs;
    std::string m_BasePath;
};

// A read-only view of the functions of one side of a diff: the call graph and
// a candidate set of its flow graphs, owned elsewhere.
struct CProgramView {
    const CCallGraph& m_CallGraph;
    const CFlowGraphs& m_FlowGraphs;
};
