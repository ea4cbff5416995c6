// Normalised instructions; see instructionnormaliser.h.
#include "instructionnormaliser.h"

#include "flowgraph.h"
#include "hex.h"
#include "programstrings.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>

namespace {

constexpr uint64_t HIGH_LOAD = 0x100000;
constexpr uint64_t POINTER_REACH = 256ull << 20;

// Branches and calls whose immediate is a code address.
bool isBranch(std::string_view bare) {
    for (const std::string_view prefix : {"notrack ", "bnd ", "rep ", "repne ", "lock "}) {
        if (bare.starts_with(prefix)) {
            bare.remove_prefix(prefix.size());
        }
    }
    return bare.starts_with("j") || bare.starts_with("call") || bare.starts_with("loop") ||
           bare == "b" || bare == "bl" || bare.starts_with("b.") || bare.starts_with("cb") ||
           bare.starts_with("tb") || bare == "blr" || bare == "br";
}

// Parses a number at `text[position]` ("0x1f", "42"); advances `position`.
std::optional<uint64_t> parseNumber(const std::string& text, std::size_t& position) {
    uint64_t value = 0;
    const char* begin = text.data() + position;
    const char* end = text.data() + text.size();
    int base = 10;
    if (end - begin > 2 && begin[0] == '0' && (begin[1] == 'x' || begin[1] == 'X')) {
        begin += 2;
        base = 16;
    }
    const std::from_chars_result result = std::from_chars(begin, end, value, base);
    if (result.ec != std::errc() || result.ptr == begin) {
        return std::nullopt;
    }
    position = static_cast<std::size_t>(result.ptr - text.data());
    return value;
}

// The value of an operand that is an immediate alone ("0x401000", "#0x10",
// "-8").
std::optional<uint64_t> immediateOf(const std::string& operand) {
    std::size_t position = 0;
    if (position < operand.size() && (operand[position] == '#' || operand[position] == '$')) {
        ++position;
    }
    bool negative = false;
    if (position < operand.size() && operand[position] == '-') {
        negative = true;
        ++position;
    }
    const std::optional<uint64_t> value = parseNumber(operand, position);
    if (!value || position != operand.size()) {
        return std::nullopt;
    }
    return negative ? ~*value + 1 : *value;
}

// Where the register `name` stands in a memory operand ("[rip + 0x10]"), as
// a word of its own; npos when it does not.
std::size_t findRegister(const std::string& text, const char* name) {
    const std::size_t length = std::char_traits<char>::length(name);
    const auto isWordCharacter = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
    };
    for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
        const bool startsWord = at == 0 || !isWordCharacter(text[at - 1]);
        const bool endsWord = at + length == text.size() || !isWordCharacter(text[at + length]);
        if (startsWord && endsWord && text.find('[') < at) {
            return at;
        }
    }
    return std::string::npos;
}

// Operands of a text ("eax, dword ptr [rbx + 4]"): split at the commas
// outside brackets and braces.
std::vector<std::string> splitOperandText(const std::string& text) {
    std::vector<std::string> operands(1);
    int depth = 0;
    for (const char c : text) {
        depth += (c == '[' || c == '{' || c == '(')   ? 1
                 : (c == ']' || c == '}' || c == ')') ? -1
                                                      : 0;
        if (c == ',' && depth == 0) {
            operands.emplace_back();
        } else if (!(c == ' ' && operands.back().empty())) {
            operands.back() += c;
        }
    }
    return operands;
}

// A reference replaced by a symbol: its key and its display text.
struct CSymbol {
    std::string m_Key;
    std::string m_Display;
    uint64_t m_DataAddress = 0;
    bool m_Named = true;
    // The key with a function reference as a placeholder, and the function.
    std::string m_PlainKey = m_Key;
    uint64_t m_FunctionAddress = 0;
};

