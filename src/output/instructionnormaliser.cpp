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

// The lowest function address from which a program counts as loaded high, and also the granule its
// start is rounded down to; the mask in CSideSymbols needs it to be a power of two.
constexpr uint64_t HIGH_LOAD = 0x100000;
// How far past the last function's address a value still counts as a pointer: 256 MiB, so that
// data placed after the code is included.
constexpr uint64_t POINTER_REACH = 256ull << 20;

// Branches and calls whose immediate is a code address.
bool isBranch(std::string_view bare) {
    // Each prefix is tried once, in this order, so "bnd jmp" is judged as "jmp".
    for (const std::string_view prefix : {"notrack ", "bnd ", "rep ", "repne ", "lock "}) {
        if (bare.starts_with(prefix)) {
            bare.remove_prefix(prefix.size());
        }
    }
    // The "b" forms are compared whole or with their dot, because a bare "b" prefix would also
    // take in mnemonics such as "bic" or "bswap".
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
    // More than two characters must remain for the hexadecimal form, so a lone "0x" is read as the
    // decimal 0 and stops at the "x".
    if (end - begin > 2 && begin[0] == '0' && (begin[1] == 'x' || begin[1] == 'X')) {
        begin += 2;
        base = 16;
    }
    const std::from_chars_result result = std::from_chars(begin, end, value, base);
    // A value beyond 64 bits fails here like text without digits, and `position` is left where it
    // was so that the caller can go on from there.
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
    // The number has to use up the whole operand; "0x10 + 4" or "8]" is no immediate and goes on
    // to be treated as a memory operand.
    if (!value || position != operand.size()) {
        return std::nullopt;
    }
    // Negation in two's complement without a signed type: "-8" gives 0xfffffffffffffff8.
    return negative ? ~*value + 1 : *value;
}

// Where the register `name` stands in a memory operand ("[rip + 0x10]"), as
// a word of its own; npos when it does not.
std::size_t findRegister(const std::string& text, const char* name) {
    const std::size_t length = std::char_traits<char>::length(name);
    const auto isWordCharacter = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
    };
    // Goes on past hits inside longer words, and accepts one only when the text's first bracket
    // stands before it. In "dword ptr [rip + 0x10]" the bracket is at 10 and the result is 11;
    // without a bracket find gives npos, which is not below any position.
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
    // Starts with one empty operand so that back() is valid from the first character on; an empty
    // text therefore yields one empty operand, not none.
    std::vector<std::string> operands(1);
    int depth = 0;
    for (const char c : text) {
        // The depth keeps the commas of an address together: "x0, [x1, #8]" splits into "x0" and
        // "[x1, #8]".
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

// The address a rip-relative memory operand, whose "rip" stands at `rip`,
// refers to: the next instruction's plus the displacement. `end` is set past
// the displacement.
uint64_t ripTarget(const CInstructionText& instruction, const std::string& text, std::size_t rip,
                   std::size_t& end) {
    std::size_t position = rip + 3;
    while (position < text.size() && text[position] == ' ') {
        ++position;
    }
    bool negative = false;
    uint64_t displacement = 0;
    // Preset to just after "rip" for the case without a readable displacement, where the operand
    // refers to the next instruction itself.
    end = rip + 3;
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
    // An instruction of 7 bytes at 0x401000 with "[rip + 0x10]" refers to 0x401000 + 7 + 0x10 =
    // 0x401017. The size matters: the same data reached by a longer encoding has another
    // displacement.
    const uint64_t next = instruction.m_Address + instruction.m_Size;
    return negative ? next - displacement : next + displacement;
}

// Calls `visit(start, end, value)` for every number of `text` that starts a
// word, in order.
template <typename Visit>
void forEachNumber(const std::string& text, const Visit& visit) {
    for (std::size_t position = 0; position < text.size();) {
        // A digit after a letter or digit belongs to a word, so the 8 of "r8" and the 1 of "xmm1"
        // are not numbers, while the 4 of "rax*4" is.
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
            // Stepping one character is enough to skip a number that does not fit: its other
            // digits each follow a digit and so start no number.
            position = start + 1;
            continue;
        }
        visit(start, position, *value);
    }
}

// A reference replaced by a symbol: its key and its display text.
struct CSymbol {
    std::string m_Key;
    std::string m_Display;
    // True when a reference was replaced by a name, whether of a function, a string or data;
    // labels and plain constants set it to false.
    bool m_Named = true;
};

