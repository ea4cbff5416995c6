// Encoding of the .callGraph and .flowGraphs input formats, and gzip output.
#include "inputfilewriter.h"

#include "gzipfile.h"

#include <limits>
#include <stdexcept>

namespace {

// Appends little-endian fields to a byte string.
class CEncoder {
public:
    template <typename T>
    void put(T value) {
        // Shifting the value instead of copying its memory makes the order independent of the
        // host: put<uint32_t>(0x01020304) appends 04 03 02 01.
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            m_Bytes.push_back(static_cast<char>(static_cast<uint64_t>(value) >> (8 * i)));
        }
    }
    void putBytes(const std::string& bytes) { m_Bytes += bytes; }
    // `text` zero-padded to `size` bytes.
    void putPadded(const std::string& text, std::size_t size, const char* what) {
        // A text of exactly `size` bytes is accepted and gets no terminating zero; "mov" in 32
        // bytes is followed by 29 zeros.
        if (text.size() > size) {
            throw std::length_error(std::string(what) + " is longer than " + std::to_string(size) +
                                    " bytes");
        }
        m_Bytes += text;
        m_Bytes.append(size - text.size(), '\0');
    }
    // A length field of type T, then the text.
    template <typename T>
    void putCounted(const std::string& text, const char* what) {
        // Checked before the cast, which would wrap: with uint16_t, 65535 bytes pass, while 65536
        // would be recorded as 0.
        if (text.size() > std::numeric_limits<T>::max()) {
            throw std::length_error(std::string(what) + " is too long for its length field");
        }
        put(static_cast<T>(text.size()));
        m_Bytes += text;
    }
    std::string& bytes() { return m_Bytes; }

private:
    std::string m_Bytes;
};

// Narrows a container's size to its count field, throwing where a plain cast would drop the high
// bits and leave a count that disagrees with the items after it.
template <typename T>
T count(std::size_t size, const char* what) {
    if (size > std::numeric_limits<T>::max()) {
        throw std::length_error(std::string("too many ") + what);
    }
    return static_cast<T>(size);
}

// Writes the fields in the order CTextRecordReader reads them. No total size is recorded, so a
// reader finds the next record only by walking all the counts and lengths; a field added or moved
// here shifts everything after it.
void encodeRecord(CEncoder& out, const CFlowGraphFileRecord& record) {
    out.put<uint32_t>(record.m_Version);
    out.put<uint64_t>(record.m_EntryPoint);
    out.put<uint32_t>(count<uint32_t>(record.m_Blocks.size(), "blocks"));
    // The edge count stands in the 20-byte header, although the edges themselves follow all the
    // blocks.
    out.put<uint32_t>(count<uint32_t>(record.m_Edges.size(), "edges"));
    for (const CFlowGraphFileBlock& block : record.m_Blocks) {
        out.put<uint64_t>(block.m_Address);
        out.put<uint64_t>(block.m_Reserved);
        out.put<uint64_t>(block.m_Prime);
        out.put<uint32_t>(count<uint32_t>(block.m_Instructions.size(), "instructions"));
        for (const CFlowGraphFileInstruction& instruction : block.m_Instructions) {
            out.put<uint64_t>(instruction.m_Address);
            out.put<uint32_t>(count<uint32_t>(instruction.m_Operands.size(), "operands"));
            for (const std::string& operand : instruction.m_Operands) {
                // CTextRecordReader skips these four bytes before it reads the operand's length.
                out.put<uint32_t>(0);
                out.putCounted<uint32_t>(operand, "operand");
            }
            out.put<uint32_t>(instruction.m_Prime);
            out.putPadded(instruction.m_Mnemonic, 32, "mnemonic");
            // The only 16-bit length in the record; the others are 32 bits wide.
            out.putCounted<uint16_t>(instruction.m_Bytes, "raw bytes");
            out.put<uint64_t>(instruction.m_CallTarget);
            out.put<uint32_t>(instruction.m_StringReference);
            out.putCounted<uint32_t>(instruction.m_Text, "instruction text");
        }
    }
    // Each edge takes 24 bytes, which lets a reader pass over them all with one skip of 24 times
    // the count.
    for (const CFlowGraphFileEdge& edge : record.m_Edges) {
        out.put<uint64_t>(edge.m_Source);
        out.put<uint64_t>(edge.m_Target);
        out.put<uint64_t>(edge.m_Kind);
    }
}

