// The entities of the characters that XML markup gives a meaning.
#pragma once

// The entity that stands for `c` in XML text and attribute values ("&amp;",
// "&lt;", "&gt;", "&quot;", "&apos;"); null for every other character.
constexpr const char* xmlEntity(char c) {
    switch (c) {
    case '&':
        return "&amp;";
    case '<':
        return "&lt;";
    case '>':
        return "&gt;";
    case '"':
        return "&quot;";
    case '\'':
        return "&apos;";
    default:
        return nullptr;
    }
}