// Keeps the first address an instruction refers to.
void keepFirst(uint64_t& first, uint64_t address) {
    // Zero doubles as "none yet", so an address of 0 is not recorded and later references leave
    // the first one in place.
    if (first == 0) {
        first = address;
    }
}

// The operands of `instruction`: its operand records, or where it has none
// and its text continues its mnemonic, the text's operands (in `split`).
const std::vector<std::string>& operandsOf(const CInstructionText& instruction,
                                           std::vector<std::string>& split) {
    // The space after the mnemonic is required so that a mnemonic "mov" does not match the start
    // of "movzx eax, cl". The result refers either to `split` or to the instruction, so both must
    // outlive its use.
    if (instruction.m_Operands.empty() &&
        instruction.m_Text.size() > instruction.m_Mnemonic.size() + 1 &&
        instruction.m_Text.compare(0, instruction.m_Mnemonic.size(), instruction.m_Mnemonic) == 0 &&
        instruction.m_Text[instruction.m_Mnemonic.size()] == ' ') {
        split = splitOperandText(instruction.m_Text.substr(instruction.m_Mnemonic.size() + 1));
        return split;
    }
    return instruction.m_Operands;
}

// Rewrites instructions of one function so that they compare equal across two programs whose
// addresses differ. It gives a plain key, which leaves function and data addresses open and
// reports the first of each apart, and on request a full key with a display text. The plain and
// the full path decide every reference by the same tests and must be changed together. It keeps a
// reference to the symbols, which must outlive it.
class CFunctionNormaliser {
public:
    CFunctionNormaliser(const CFlowGraph& function, const CSideSymbols& symbols, bool withDisplay)
        : m_Symbols(symbols), m_WithDisplay(withDisplay) {
        for (CFlowGraph::Vertex block = 0; block < function.getBasicBlockCount(); ++block) {
            uint32_t index = 0;
            for (const CInstruction& instruction : function.getInstructions(block)) {
                // The index restarts at 0 in each block, so a label depends on the block and the
                // place in it and not on the address.
                m_Labels.push_back({function.getInstructionAddress(instruction), block, index++});
            }
        }
        // appendLabel finds addresses by binary search and needs this order.
        std::sort(m_Labels.begin(), m_Labels.end(), [](const CLabel& left, const CLabel& right) {
            return left.m_Address < right.m_Address;
        });
    }