void writeFile(const std::string& path, const std::string& content) {
    CGzipFile file(path, path, CGzipFile::DEFAULT);
    file.write(content);
    file.close();
}

} // namespace

std::string encodeCallGraph(const CCallGraphFile& file) {
    CEncoder out;
    out.put<uint32_t>(file.m_Version);
    // The version is compared, not checked: 7 gets the layout of version 3, and 0 that of version
    // 1, where the counts directly follow the version.
    if (file.m_Version >= 2) {
        out.putCounted<uint32_t>(file.m_ExeFilename, "executable name");
        out.putPadded(file.m_ExeHash, 32, "executable hash");
    }
    out.put<uint32_t>(count<uint32_t>(file.m_Vertices.size(), "vertices"));
    out.put<uint32_t>(count<uint32_t>(file.m_Edges.size(), "edges"));
    for (const CCallGraphFileVertex& vertex : file.m_Vertices) {
        out.put<uint64_t>(vertex.m_Address);
        out.put<uint32_t>(vertex.m_Type);
        out.put<uint64_t>(vertex.m_Flags);
        out.put<uint64_t>(vertex.m_Reserved);
        out.putCounted<uint32_t>(vertex.m_Name, "function name");
    }
    for (const CCallGraphFileEdge& edge : file.m_Edges) {
        out.put<uint64_t>(edge.m_Source);
        // An edge therefore takes 24 bytes from version 3 on and 16 before it.
        if (file.m_Version >= 3) {
            out.put<uint64_t>(edge.m_CallSite);
        }
        out.put<uint64_t>(edge.m_Target);
    }
    // bytes() returns a reference, so without the move the whole content would be copied.
    return std::move(out.bytes());
}

std::string encodeFlowGraphRecord(const CFlowGraphFileRecord& record) {
    CEncoder out;
    encodeRecord(out, record);
    return std::move(out.bytes());
}

// Nothing separates or counts the records: the content ends where no further version field begins,
// and an empty vector gives an empty string.
std::string encodeFlowGraphs(const std::vector<CFlowGraphFileRecord>& records) {
    CEncoder out;
    for (const CFlowGraphFileRecord& record : records) {
        encodeRecord(out, record);
    }
    return std::move(out.bytes());
}

void writeGzipFile(const std::string& path, const std::string& content) {
    writeFile(path, content);
}

void writeCallGraphFile(const std::string& path, const CCallGraphFile& file) {
    // The content is encoded before writeFile() opens anything, so a std::length_error leaves an
    // existing file at `path` as it was.
    writeFile(path, encodeCallGraph(file));
}

void writeFlowGraphsFile(const std::string& path,
                         const std::vector<CFlowGraphFileRecord>& records) {
    writeFile(path, encodeFlowGraphs(records));
}

CFlowGraphsFileWriter::CFlowGraphsFileWriter(const std::string& path)
    : m_File(std::make_unique<CGzipFile>(path, path, CGzipFile::DEFAULT)) {}

CFlowGraphsFileWriter::~CFlowGraphsFileWriter() = default;

void CFlowGraphsFileWriter::write(const CFlowGraphFileRecord& record) {
    // zlib's output does not depend on how the content is divided between
    // the writes: the same bytes as the whole content written at once.
    CEncoder out;
    // The record is encoded in full before any of it is written, so one that is refused with
    // std::length_error adds no bytes to the file.
    encodeRecord(out, record);
    m_File->write(out.bytes());
}

void CFlowGraphsFileWriter::finish() {
    m_File->close();
}