class CFunctionNormaliser {
public:
    CFunctionNormaliser(const CFlowGraph& function, const CSideSymbols& symbols, bool withDisplay)
        : m_Symbols(symbols), m_WithDisplay(withDisplay) {
        for (CFlowGraph::Vertex block = 0; block < function.getBasicBlockCount(); ++block) {
            uint32_t index = 0;
            for (const CInstruction& instruction : function.getInstructions(block)) {
                m_Labels.push_back({function.getInstructionAddress(instruction), block, index++});
            }
        }
        std::sort(m_Labels.begin(), m_Labels.end(), [](const CLabel& left, const CLabel& right) {
            return left.m_Address < right.m_Address;
        });
    }

    CNormalisedInstruction normalise(const CInstructionText& instruction) const;

private:
    // ".B<block>" or ".B<block>+<index>" for an instruction of the function.
    std::optional<std::string> labelOf(uint64_t address) const {
        const auto found = std::lower_bound(
            m_Labels.begin(), m_Labels.end(), address,
            [](const CLabel& entry, uint64_t value) { return entry.m_Address < value; });
        if (found == m_Labels.end() || found->m_Address != address) {
            return std::nullopt;
        }
        std::string label = ".B" + std::to_string(found->m_Block);
        if (found->m_Index > 0) {
            label += "+" + std::to_string(found->m_Index);
        }
        return label;
    }
    // The key names the function only with the display (the change
    // classes settle function references pair by pair).
    CSymbol functionSymbol(uint64_t address) const {
        if (!m_WithDisplay) {
            return {"F", std::string(), 0, true, "F", address};
        }
        uint64_t key = 0;
        const std::string name = m_Symbols.displayName(address);
        if (m_Symbols.matchKey(address, key)) {
            return {"F" + hex(key), name, 0, true, "F", address};
        }
        const std::string unmatched = m_Symbols.unmatchedKey(address);
        return {unmatched[0] == 'F' ? unmatched : "U" + unmatched, name, 0, true, "F", address};
    }
    // What a data address stands for.
    CSymbol dataSymbol(const CInstructionText& instruction, uint64_t address) const {
        if (instruction.m_StringReference != 0) {
            // The key keeps the hash: the text read from the program is
            // for the eye only.
            const std::string name = "str_" + hex(instruction.m_StringReference).substr(2);
            std::string shown;
            if (m_WithDisplay && m_Symbols.strings() != nullptr) {
                shown = m_Symbols.strings()->shownText(address, instruction.m_StringReference);
            }
            return {"S" + name, shown.empty() ? name : shown};
        }
        if (m_Symbols.isFunction(address)) {
            return functionSymbol(address);
        }
        return {"D", m_WithDisplay ? "data_" + hex(address).substr(2) : std::string(), address};
    }
    std::optional<CSymbol> immediateSymbol(const CInstructionText& instruction,
                                           uint64_t value) const;
    CSymbol operand(const CInstructionText& instruction, const std::string& text) const;
    CSymbol memoryOperand(const CInstructionText& instruction, const std::string& text) const;

    const CSideSymbols& m_Symbols;
    bool m_WithDisplay;
    struct CLabel {
        uint64_t m_Address;
        uint32_t m_Block;
        uint32_t m_Index;
    };
    std::vector<CLabel> m_Labels;
};

std::optional<CSymbol> CFunctionNormaliser::immediateSymbol(const CInstructionText& instruction,
                                                            uint64_t value) const {
    const bool branch = isBranch(instruction.m_Mnemonic);
    if (branch && (instruction.m_CallTarget == 0 || value != instruction.m_CallTarget)) {
        if (std::optional<std::string> label = labelOf(value)) {
            return CSymbol{*label, *label, 0, false};
        }
    }
    if ((instruction.m_CallTarget != 0 && value == instruction.m_CallTarget) ||
        (branch && m_Symbols.isFunction(value))) {
        return functionSymbol(value);
    }
    if (branch) {
        // Code outside the function that is no function's start.
        return CSymbol{"C", m_WithDisplay ? hex(value) : std::string()};
    }
    // Other immediates are addresses only where the program's addresses
    // are absolute; otherwise they are constants.
    if (m_Symbols.isPointer(value) || instruction.m_Mnemonic == "adrp" ||
        instruction.m_Mnemonic == "adr") {
        if (std::optional<std::string> label = labelOf(value)) {
            return CSymbol{*label, *label, 0, false};
        }
        return dataSymbol(instruction, value);
    }
    return std::nullopt;
}