    // Always fills the plain key and its two addresses; the full key, the display text and the
    // named flag are set only when the object was made with display.
    CNormalisedInstruction normalise(const CInstructionText& instruction) const;
    // Sets `key` to the plain key of `instruction`, `function` and `data` to
    // the first function and data address it refers to that the key leaves
    // open (0: none). `split` is room for operands split from the text.
    void plainKey(const CInstructionText& instruction, std::string& key, uint64_t& function,
                  uint64_t& data, std::vector<std::string>& split) const;

private:
    // ".B<block>" or ".B<block>+<index>" for an instruction of the function.
    std::optional<std::string> labelOf(uint64_t address) const {
        std::string label;
        if (!appendLabel(address, label)) {
            return std::nullopt;
        }
        return label;
    }
    // Appends the label of the instruction at `address`; false when no
    // instruction of the function is there.
    bool appendLabel(uint64_t address, std::string& out) const {
        const auto found = std::lower_bound(
            m_Labels.begin(), m_Labels.end(), address,
            [](const CLabel& entry, uint64_t value) { return entry.m_Address < value; });
        // lower_bound gives the first entry not below the address, so the equality test is needed
        // to reject addresses between instructions. `out` is untouched on failure, which
        // plainImmediate relies on.
        if (found == m_Labels.end() || found->m_Address != address) {
            return false;
        }
        // Sixteen characters are enough for a 32-bit number, which has at most ten digits.
        char digits[16];
        out += ".B";
        out.append(digits, std::to_chars(digits, digits + sizeof digits, found->m_Block).ptr);
        // A block's first instruction is labelled by the block alone: ".B3" for index 0, ".B3+2"
        // for index 2.
        if (found->m_Index > 0) {
            out += '+';
            out.append(digits, std::to_chars(digits, digits + sizeof digits, found->m_Index).ptr);
        }
        return true;
    }
    // The key names the function by its match or its code (the plain key
    // leaves it open: the change classes settle function references pair
    // by pair).
    CSymbol functionSymbol(uint64_t address) const {
        uint64_t key = 0;
        const std::string name = m_Symbols.displayName(address);
        // The key of a match is its primary address on both sides, so references to two matched
        // functions agree even though their own addresses differ.
        if (m_Symbols.matchKey(address, key)) {
            return {"F" + hex(key), name, true};
        }
        const std::string unmatched = m_Symbols.unmatchedKey(address);
        // unmatchedKey may already answer with "F" and a match's address; that is kept as it is so
        // that it equals the key of a matched reference.
        return {unmatched[0] == 'F' ? unmatched : "U" + unmatched, name, true};
    }
    // What a data address stands for.
    CSymbol dataSymbol(const CInstructionText& instruction, uint64_t address) const {
        // A string reference comes first: its hash tells the contents, so the key survives the
        // string moving to another address.
        if (instruction.m_StringReference != 0) {
            // The key keeps the hash: the text read from the program is
            // for the eye only.
            const std::string name = "str_" + hex(instruction.m_StringReference).substr(2);
            std::string shown;
            if (m_Symbols.strings() != nullptr) {
                shown = m_Symbols.strings()->shownText(address, instruction.m_StringReference);
            }
            return {"S" + name, shown.empty() ? name : shown};
        }
        if (m_Symbols.isFunction(address)) {
            return functionSymbol(address);
        }
        // All other data shares the key "D", since its address may differ between the programs;
        // the address appears only in the display text.
        return {"D", "data_" + hex(address).substr(2)};
    }
    std::optional<CSymbol> immediateSymbol(const CInstructionText& instruction,
                                           uint64_t value) const;
    CSymbol operand(const CInstructionText& instruction, const std::string& text) const;
    CSymbol memoryOperand(const CInstructionText& instruction, const std::string& text) const;
    // The same for the plain key: appended to `out`.
    void plainData(const CInstructionText& instruction, uint64_t address, std::string& out,
                   uint64_t& function, uint64_t& data) const;
    bool plainImmediate(const CInstructionText& instruction, uint64_t value, std::string& out,
                        uint64_t& function, uint64_t& data) const;
    void plainOperand(const CInstructionText& instruction, const std::string& text,
                      std::string& out, uint64_t& function, uint64_t& data) const;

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
    // A value that is the recorded call target is kept out of the labels, so a function calling
    // its own start refers to a function and not to ".B0".
    if (branch && (instruction.m_CallTarget == 0 || value != instruction.m_CallTarget)) {
        if (std::optional<std::string> label = labelOf(value)) {
            return CSymbol{*label, *label, false};
        }
    }
    // Besides calls this covers jumps to the start of another function, which are recognised by
    // the target alone.
    if ((instruction.m_CallTarget != 0 && value == instruction.m_CallTarget) ||
        (branch && m_Symbols.isFunction(value))) {
        return functionSymbol(value);
    }
    if (branch) {
        // Code outside the function that is no function's start.
        return CSymbol{"C", hex(value)};
    }
    // Other immediates are addresses only where the program's addresses
    // are absolute; otherwise they are constants.
    if (m_Symbols.isPointer(value) || instruction.m_Mnemonic == "adrp" ||
        instruction.m_Mnemonic == "adr") {
        // Labels are tried before data because code can take the address of an instruction in its
        // own function.
        if (std::optional<std::string> label = labelOf(value)) {
            return CSymbol{*label, *label, false};
        }
        return dataSymbol(instruction, value);
    }
    // No symbol: the value is a constant and operand keeps its text unchanged.
    return std::nullopt;
}

bool CFunctionNormaliser::plainImmediate(const CInstructionText& instruction, uint64_t value,
                                         std::string& out, uint64_t& function,
                                         uint64_t& data) const {
    // As immediateSymbol decides.
    const bool branch = isBranch(instruction.m_Mnemonic);
    // Written ahead because appendLabel and plainData append straight to `out`; the pop_back at
    // the end takes it away again when the value proves a constant. Up to there nothing else has
    // been appended.
    out += '@';
    if (branch && (instruction.m_CallTarget == 0 || value != instruction.m_CallTarget) &&
        appendLabel(value, out)) {
        return true;
    }
    if ((instruction.m_CallTarget != 0 && value == instruction.m_CallTarget) ||
        (branch && m_Symbols.isFunction(value))) {
        // Only the letter goes into the key. The address is handed back through `function`, so
        // that the caller can compare the two sides' targets by its own rules.
        out += 'F';
        keepFirst(function, value);
        return true;
    }
    if (branch) {
        out += 'C';
        return true;
    }
    if (m_Symbols.isPointer(value) || instruction.m_Mnemonic == "adrp" ||
        instruction.m_Mnemonic == "adr") {
        if (!appendLabel(value, out)) {
            plainData(instruction, value, out, function, data);
        }
        return true;
    }
    out.pop_back();
    return false;
}

