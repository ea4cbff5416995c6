// XML text escaping; see xmltext.h.
#include "xmltext.h"

#include "utf8.h"
#include "xmlentity.h"

namespace {

// The length of the character at the start of `text` (non-empty) and whether
// XML 1.0 can hold it; a byte that starts no valid sequence is one character.
struct CXmlCharacter {
    // At least 1, even for an invalid byte, so that the loops over a text advance.
    std::size_t m_Length;
    bool m_Allowed;
};

// Reads the first byte unchecked, so callers pass only non-empty text.
CXmlCharacter xmlCharacter(std::string_view text) {
    const unsigned char lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x20) {
        return {1, lead == '\t' || lead == '\n' || lead == '\r'};
    }
    const std::size_t length = utf8SequenceLength(text);
    if (length == 0) {
        return {1, false};
    }
    // U+FFFE and U+FFFF are EF BF BE and EF BF BF.
    const bool nonCharacter = length == 3 && text.substr(0, 2) == "\xEF\xBF" &&
                              (static_cast<unsigned char>(text[2]) & 0xFE) == 0xBE;
    return {length, !nonCharacter};
}

// U+FFFD in UTF-8. It is three bytes long and may stand for a single one, so an escaped text can
// outgrow the space reserved for it.
const char* const REPLACEMENT = "\xEF\xBF\xBD";

} // namespace

std::string escapeXml(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const CXmlCharacter character = xmlCharacter(text.substr(i));
        if (!character.m_Allowed) {
            escaped += REPLACEMENT;
            i += character.m_Length;
            continue;
        }
        if (const char* entity = xmlEntity(text[i])) {
            escaped += entity;
        } else {
            escaped.append(text.substr(i, character.m_Length));
        }
        i += character.m_Length;
    }
    return escaped;
}

bool needsXmlReplacement(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const CXmlCharacter character = xmlCharacter(text.substr(i));
        if (!character.m_Allowed) {
            return true;
        }
        i += character.m_Length;
    }
    return false;
}

// Doubling the backslash keeps a literal "\x01" in the text, which becomes "\\x01", apart from the
// byte 01, which becomes "\x01". A replaced character of several bytes is written byte by byte:
// U+FFFE gives "\xef\xbf\xbe".
std::string escapeRawBytes(std::string_view text) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string escaped;
    escaped.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const CXmlCharacter character = xmlCharacter(text.substr(i));
        for (std::size_t j = i; j < i + character.m_Length; ++j) {
            const unsigned char byte = static_cast<unsigned char>(text[j]);
            if (!character.m_Allowed) {
                escaped += "\\x";
                escaped += DIGITS[byte >> 4];
                escaped += DIGITS[byte & 0xF];
            } else if (byte == '\\') {
                escaped += "\\\\";
            } else {
                escaped += static_cast<char>(byte);
            }
        }
        i += character.m_Length;
    }
    return escaped;
}

// `name` is written unescaped, so it must be a valid XML name.
void writeXmlTextElement(std::ostream& out, std::string_view name, std::string_view text) {
    out << '<' << name;
    if (needsXmlReplacement(text)) {
        // The raw form is escaped for XML second, because it can still contain quotes, "&" and "<"
        // from the text.
        out << " raw=\"" << escapeXml(escapeRawBytes(text)) << '"';
    }
    out << '>' << escapeXml(text) << "</" << name << '>';
}

void writeXmlTextAttribute(std::ostream& out, std::string_view name, std::string_view text) {
    out << ' ' << name << "=\"" << escapeXml(text) << '"';
    // For the name "file" the second attribute is "fileRaw"; an element must not use that name for
    // another attribute.
    if (needsXmlReplacement(text)) {
        out << ' ' << name << "Raw=\"" << escapeXml(escapeRawBytes(text)) << '"';
    }
}
