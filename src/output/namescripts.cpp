// The disassembler scripts of ported names; see namescripts.h.
#include "namescripts.h"

#include "hex.h"

#include <ostream>

namespace {

// Turns ported function names and addresses into text that three disassemblers can load. Each
// writer walks the list once, in the order given, and sends every name through the escaping
// function of its own format. Titles go through commentText, so that a line break in one can't end
// the comment early. The functions share no state and leave it to the caller to check the stream.
constexpr char HEX_DIGITS[] = "0123456789abcdef";

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Hex digits without the "0x".
std::string hexAddress(uint64_t address) {
    // Needs hex to put exactly two characters before the digits; substr would throw
    // std::out_of_range on a shorter string.
    return hex(address).substr(2);
}

// A one-line comment text: line breaks and other control bytes become blanks.
std::string commentText(std::string_view text) {
    std::string line(text);
    for (char& c : line) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and be
        // blanked as well; as it is, UTF-8 text passes unchanged.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            c = ' ';
        }
    }
    return line;
}

} // namespace

std::string ghidraSymbolName(std::string_view name) {
    std::string field(name);
    for (char& c : field) {
        const auto byte = static_cast<unsigned char>(c);
        // Works byte by byte, so the length stays the same: a two-byte UTF-8 letter becomes two
        // underscores.
        if (byte <= 0x20 || byte >= 0x7F) {
            c = '_';
        }
    }
    if (!field.empty() && field[0] == '#') {
        field[0] = '_';
    }
    return field;
}

std::string idcStringLiteral(std::string_view name) {
    std::string literal = "\"";
    bool afterHexEscape = false;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        // After byte 0x01 the text "abg" comes out as \x61\x62g: a digit escaped for this reason
        // sets the flag again, so the run of hex digits stays escaped until g ends it.
        const bool escapeAsHex = byte < 0x20 || byte >= 0x7F || (afterHexEscape && isHexDigit(c));
        afterHexEscape = false;
        // Newline, carriage return and tab also satisfy escapeAsHex, so their short forms must be
        // tested before the hex branch.
        if (c == '\\' || c == '"') {
            literal += '\\';
            literal += c;
        } else if (c == '\n') {
            literal += "\\n";
        } else if (c == '\r') {
            literal += "\\r";
        } else if (c == '\t') {
            literal += "\\t";
        } else if (escapeAsHex) {
            literal += "\\x";
            literal += HEX_DIGITS[byte >> 4];
            literal += HEX_DIGITS[byte & 0xF];
            afterHexEscape = true;
        } else {
            literal += c;
        }
    }
    literal += '"';
    return literal;
}

std::string radareFlagName(std::string_view name) {
    std::string flag(name);
    for (char& c : flag) {
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '_' || c == '.';
        if (!kept) {
            c = '_';
        }
    }
    if (!flag.empty() && flag[0] >= '0' && flag[0] <= '9') {
        flag.insert(flag.begin(), '_');
    }
    return flag;
}

void writeGhidraSymbols(std::ostream& out, const std::vector<CNamedFunction>& functions) {
    for (const CNamedFunction& function : functions) {
        out << ghidraSymbolName(function.m_Name) << ' ' << hexAddress(function.m_Address) << " f\n";
    }
}

void writeIdcScript(std::ostream& out, const std::vector<CNamedFunction>& functions,
                    std::string_view title) {
    out << "// " << commentText(title) << "\n"
        << "#include <idc.idc>\n\n"
        << "static port(ea, name) {\n"
        << "    if (get_func_attr(ea, FUNCATTR_START) != ea) {\n"
        << "        add_func(ea, BADADDR);\n"
        << "    }\n"
        << "    return set_name(ea, name, SN_NOCHECK | SN_NOWARN);\n"
        << "}\n\n"
        << "static main() {\n"
        << "    auto named = 0;\n";
    for (const CNamedFunction& function : functions) {
        out << "    named = named + port(" << hex(function.m_Address) << ", "
            << idcStringLiteral(function.m_Name) << ");\n";
    }
    // The total is fixed here, while %d and the escaped \n are left for msg to handle when the
    // script runs.
    out << "    msg(\"%d of " << functions.size() << " names set\\n\", named);\n"
        << "}\n";
}

void writeRadareScript(std::ostream& out, const std::vector<CNamedFunction>& functions,
                       std::string_view title) {
    out << "# " << commentText(title) << "\n";
    for (const CNamedFunction& function : functions) {
        const std::string flag = radareFlagName(function.m_Name);
        const std::string address = hex(function.m_Address);
        out << "f " << flag;
        if (function.m_Size != 0) {
            out << ' ' << function.m_Size;
        }
        out << " @ " << address << "\nafn " << flag << " @ " << address << "\n";
    }
}
