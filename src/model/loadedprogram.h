// One loaded executable: its call graph and the flow graphs of its functions,
// released together.
#pragma once

#include "callgraph.h"
#include "flowgraphs.h"

#include <cstdint>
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
    // The path the flow graphs were read from; empty for a program built in
    // memory. The report reads instruction texts from there again.
    const std::string& getFlowGraphsPath() const { return m_FlowGraphsPath; }
    void setFlowGraphsPath(std::string path) { m_FlowGraphsPath = std::move(path); }
    // The program file the export was made from, when the run was given it;
    // empty otherwise. Name porting writes a named copy of it.
    const std::string& getProgramPath() const { return m_ProgramPath; }
    void setProgramPath(std::string path) { m_ProgramPath = std::move(path); }

    // The numbers the unnamed functions of the call graph are named with:
    // from getFirstUnnamed() up to, but not including, getNextUnnamed().
    uint32_t getFirstUnnamed() const { return m_FirstUnnamed; }
    uint32_t getNextUnnamed() const { return m_NextUnnamed; }
    void setUnnamedNumbers(uint32_t first, uint32_t next) {
        m_FirstUnnamed = first;
        m_NextUnnamed = next;
    }

    // Releases the flow graphs and empties the call graph, the paths and the
    // numbers, ready for the next program.
    void clear() {
        deleteFlowGraphs(m_FlowGraphs);
        m_CallGraph.clear();
        m_FlowGraphsPath.clear();
        m_ProgramPath.clear();
        m_FirstUnnamed = 0;
        m_NextUnnamed = 0;
    }

private:
    CCallGraph m_CallGraph;
    CFlowGraphs m_FlowGraphs;
    std::string m_FlowGraphsPath;
    std::string m_ProgramPath;
    uint32_t m_FirstUnnamed = 0;
    uint32_t m_NextUnnamed = 0;
};

// A read-only view of the functions of one side of a diff: the call graph and
// a candidate set of its flow graphs, owned elsewhere.
struct CProgramView {
    const CCallGraph& m_CallGraph;
    const CFlowGraphs& m_FlowGraphs;
};
