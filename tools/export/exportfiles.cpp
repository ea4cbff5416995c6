// Temporary files, gzip streaming and the final renames.
#include "exportfiles.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <unistd.h>

namespace {

// Distinguishes the temporary files of several exports in one process.
std::atomic<unsigned> temporaryCounter{0};

std::string temporaryName(const std::string& directory, const std::string& name) {
    // Hidden and ending in ".partial": neither the differ nor a directory scan
    // takes it for an input file.
    return directory + "/." + name + "." + std::to_string(::getpid()) + "-" +
           std::to_string(temporaryCounter++) + ".partial";
}

} // namespace

CExportFiles::CExportFiles(const std::string& directory, const std::string& name)
    : m_CallGraphPath(directory + "/" + name + ".callGraph"),
      m_FlowGraphsPath(directory + "/" + name + ".flowGraphs"),
      m_CallGraphTemporary(temporaryName(directory, name + ".callGraph")),
      m_FlowGraphsTemporary(temporaryName(directory, name + ".flowGraphs")),
      m_FlowGraphsPrevious(temporaryName(directory, name + ".flowGraphs")) {
    m_FlowGraphs = std::make_unique<CGzipFile>(m_FlowGraphsTemporary, m_FlowGraphsPath);
}

CExportFiles::~CExportFiles() {
    if (!m_Committed) {
        m_FlowGraphs.reset();
        std::remove(m_FlowGraphsTemporary.c_str());
        std::remove(m_CallGraphTemporary.c_str());
    }
}

void CExportFiles::writeFlowGraph(const CFlowGraphFileRecord& record) {
    m_FlowGraphs->write(encodeFlowGraphRecord(record));
}

void CExportFiles::writeEncodedFlowGraph(const std::string& record) {
    m_FlowGraphs->write(record);
}

void CExportFiles::commit(const CCallGraphFile& callGraph) {
    m_FlowGraphs->close();
    {
        CGzipFile file(m_CallGraphTemporary, m_CallGraphPath);
        file.write(encodeCallGraph(callGraph));
        file.close();
    }
    renamePair();
    m_Committed = true;
}

// The flow graphs an earlier export left stay reachable under a hidden name
// (a second link) until the new call graph is in place, so that a failing
// second rename can put them back and the earlier pair stays whole.
void CExportFiles::renamePair() {
    const bool kept = ::link(m_FlowGraphsPath.c_str(), m_FlowGraphsPrevious.c_str()) == 0;
    if (std::rename(m_FlowGraphsTemporary.c_str(), m_FlowGraphsPath.c_str()) != 0) {
        const std::string reason = std::strerror(errno);
        if (kept) {
            std::remove(m_FlowGraphsPrevious.c_str());
        }
        throw std::runtime_error("cannot rename " + m_FlowGraphsTemporary + " to " +
                                 m_FlowGraphsPath + ": " + reason);
    }
    if (std::rename(m_CallGraphTemporary.c_str(), m_CallGraphPath.c_str()) != 0) {
        const std::string reason = std::strerror(errno);
        std::string restored;
        if (!kept) {
            std::remove(m_FlowGraphsPath.c_str());
        } else if (std::rename(m_FlowGraphsPrevious.c_str(), m_FlowGraphsPath.c_str()) != 0) {
            restored = "; the earlier " + m_FlowGraphsPath + " is kept as " + m_FlowGraphsPrevious +
                       " (" + std::strerror(errno) + ")";
        }
        throw std::runtime_error("cannot rename " + m_CallGraphTemporary + " to " +
                                 m_CallGraphPath + ": " + reason + restored);
    }
    if (kept) {
        std::remove(m_FlowGraphsPrevious.c_str());
    }
}