CSymbol CFunctionNormaliser::memoryOperand(const CInstructionText& instruction,
                                           const std::string& text) const {
    CSymbol result;
    result.m_Named = false;
    // rip-relative: the address is the next instruction's plus the
    // displacement.
    const std::size_t rip = findRegister(text, "rip");
    if (rip != std::string::npos) {
        std::size_t position = rip + 3;
        while (position < text.size() && text[position] == ' ') {
            ++position;
        }
        bool negative = false;
        uint64_t displacement = 0;
        std::size_t end = rip + 3;
        if (position < text.size() && (text[position] == '+' || text[position] == '-')) {
            negative = text[position] == '-';
            ++position;
            while (position < text.size() && text[position] == ' ') {
                ++position;
            }
            if (const std::optional<uint64_t> value = parseNumber(text, position)) {
                displacement = *value;
                end = position;
            }
        }
        const uint64_t next = instruction.m_Address + instruction.m_Size;
        const uint64_t target = negative ? next - displacement : next + displacement;
        const CSymbol symbol = dataSymbol(instruction, target);
        const std::string before = text.substr(0, rip);
        const std::string after = text.substr(end);
        return {before + "rip + @" + symbol.m_Key + after,
                m_WithDisplay ? before + "rip + " + symbol.m_Display + after : std::string(),
                symbol.m_DataAddress,
                true,
                before + "rip + @" + symbol.m_PlainKey + after,
                symbol.m_FunctionAddress};
    }
    // Absolute addresses inside a memory operand of code loaded high.
    std::size_t copied = 0;
    for (std::size_t position = 0; position < text.size();) {
        const bool startsNumber =
            std::isdigit(static_cast<unsigned char>(text[position])) &&
            (position == 0 || !std::isalnum(static_cast<unsigned char>(text[position - 1])));
        if (!startsNumber) {
            ++position;
            continue;
        }
        const std::size_t start = position;
        const std::optional<uint64_t> value = parseNumber(text, position);
        if (!value) {
            position = start + 1;
            continue;
        }
        if (m_Symbols.isPointer(*value)) {
            const CSymbol symbol = dataSymbol(instruction, *value);
            result.m_Key += text.substr(copied, start - copied) + "@" + symbol.m_Key;
            result.m_PlainKey += text.substr(copied, start - copied) + "@" + symbol.m_PlainKey;
            if (result.m_FunctionAddress == 0) {
                result.m_FunctionAddress = symbol.m_FunctionAddress;
            }
            result.m_Display += text.substr(copied, start - copied) + symbol.m_Display;
            if (result.m_DataAddress == 0) {
                result.m_DataAddress = symbol.m_DataAddress;
            }
            result.m_Named = true;
            copied = position;
        }
    }
    result.m_Key += text.substr(copied);
    result.m_PlainKey += text.substr(copied);
    result.m_Display += text.substr(copied);
    return result;
}

CSymbol CFunctionNormaliser::operand(const CInstructionText& instruction,
                                     const std::string& text) const {
    if (const std::optional<uint64_t> value = immediateOf(text)) {
        if (std::optional<CSymbol> symbol = immediateSymbol(instruction, *value)) {
            symbol->m_Key = "@" + symbol->m_Key;
            symbol->m_PlainKey = "@" + symbol->m_PlainKey;
            return *symbol;
        }
        return {text, m_WithDisplay ? text : std::string(), 0, false};
    }
    return memoryOperand(instruction, text);
}

