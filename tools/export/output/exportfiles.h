// Writing the two input files of one program: the flow graph records streamed
// through a gzip compressor as they are made, then the call graph; both under
// temporary names, renamed into place only when complete, as a pair.
#pragma once

#include "gzipfile.h"
#include "inputfilewriter.h"
#include "pendingfile.h"

#include <memory>
#include <string>

class CExportFiles {
public:
    // Opens the temporary flow graph file in `directory` for the files
    // `name`.callGraph and `name`.flowGraphs. Throws std::runtime_error naming
    // the path when it cannot be created.
    CExportFiles(const std::string& directory, const std::string& name);
    // Removes the temporary files unless commit succeeded.
    ~CExportFiles() = default;
    CExportFiles(const CExportFiles&) = delete;
    CExportFiles& operator=(const CExportFiles&) = delete;

    // Appends one record. Throws std::runtime_error naming the path on a
    // write error, std::length_error for values the format cannot hold.
    void writeFlowGraph(const CFlowGraphFileRecord& record);
    // Appends one record encoded with encodeFlowGraphRecord.
    void writeEncodedFlowGraph(const std::string& record);
    // Writes the call graph file, completes both files and renames them to
    // their final names (the flow graphs first, so that a complete call graph
    // file never stands beside a partial flow graph file). Throws
    // std::runtime_error naming the path on failure; the files of an earlier
    // export of the program are left as they were then.
    void commit(const CCallGraphFile& callGraph);

    const std::string& callGraphPath() const { return m_CallGraphPath; }
    const std::string& flowGraphsPath() const { return m_FlowGraphsPath; }

private:
    void renamePair(CPendingFile& callGraph);

    std::string m_CallGraphPath;
    std::string m_FlowGraphsPath;
    // An earlier export's flow graphs while the pair is renamed.
    std::string m_FlowGraphsPrevious;
    // Declared before the compressor, which goes first and closes the file.
    CPendingFile m_FlowGraphsFile;
    std::unique_ptr<CGzipFile> m_FlowGraphs;
};
