// Reading instruction texts back from a .flowGraphs file; see
// instructiontexts.h. The record layout is the one flowgraphreader.cpp reads.
#include "instructiontexts.h"

#include "binaryinput.h"
#include "hex.h"
#include "inputcontent.h"

#include <algorithm>
#include <fstream>
#include <ios>
#include <optional>
#include <stdexcept>

namespace {

constexpr uint32_t MAXIMUM_LENGTH = 4096;
constexpr std::size_t MNEMONIC_SIZE = 32;

class CTextRecordReader {
public:
    CTextRecordReader(CBinaryInput& input, const std::string& path, bool withText)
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

    CBinaryInput& m_Input;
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
    CBinaryInput input(content.buffer());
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
        throw std::runtime_error("damaged compressed data in " + path + ": " + error.what());
    }
}