void CFunctionNormaliser::plainData(const CInstructionText& instruction, uint64_t address,
                                    std::string& out, uint64_t& function, uint64_t& data) const {
    // As dataSymbol decides.
    if (instruction.m_StringReference != 0) {
        // Must spell a string as dataSymbol does, "S" followed by "str_" and the hash digits, or
        // the plain and the full key would disagree about it.
        out += "Sstr_";
        out += hexDigits(instruction.m_StringReference);
    } else if (m_Symbols.isFunction(address)) {
        out += 'F';
        keepFirst(function, address);
    } else {
        out += 'D';
        keepFirst(data, address);
    }
}

CSymbol CFunctionNormaliser::memoryOperand(const CInstructionText& instruction,
                                           const std::string& text) const {
    CSymbol result;
    result.m_Named = false;
    const std::size_t rip = findRegister(text, "rip");
    if (rip != std::string::npos) {
        std::size_t end = 0;
        // ripTarget sets `end`, so it must run before the text after the displacement is cut out
        // below.
        const CSymbol symbol = dataSymbol(instruction, ripTarget(instruction, text, rip, end));
        const std::string before = text.substr(0, rip);
        // With a plain data target, "dword ptr [rip + 0x10]" becomes "dword ptr [rip + @D]" in the
        // key. A negative displacement is written with the same plus sign, since the sign only
        // reflects the layout.
        const std::string after = text.substr(end);
        return {before + "rip + @" + symbol.m_Key + after,
                before + "rip + " + symbol.m_Display + after, true};
    }
    // Absolute addresses inside a memory operand of code loaded high.
    std::size_t copied = 0;
    forEachNumber(text, [&](std::size_t start, std::size_t end, uint64_t value) {
        // Numbers outside the pointer range, such as the 4 in "[rbx + 4]", stay in the text as
        // offsets or scales. Registers pass through here too and come out unchanged.
        if (m_Symbols.isPointer(value)) {
            const CSymbol symbol = dataSymbol(instruction, value);
            result.m_Key += text.substr(copied, start - copied) + "@" + symbol.m_Key;
            result.m_Display += text.substr(copied, start - copied) + symbol.m_Display;
            result.m_Named = true;
            // Marks the text up to here as done; the next hit or the tail after the loop copies on
            // from this point, so no part is lost or repeated.
            copied = end;
        }
    });
    result.m_Key += text.substr(copied);
    result.m_Display += text.substr(copied);
    return result;
}

void CFunctionNormaliser::plainOperand(const CInstructionText& instruction, const std::string& text,
                                       std::string& out, uint64_t& function, uint64_t& data) const {
    // As operand and memoryOperand decide.
    if (const std::optional<uint64_t> value = immediateOf(text)) {
        if (!plainImmediate(instruction, *value, out, function, data)) {
            out += text;
        }
        return;
    }
    const std::size_t rip = findRegister(text, "rip");
    if (rip != std::string::npos) {
        std::size_t end = 0;
        const uint64_t target = ripTarget(instruction, text, rip, end);
        // Appends pieces of the text directly and builds no temporary strings, in contrast to
        // memoryOperand, but must give the same characters apart from what the plain key leaves
        // open.
        out.append(text, 0, rip);
        out += "rip + @";
        plainData(instruction, target, out, function, data);
        out.append(text, end);
        return;
    }
    std::size_t copied = 0;
    forEachNumber(text, [&](std::size_t start, std::size_t end, uint64_t value) {
        if (m_Symbols.isPointer(value)) {
            out.append(text, copied, start - copied);
            out += '@';
            plainData(instruction, value, out, function, data);
            copied = end;
        }
    });
    // Copies the rest, or the whole operand when nothing was replaced.
    out.append(text, copied);
}

CSymbol CFunctionNormaliser::operand(const CInstructionText& instruction,
                                     const std::string& text) const {
    if (const std::optional<uint64_t> value = immediateOf(text)) {
        if (std::optional<CSymbol> symbol = immediateSymbol(instruction, *value)) {
            // The mark keeps a symbol apart from an operand that merely reads the same, and
            // matches the one plainImmediate writes.
            symbol->m_Key = "@" + symbol->m_Key;
            return *symbol;
        }
        return {text, text, false};
    }
    return memoryOperand(instruction, text);
}

