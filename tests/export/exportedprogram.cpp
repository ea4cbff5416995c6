// Test helpers for the exporter; see exportedprogram.h.
#include "exportedprogram.h"

#include "flowgraph.h"
#include "programloader.h"

#include <boost/filesystem.hpp>
#include <cstdlib>
#include <sstream>

std::string programPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream directories(path != nullptr ? path : "/usr/bin:/bin");
    std::string directory;
    while (std::getline(directories, directory, ':')) {
        const boost::filesystem::path candidate = boost::filesystem::path(directory) / name;
        boost::system::error_code ignored;
        if (!directory.empty() && boost::filesystem::is_regular_file(candidate, ignored)) {
            return candidate.string();
        }
    }
    return name;
}

std::string compileProgram(const std::string& compiler, const std::vector<std::string>& flags,
                           const std::string& source, const std::string& output) {
    std::vector<std::string> arguments = {programPath(compiler)};
    arguments.insert(arguments.end(), flags.begin(), flags.end());
    arguments.insert(arguments.end(), {"-o", output, source});
    const CRunResult result = runProgram(arguments);
    return result.m_ExitCode == 0 ? std::string() : compiler + " failed: " + result.m_Stderr;
}

CRunResult runExporter(const std::vector<std::string>& arguments) {
    std::vector<std::string> command = {VELMORA_EXPORT_BINARY};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return runProgram(command);
}

CExportedProgram::CExportedProgram(const std::string& basePath) {
    loadProgram(basePath, m_Program, m_Mnemonics);
}

CCallGraph::Vertex CExportedProgram::vertex(const std::string& name) const {
    for (CCallGraph::Vertex v = 0; v < m_Program.getCallGraph().getVertexCount(); ++v) {
        if (m_Program.getCallGraph().getName(v) == name) {
            return v;
        }
    }
    return CCallGraph::ms_InvalidVertex;
}

const CFlowGraph* CExportedProgram::flowGraph(const std::string& name) const {
    const CCallGraph::Vertex v = vertex(name);
    return v == CCallGraph::ms_InvalidVertex ? nullptr : m_Program.getCallGraph().getFlowGraph(v);
}

std::vector<std::string> CExportedProgram::callees(const std::string& name) const {
    std::vector<std::string> result;
    const CCallGraph::Vertex v = vertex(name);
    if (v == CCallGraph::ms_InvalidVertex) {
        return result;
    }
    auto [edge, end] = m_Program.getCallGraph().getOutEdges(v);
    for (; edge != end; ++edge) {
        result.push_back(
            m_Program.getCallGraph().getName(m_Program.getCallGraph().getTarget(*edge)));
    }
    return result;
}

uint32_t CExportedProgram::widestBranch(const CFlowGraph& flowGraph) {
    uint32_t widest = 0;
    for (uint32_t v = 0; v < flowGraph.getBasicBlockCount(); ++v) {
        widest = std::max(widest, flowGraph.getOutDegree(v));
    }
    return widest;
}
