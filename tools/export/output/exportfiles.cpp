// The two input files of one program; see exportfiles.h.
#include "exportfiles.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <unistd.h>

// The temporary files are hidden and end in ".tmp": neither the differ nor a
// directory scan takes them for input files.
CExportFiles::CExportFiles(const std::string& directory, const std::string& name)
    : m_CallGraphPath(directory + "/" + name + ".callGraph"),
      m_FlowGraphsPath(directory + "/" + name + ".flowGraphs"),
      m_FlowGraphsPrevious(temporarySiblingPath(m_FlowGraphsPath)),
      m_FlowGraphsFile(m_FlowGraphsPath) {
    m_FlowGraphs = std::make_unique<CGzipFile>(m_FlowGraphsFile.takeDescriptor(), m_FlowGraphsPath,
                                               CGzipFile::FASTEST);
}

void CExportFiles::writeFlowGraph(const CFlowGraphFileRecord& record) {
    m_FlowGraphs->write(encodeFlowGraphRecord(record));
}

void CExportFiles::writeEncodedFlowGraph(const std::string& record) {
    m_FlowGraphs->write(record);
}

void CExportFiles::commit(const CCallGraphFile& callGraph) {
    m_FlowGraphs->close();
    CPendingFile callGraphFile(m_CallGraphPath);
    {
        CGzipFile file(callGraphFile.takeDescriptor(), m_CallGraphPath, CGzipFile::FASTEST);
        file.write(encodeCallGraph(callGraph));
        file.close();
    }
    renamePair(callGraphFile);
}

// The flow graphs an earlier export left stay reachable under a hidden name
// (a second link) until the new call graph is in place, so that a failing
// second rename can put them back and the earlier pair stays whole.
void CExportFiles::renamePair(CPendingFile& callGraph) {
    const bool kept = ::link(m_FlowGraphsPath.c_str(), m_FlowGraphsPrevious.c_str()) == 0;
    std::string reason = m_FlowGraphsFile.moveIntoPlace();
    if (!reason.empty()) {
        if (kept) {
            std::remove(m_FlowGraphsPrevious.c_str());
        }
        throw std::runtime_error("cannot rename " + m_FlowGraphsFile.temporaryPath() + " to " +
                                 m_FlowGraphsPath + ": " + reason);
    }
    reason = callGraph.moveIntoPlace();
    if (!reason.empty()) {
        std::string restored;
        if (!kept) {
            std::remove(m_FlowGraphsPath.c_str());
        } else if (std::rename(m_FlowGraphsPrevious.c_str(), m_FlowGraphsPath.c_str()) != 0) {
            restored = "; the earlier " + m_FlowGraphsPath + " is kept as " + m_FlowGraphsPrevious +
                       " (" + std::strerror(errno) + ")";
        }
        throw std::runtime_error("cannot rename " + callGraph.temporaryPath() + " to " +
                                 m_CallGraphPath + ": " + reason + restored);
    }
    if (kept) {
        std::remove(m_FlowGraphsPrevious.c_str());
    }
}