void CFunctionNormaliser::plainKey(const CInstructionText& instruction, std::string& key,
                                   uint64_t& function, uint64_t& data,
                                   std::vector<std::string>& split) const {
    // Assigning instead of building a new string lets a caller reuse the buffer; the addresses are
    // reset because keepFirst would otherwise hold on to those of the previous instruction.
    key = instruction.m_Mnemonic;
    function = 0;
    data = 0;
    const std::vector<std::string>& operands = operandsOf(instruction, split);
    for (std::size_t k = 0; k < operands.size(); ++k) {
        key += k == 0 ? " " : ", ";
        plainOperand(instruction, operands[k], key, function, data);
    }
    // Without this, records lacking both mnemonic and operands would all get the same empty key
    // and compare equal.
    if (operands.empty() && instruction.m_Mnemonic.empty()) {
        // A record without operand records: its text is all there is.
        key = instruction.m_Text;
    }
    // The operands of a no-operation only pad to an alignment.
    if (instruction.m_Mnemonic == "nop") {
        // Replaces the operands already appended, so padding of different lengths compares equal.
        key = "nop";
    }
}

CNormalisedInstruction CFunctionNormaliser::normalise(const CInstructionText& instruction) const {
    CNormalisedInstruction result;
    std::vector<std::string> split;
    // `split` serves both calls of operandsOf in turn; the operands found by plainKey are no
    // longer used when it is filled again.
    plainKey(instruction, result.m_PlainKey, result.m_FunctionAddress, result.m_DataAddress, split);
    if (!m_WithDisplay) {
        return result;
    }
    result.m_Key = instruction.m_Mnemonic;
    result.m_Display = instruction.m_Mnemonic;
    const std::vector<std::string>& operands = operandsOf(instruction, split);
    for (std::size_t k = 0; k < operands.size(); ++k) {
        const CSymbol symbol = operand(instruction, operands[k]);
        const char* separator = k == 0 ? " " : ", ";
        result.m_Key += separator;
        result.m_Key += symbol.m_Key;
        // One named operand is enough to mark the whole instruction.
        result.m_Named = result.m_Named || symbol.m_Named;
        result.m_Display += separator;
        result.m_Display += symbol.m_Display;
    }
    if (operands.empty() && instruction.m_Mnemonic.empty()) {
        result.m_Key = instruction.m_Text;
        result.m_Display = instruction.m_Text;
    }
    if (instruction.m_Mnemonic == "nop") {
        // Only the key is cut down; the display text keeps the operands.
        result.m_Key = "nop";
    }
    return result;
}

} // namespace

// Folds the counts of blocks, edges and instructions into the function's prime value, with
// unsigned arithmetic that wraps. Equal inputs give equal results on both sides, but differing
// code can share a signature, so equality is strong evidence and no proof.
uint64_t codeSignature(const CFlowGraph& function) {
    uint64_t hash = function.getPrime();
    for (const uint64_t part :
         {uint64_t{function.getBasicBlockCount()}, uint64_t{function.getEdgeCount()},
          uint64_t{function.getInstructions().size()}}) {
        hash = (hash ^ part) * 0x100000001b3ull;
    }
    return hash;
}

// Collects what one side needs to name references: the sorted table from this side's addresses to
// the primary ones, the signatures shared by both functions of a match, and the range in which a
// number counts as a pointer. The call graph is kept by reference and must outlive the object.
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
        // Functions without blocks are left out, as they have no code that could identify them.
        if (match.getPrimary()->getBasicBlockCount() > 0 &&
            code == codeSignature(*match.getSecondary())) {
            auto& [count, key] = m_SameCode[code];
            ++count;
            // Later matches of the same signature overwrite this address, which does no harm
            // because unmatchedKey uses it only when the count is 1.
            key = match.getPrimaryAddress();
        }
    }
    const uint32_t count = callGraph.getVertexCount();
    // The first and last vertex stand for the lowest and highest function address. Functions from
    // 0x401000 to 0x40f000 give the range 0x400000 up to, but not including, 0x1040f000. When the
    // first lies below HIGH_LOAD the range is not set here, as small constants could not be told
    // from addresses.
    if (count > 0 && callGraph.getAddress(0) >= HIGH_LOAD) {
        m_PointerLow = callGraph.getAddress(0) & ~(HIGH_LOAD - 1);
        m_PointerHigh = callGraph.getAddress(count - 1) + POINTER_REACH;
    }
}

