// Temporary files, gzip streaming and the final renames.
#include "exportfiles.h"

#include <atomic>
#include <boost/iostreams/filter/gzip.hpp>
#include <boost/iostreams/filtering_stream.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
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

// A file written through a gzip compressor. Compression level 1: the output
// is mostly repetitive text that compresses well even so, and the level
// decides most of the export time of a large program.
class CExportFiles::CCompressedFile {
public:
    explicit CCompressedFile(const std::string& path) : m_Path(path) {
        m_File.open(path, std::ios::binary | std::ios::trunc);
        if (!m_File) {
            throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
        }
        m_Stream.push(boost::iostreams::gzip_compressor(
            boost::iostreams::gzip_params(boost::iostreams::gzip::best_speed)));
        m_Stream.push(m_File);
    }
    void write(const std::string& bytes) {
        m_Stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!m_Stream || !m_File) {
            throw std::runtime_error("cannot write " + m_Path);
        }
    }
    void close() {
        m_Stream.reset(); // writes the rest and the gzip trailer
        m_File.close();
        if (!m_File) {
            throw std::runtime_error("cannot write " + m_Path);
        }
    }

private:
    std::string m_Path;
    std::ofstream m_File;
    boost::iostreams::filtering_ostream m_Stream;
};

CExportFiles::CExportFiles(const std::string& directory, const std::string& name)
    : m_CallGraphPath(directory + "/" + name + ".callGraph"),
      m_FlowGraphsPath(directory + "/" + name + ".flowGraphs"),
      m_CallGraphTemporary(temporaryName(directory, name + ".callGraph")),
      m_FlowGraphsTemporary(temporaryName(directory, name + ".flowGraphs")) {
    m_FlowGraphs = std::make_unique<CCompressedFile>(m_FlowGraphsTemporary);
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
        CCompressedFile file(m_CallGraphTemporary);
        file.write(encodeCallGraph(callGraph));
        file.close();
    }
    for (const auto& [from, to] : {std::pair(&m_FlowGraphsTemporary, &m_FlowGraphsPath),
                                   std::pair(&m_CallGraphTemporary, &m_CallGraphPath)}) {
        if (std::rename(from->c_str(), to->c_str()) != 0) {
            const std::string reason = std::strerror(errno);
            // Whatever was renamed already must not stay behind on its own.
            if (from == &m_CallGraphTemporary) {
                std::remove(m_FlowGraphsPath.c_str());
            }
            throw std::runtime_error("cannot rename " + *from + " to " + *to + ": " + reason);
        }
    }
    m_Committed = true;
}
