// Writes the two input files of an executable (.callGraph versions 1 to 3,
// .flowGraphs records of version 4) from a plain in-memory description.
//
// The writer puts down exactly what it is given, including values the readers
// reject (a version of 7, a name of 5000 bytes, unsorted addresses), so that
// tests can describe damaged files too. Only what the field widths cannot
// hold is refused.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct CCallGraphFileVertex {
    uint64_t m_Address = 0;
    uint32_t m_Type = 0;
    // 0x08: library function; 0x10: the name is a symbol name.
    uint64_t m_Flags = 0;
    uint64_t m_Reserved = 0;
    std::string m_Name;
};

struct CCallGraphFileEdge {
    uint64_t m_Source = 0;
    uint64_t m_CallSite = 0; // written in version 3 only
    uint64_t m_Target = 0;
};

struct CCallGraphFile {
    uint32_t m_Version = 3;
    std::string m_ExeFilename; // versions 2 and 3
    std::string m_ExeHash;     // versions 2 and 3; at most 32 bytes
    std::vector<CCallGraphFileVertex> m_Vertices;
    std::vector<CCallGraphFileEdge> m_Edges;
};

struct CFlowGraphFileInstruction {
    uint64_t m_Address = 0;
    std::vector<std::string> m_Operands; // each written as 4 zero bytes, length, text
    uint32_t m_Prime = 0;
    std::string m_Mnemonic; // at most 32 bytes
    std::string m_Bytes;    // the raw bytes; at most 65535
    uint64_t m_CallTarget = 0;
    uint32_t m_StringReference = 0;
    std::string m_Text;
};

struct CFlowGraphFileBlock {
    uint64_t m_Address = 0;
    uint64_t m_Reserved = 0;
    uint64_t m_Prime = 0;
    std::vector<CFlowGraphFileInstruction> m_Instructions;
};

struct CFlowGraphFileEdge {
    uint64_t m_Source = 0;
    uint64_t m_Target = 0;
    uint64_t m_Kind = 0;
};

struct CFlowGraphFileRecord {
    uint32_t m_Version = 4;
    uint64_t m_EntryPoint = 0;
    std::vector<CFlowGraphFileBlock> m_Blocks;
    std::vector<CFlowGraphFileEdge> m_Edges;
};

// The decompressed byte content of a .callGraph file. Throws
// std::length_error when a hash is longer than 32 bytes or a text longer than
// its length field can state.
std::string encodeCallGraph(const CCallGraphFile& file);
// The decompressed bytes of one flow graph record; std::length_error as above
// (mnemonic longer than 32 bytes, more than 65535 raw bytes).
std::string encodeFlowGraphRecord(const CFlowGraphFileRecord& record);
// The decompressed content of a .flowGraphs file: the records one after
// another.
std::string encodeFlowGraphs(const std::vector<CFlowGraphFileRecord>& records);

// Writes `content` gzip-compressed (CGzipFile at zlib's default level) to the
// file at `path`, replacing it. Throws std::runtime_error naming the path and
// the reason when it cannot be written.
void writeGzipFile(const std::string& path, const std::string& content);

// Write the compressed files: `path` is the whole file name.
void writeCallGraphFile(const std::string& path, const CCallGraphFile& file);
void writeFlowGraphsFile(const std::string& path, const std::vector<CFlowGraphFileRecord>& records);

class CGzipFile;

// Writes a .flowGraphs file one record at a time: the same bytes as
// writeFlowGraphsFile with all the records, without holding them.
class CFlowGraphsFileWriter {
public:
    // Creates (or replaces) the file at `path`; throws std::runtime_error
    // naming the path and the reason when it cannot.
    explicit CFlowGraphsFileWriter(const std::string& path);
    ~CFlowGraphsFileWriter();
    CFlowGraphsFileWriter(const CFlowGraphsFileWriter&) = delete;
    CFlowGraphsFileWriter& operator=(const CFlowGraphsFileWriter&) = delete;

    // Appends `record`; std::length_error as encodeFlowGraphRecord.
    void write(const CFlowGraphFileRecord& record);
    // Writes the end of the compressed data and closes the file. Throws
    // std::runtime_error naming the path and the reason when a write fails.
    void finish();

private:
    std::unique_ptr<CGzipFile> m_File;
};
