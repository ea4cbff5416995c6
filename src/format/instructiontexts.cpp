// Reading instruction texts back from a .flowGraphs file; see
// instructiontexts.h. The record layout is the one flowgraphreader.cpp reads.
#include "instructiontexts.h"

#include "binaryinput.h"
#include "gziperror.h"
#include "hex.h"
#include "inputcontent.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <ios>
#include <optional>
#include <stdexcept>

namespace {

// Exclusive limit for operand and text lengths: 4095 is accepted, 4096 is not. It also bounds the
// string that text() allocates from a length found in the file.
constexpr uint32_t MAXIMUM_LENGTH = 4096;
// The fixed width to which the mnemonic is zero-padded in the record.
constexpr std::size_t MNEMONIC_SIZE = 32;

// Field reading as CBinaryInput does it, but from a chunk copied out of the
// source's get area at once: most of a file is read past, and a skip or a
// small field is then a move in memory, not a call into the stream buffer.
// A chunk holds only what the source has decoded already, so an error of
// the source reaches the read that needs the bytes after the last good ones.
class CChunkInput {
public:
    explicit CChunkInput(std::streambuf& source) : m_Source(source), m_Data(65536) {}

    void readBytes(void* data, std::size_t size) {
        char* out = static_cast<char*>(data);
        std::size_t done = 0;
        while (done < size && (m_Position < m_End || fill())) {
            const std::size_t chunk = std::min(size - done, m_End - m_Position);
            std::memcpy(out + done, m_Data.data() + m_Position, chunk);
            m_Position += chunk;
            done += chunk;
        }
        if (done < size) {
            std::memset(out + done, 0, size - done);
            m_Short = true;
        }
        m_LastCount = done;
    }
    template <typename T>
    T read() {
        unsigned char bytes[sizeof(T)];
        if (m_End - m_Position >= sizeof(T)) {
            std::memcpy(bytes, m_Data.data() + m_Position, sizeof(T));
            m_Position += sizeof(T);
            m_LastCount = sizeof(T);
        } else {
            readBytes(bytes, sizeof(T));
        }
        T value = 0;
        for (std::size_t i = sizeof(T); i-- > 0;) {
            value = static_cast<T>((value << 8) | bytes[i]);
        }
        return value;
    }
    void skip(uint64_t size) {
        uint64_t done = 0;
        while (done < size && (m_Position < m_End || fill())) {
            const std::size_t chunk =
                static_cast<std::size_t>(std::min<uint64_t>(size - done, m_End - m_Position));
            m_Position += chunk;
            done += chunk;
        }
        if (done < size) {
            m_Short = true;
        }
        m_LastCount = static_cast<std::size_t>(done);
    }
    bool isShort() const { return m_Short; }
    std::size_t getLastCount() const { return m_LastCount; }

private:
    // Takes what the source holds decoded (decoding the next part when it
    // holds nothing); false at its end.
    bool fill() {
        m_Position = 0;
        m_End = 0;
        if (std::streambuf::traits_type::eq_int_type(m_Source.sgetc(),
                                                     std::streambuf::traits_type::eof())) {
            return false;
        }
        const std::streamsize available =
            std::min<std::streamsize>(std::max<std::streamsize>(m_Source.in_avail(), 1),
                                      static_cast<std::streamsize>(m_Data.size()));
        const std::streamsize got = m_Source.sgetn(m_Data.data(), available);
        m_End = got > 0 ? static_cast<std::size_t>(got) : 0;
        return m_End > 0;
    }

    std::streambuf& m_Source;
    std::vector<char> m_Data;
    std::size_t m_Position = 0;
    std::size_t m_End = 0;
    std::size_t m_LastCount = 0;
    bool m_Short = false;
};

class CTextRecordReader {
public:
    CTextRecordReader(CChunkInput& input, const std::string& path, bool withText)
        : m_Input(input), m_Path(path), m_WithText(withText) {}

    // Reads the next record; fills `texts` when `wanted(entry point)` says
    // so. False at the clean end of the data.
    bool read(const std::function<bool(uint64_t)>& wanted, CFunctionTexts& texts, bool& kept);

private:
    void require(const char* what) const {
        if (m_Input.isShort()) {
            throw std::runtime_error("truncated " + where() + ": " + what);
        }
    }
    uint32_t length(const char* what) {
        const uint32_t value = m_Input.read<uint32_t>();
        require(what);
        if (value >= MAXIMUM_LENGTH) {
            throw std::runtime_error(where() + ": " + what + " " + std::to_string(value) +
                                     " is not below " + std::to_string(MAXIMUM_LENGTH));
        }
        return value;
    }
    // Reads `size` bytes into `value`, up to the first zero byte.
    void textInto(std::string& value, uint32_t size) {
        value.resize(size);
        m_Input.readBytes(value.data(), size);
        const std::size_t end = value.find('\0');
        if (end != std::string::npos) {
            value.resize(end);
        }
    }
    std::string where() const {
        return ".flowGraphs record " + (m_Entry ? hex(*m_Entry) : std::string("?")) + " in " +
               m_Path;
    }
    // Reads one instruction into texts.m_Instructions[used] when `keep`.
    void readInstruction(bool keep, CFunctionTexts& texts, std::size_t& used);