bool CSideSymbols::matchKey(uint64_t address, uint64_t& key) const {
    const auto found = std::lower_bound(m_Keys.begin(), m_Keys.end(), address,
                                        [](const std::pair<uint64_t, uint64_t>& entry,
                                           uint64_t value) { return entry.first < value; });
    // The search may stop at the next higher address, so only an exact hit counts; `key` is left
    // unchanged otherwise.
    if (found == m_Keys.end() || found->first != address) {
        return false;
    }
    key = found->second;
    return true;
}

bool CSideSymbols::isFunction(uint64_t address) const {
    return m_CallGraph.getVertex(address) != CCallGraph::ms_InvalidVertex;
}

// Tries the function's own name first, then the import behind a one-instruction thunk, then the
// made-up name of readableName. An address that starts no function is shown as a number.
std::string CSideSymbols::displayName(uint64_t address) const {
    const CCallGraph::Vertex vertex = m_CallGraph.getVertex(address);
    if (vertex == CCallGraph::ms_InvalidVertex) {
        return hex(address);
    }
    const std::string& name = m_CallGraph.getName(vertex);
    const std::string readable = readableName(name, address);
    // readableName returns a real name unchanged, so equality means the function needs no
    // substitute.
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
        // The callee must have no code of its own and a real name, or it is not taken for an
        // import.
        if ((code == nullptr || code->getBasicBlockCount() == 0) &&
            readableName(calleeName, m_CallGraph.getAddress(callee)) == calleeName) {
            import = calleeName;
        }
    });
    // With several callees it would be unclear which one the thunk stands for, so exactly one is
    // required.
    return callees == 1 && !import.empty() ? import : readable;
}

std::string CSideSymbols::rawName(uint64_t address) const {
    const CCallGraph::Vertex vertex = m_CallGraph.getVertex(address);
    return vertex == CCallGraph::ms_InvalidVertex ? hex(address) : m_CallGraph.getName(vertex);
}

// Picks the steadiest identity there is for a function without a match: its real name, or for an
// unnamed one its code. A function without blocks keeps its recorded name, as there is no code to
// go by.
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
        // With a count of 2 or more, several matches share the code and none can be preferred, so
        // the signature itself becomes the key.
        if (same != m_SameCode.end() && same->second.first == 1) {
            return "F" + hex(same->second.second);
        }
        return "code:" + hex(code);
    }
    return name;
}

// The lower bound belongs to the range and the upper one does not.
bool CSideSymbols::isPointer(uint64_t value) const {
    return value >= m_PointerLow && value < m_PointerHigh;
}

// A name made of digits alone counts as no name, like an empty one, and is replaced by "sub_" and
// the address digits. Callers compare the result with the input to learn whether a function is
// named.
std::string readableName(const std::string& name, uint64_t address) {
    const bool numbered = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        // The cast is needed because isdigit is undefined for negative values, which a char above
        // 127 can have.
        return std::isdigit(static_cast<unsigned char>(c)) != 0;
    });
    return numbered || name.empty() ? "sub_" + hex(address).substr(2) : name;
}

// Gives one result per text, in the same order, so results and texts share their indices.
// `function` supplies the labels only; the instructions come from `texts`.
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

// The lean variant for comparing many instructions: it keeps a hash instead of the key and builds
// no display text. Former contents of `keys` are replaced and its storage is reused.
void plainKeys(const CFunctionTexts& texts, const CFlowGraph& function, const CSideSymbols& symbols,
               std::vector<CPlainKey>& keys) {
    const CFunctionNormaliser normaliser(function, symbols, false);
    keys.resize(texts.m_Instructions.size());
    // Shared by all rounds so that their memory is not allocated anew for each instruction;
    // plainKey overwrites both before reading them.
    std::string key;
    std::vector<std::string> split;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        normaliser.plainKey(texts.m_Instructions[i], key, keys[i].m_FunctionAddress,
                            keys[i].m_DataAddress, split);
        keys[i].m_Hash = keyHash(key);
    }
}

// Mixes in one byte after the other, so the order of characters counts. Equal keys give equal
// hashes, but with 32 bits different keys can collide.
uint32_t keyHash(const std::string& key) {
    uint32_t hash = 0x811c9dc5u;
    for (const char c : key) {
        // Without the cast a negative char would be sign-extended and alter the upper bits, making
        // the hash depend on whether the platform's char is signed.
        hash = (hash ^ static_cast<unsigned char>(c)) * 0x01000193u;
    }
    return hash;
}