CNormalisedInstruction CFunctionNormaliser::normalise(const CInstructionText& instruction) const {
    CNormalisedInstruction result;
    if (m_WithDisplay) {
        result.m_Key = instruction.m_Mnemonic;
    }
    result.m_PlainKey = instruction.m_Mnemonic;
    if (m_WithDisplay) {
        result.m_Display = instruction.m_Mnemonic;
    }
    // A record may give its operands in the text alone.
    std::vector<std::string> textOperands;
    const std::vector<std::string>* operands = &instruction.m_Operands;
    if (operands->empty() && instruction.m_Text.size() > instruction.m_Mnemonic.size() + 1 &&
        instruction.m_Text.compare(0, instruction.m_Mnemonic.size() + 1,
                                   instruction.m_Mnemonic + " ") == 0) {
        textOperands =
            splitOperandText(instruction.m_Text.substr(instruction.m_Mnemonic.size() + 1));
        operands = &textOperands;
    }
    for (std::size_t k = 0; k < operands->size(); ++k) {
        const CSymbol symbol = operand(instruction, (*operands)[k]);
        const char* separator = k == 0 ? " " : ", ";
        if (m_WithDisplay) {
            result.m_Key += separator;
            result.m_Key += symbol.m_Key;
        }
        result.m_PlainKey += separator;
        result.m_PlainKey += symbol.m_PlainKey;
        if (result.m_FunctionAddress == 0) {
            result.m_FunctionAddress = symbol.m_FunctionAddress;
        }
        if (result.m_DataAddress == 0) {
            result.m_DataAddress = symbol.m_DataAddress;
        }
        result.m_Named = result.m_Named || symbol.m_Named;
        if (m_WithDisplay) {
            result.m_Display += (k == 0 ? " " : ", ") + symbol.m_Display;
        }
    }
    if (operands->empty() && instruction.m_Mnemonic.empty()) {
        // A record without operand records: its text is all there is.
        result.m_Key = instruction.m_Text;
        result.m_PlainKey = instruction.m_Text;
        result.m_Display = instruction.m_Text;
    }
    // The operands of a no-operation only pad to an alignment.
    if (instruction.m_Mnemonic == "nop") {
        result.m_Key = "nop";
        result.m_PlainKey = "nop";
    }
    return result;
}

} // namespace

uint64_t codeSignature(const CFlowGraph& function) {
    uint64_t hash = function.getPrime();
    for (const uint64_t part :
         {uint64_t{function.getBasicBlockCount()}, uint64_t{function.getEdgeCount()},
          uint64_t{function.getInstructions().size()}}) {
        hash = (hash ^ part) * 0x100000001b3ull;
    }
    return hash;
}

CSideSymbols::CSideSymbols(const CCallGraph& callGraph, const CFunctionMatches& matches,
                           bool primary)
    : m_CallGraph(callGraph) {
    m_Keys.reserve(matches.size());
    for (const CFunctionMatch& match : matches) {
        m_Keys.emplace_back(primary ? match.getPrimaryAddress() : match.getSecondaryAddress(),
                            match.getPrimaryAddress());
    }
    std::sort(m_Keys.begin(), m_Keys.end());
    for (const CFunctionMatch& match : matches) {
        const uint64_t code = codeSignature(*match.getPrimary());
        if (match.getPrimary()->getBasicBlockCount() > 0 &&
            code == codeSignature(*match.getSecondary())) {
            auto& [count, key] = m_SameCode[code];
            ++count;
            key = match.getPrimaryAddress();
        }
    }
    const uint32_t count = callGraph.getVertexCount();
    if (count > 0 && callGraph.getAddress(0) >= HIGH_LOAD) {
        m_PointerLow = callGraph.getAddress(0) & ~(HIGH_LOAD - 1);
        m_PointerHigh = callGraph.getAddress(count - 1) + POINTER_REACH;
    }
}