    CChunkInput& m_Input;
    const std::string& m_Path;
    bool m_WithText;
    std::optional<uint64_t> m_Entry;
};

bool CTextRecordReader::read(const std::function<bool(uint64_t)>& wanted, CFunctionTexts& texts,
                             bool& kept) {
    m_Entry.reset();
    const uint32_t version = m_Input.read<uint32_t>();
    if (m_Input.isShort() && m_Input.getLastCount() == 0) {
        return false;
    }
    require("the version field");
    if (version != 4) {
        throw std::runtime_error(where() + ": version " + std::to_string(version) + " is not 4");
    }
    m_Entry = m_Input.read<uint64_t>();
    const uint32_t blockCount = m_Input.read<uint32_t>();
    const uint32_t edgeCount = m_Input.read<uint32_t>();
    require("the record header");
    kept = wanted(*m_Entry);
    texts.m_EntryPoint = *m_Entry;
    std::size_t used = 0;
    for (uint32_t block = 0; block < blockCount; ++block) {
        m_Input.skip(24);
        const uint32_t instructionCount = m_Input.read<uint32_t>();
        require("a block");
        for (uint32_t i = 0; i < instructionCount; ++i) {
            readInstruction(kept, texts, used);
        }
    }
    if (kept) {
        texts.m_Instructions.resize(used);
    }
    m_Input.skip(static_cast<uint64_t>(edgeCount) * 24);
    require("the edges");
    return true;
}

void CTextRecordReader::readInstruction(bool keep, CFunctionTexts& texts, std::size_t& used) {
    const uint64_t address = m_Input.read<uint64_t>();
    const uint32_t operandCount = m_Input.read<uint32_t>();
    require("an instruction");
    if (!keep) {
        for (uint32_t k = 0; k < operandCount; ++k) {
            m_Input.skip(4);
            m_Input.skip(length("operand length"));
            require("an operand");
        }
        m_Input.skip(4 + MNEMONIC_SIZE); // mnemonic prime, mnemonic
        const uint16_t byteCount = m_Input.read<uint16_t>();
        require("an instruction");
        m_Input.skip(byteCount + 12u); // raw bytes, call target, string reference
        m_Input.skip(length("text length"));
        require("an instruction text");
        return;
    }
    // The record's instructions reuse the storage of the last record's.
    if (used == texts.m_Instructions.size()) {
        texts.m_Instructions.emplace_back();
    }
    CInstructionText& instruction = texts.m_Instructions[used++];
    instruction.m_Address = address;
    instruction.m_Operands.resize(operandCount);
    for (uint32_t k = 0; k < operandCount; ++k) {
        m_Input.skip(4);
        textInto(instruction.m_Operands[k], length("operand length"));
        require("an operand");
    }
    m_Input.skip(4); // mnemonic prime
    textInto(instruction.m_Mnemonic, MNEMONIC_SIZE);
    const uint16_t byteCount = m_Input.read<uint16_t>();
    require("an instruction");
    m_Input.skip(byteCount);
    instruction.m_Size = byteCount;
    instruction.m_CallTarget = m_Input.read<uint64_t>();
    instruction.m_StringReference = m_Input.read<uint32_t>();
    const uint32_t textLength = length("text length");
    // Without texts, a record whose operands are in its text alone keeps it.
    if (!m_WithText && operandCount > 0) {
        m_Input.skip(textLength);
        require("an instruction text");
        instruction.m_Text.clear();
        return;
    }
    textInto(instruction.m_Text, textLength);
    require("an instruction text");
    if (instruction.m_Text.empty()) {
        instruction.m_Text = instruction.m_Mnemonic;
        for (uint32_t k = 0; k < operandCount; ++k) {
            instruction.m_Text += (k == 0 ? " " : ", ") + instruction.m_Operands[k];
        }
    }
}

} // namespace

void readInstructionTexts(const std::string& path, const std::vector<uint64_t>& wanted,
                          const std::function<void(const CFunctionTexts&)>& visit, bool withText,
                          bool decodeAhead) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw std::runtime_error("file not found: " + path);
    }
    CInputContent content(file, true, decodeAhead);
    CChunkInput input(content.buffer());
    CTextRecordReader reader(input, path, withText);
    // A record is visited once: a second record of the same function is
    // dropped, as the differ's reader drops it.
    std::vector<bool> visited(wanted.size(), false);
    std::size_t index = 0;
    const auto isWanted = [&](uint64_t entry) {
        const auto found = std::lower_bound(wanted.begin(), wanted.end(), entry);
        index = static_cast<std::size_t>(found - wanted.begin());
        return found != wanted.end() && *found == entry && !visited[index];
    };
    CFunctionTexts texts;
    try {
        bool kept = false;
        while (reader.read(isWanted, texts, kept)) {
            if (kept) {
                visited[index] = true;
                visit(texts);
            }
        }
    } catch (const std::ios_base::failure& error) {
        throw std::runtime_error("damaged compressed data in " + path + ": " +
                                 describeGzipError(error));
    }
}