bool CSideSymbols::matchKey(uint64_t address, uint64_t& key) const {
    const auto found = std::lower_bound(m_Keys.begin(), m_Keys.end(), address,
                                        [](const std::pair<uint64_t, uint64_t>& entry,
                                           uint64_t value) { return entry.first < value; });
    if (found == m_Keys.end() || found->first != address) {
        return false;
    }
    key = found->second;
    return true;
}

bool CSideSymbols::isFunction(uint64_t address) const {
    return m_CallGraph.getVertex(address) != CCallGraph::ms_InvalidVertex;
}

std::string CSideSymbols::displayName(uint64_t address) const {
    const CCallGraph::Vertex vertex = m_CallGraph.getVertex(address);
    if (vertex == CCallGraph::ms_InvalidVertex) {
        return hex(address);
    }
    const std::string& name = m_CallGraph.getName(vertex);
    const std::string readable = readableName(name, address);
    if (readable == name) {
        return readable;
    }
    // An unnamed thunk (one instruction, jumping through an import's slot)
    // stands for the import.
    const CFlowGraph* function = m_CallGraph.getFlowGraph(vertex);
    if (function == nullptr || function->getInstructions().size() != 1) {
        return readable;
    }
    std::string import;
    uint32_t callees = 0;
    m_CallGraph.forEachCall(vertex, true, [&](const auto&, CCallGraph::Vertex callee) {
        ++callees;
        const CFlowGraph* code = m_CallGraph.getFlowGraph(callee);
        const std::string& calleeName = m_CallGraph.getName(callee);
        if ((code == nullptr || code->getBasicBlockCount() == 0) &&
            readableName(calleeName, m_CallGraph.getAddress(callee)) == calleeName) {
            import = calleeName;
        }
    });
    return callees == 1 && !import.empty() ? import : readable;
}

std::string CSideSymbols::rawName(uint64_t address) const {
    const CCallGraph::Vertex vertex = m_CallGraph.getVertex(address);
    return vertex == CCallGraph::ms_InvalidVertex ? hex(address) : m_CallGraph.getName(vertex);
}

std::string CSideSymbols::unmatchedKey(uint64_t address) const {
    const CCallGraph::Vertex vertex = m_CallGraph.getVertex(address);
    if (vertex == CCallGraph::ms_InvalidVertex) {
        return hex(address);
    }
    const std::string& name = m_CallGraph.getName(vertex);
    const CFlowGraph* function = m_CallGraph.getFlowGraph(vertex);
    if (readableName(name, address) != name && function != nullptr &&
        function->getBasicBlockCount() > 0) {
        // Unnamed: its code stands for it. When exactly one match pairs two
        // functions of that code, the function is taken for that match (a
        // function of the same code matched elsewhere: the references agree
        // with the match's).
        const uint64_t code = codeSignature(*function);
        const auto same = m_SameCode.find(code);
        if (same != m_SameCode.end() && same->second.first == 1) {
            return "F" + hex(same->second.second);
        }
        return "code:" + hex(code);
    }
    return name;
}

bool CSideSymbols::isPointer(uint64_t value) const {
    return value >= m_PointerLow && value < m_PointerHigh;
}

std::string readableName(const std::string& name, uint64_t address) {
    const bool numbered = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) != 0;
    });
    return numbered || name.empty() ? "sub_" + hex(address).substr(2) : name;
}

std::vector<CNormalisedInstruction> normaliseFunction(const CFunctionTexts& texts,
                                                      const CFlowGraph& function,
                                                      const CSideSymbols& symbols,
                                                      bool withDisplay) {
    const CFunctionNormaliser normaliser(function, symbols, withDisplay);
    std::vector<CNormalisedInstruction> result;
    result.reserve(texts.m_Instructions.size());
    for (const CInstructionText& instruction : texts.m_Instructions) {
        result.push_back(normaliser.normalise(instruction));
    }
    return result;
}

uint32_t keyHash(const std::string& key) {
    uint32_t hash = 0x811c9dc5u;
    for (const char c : key) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 0x01000193u;
    }
    return hash;
}
