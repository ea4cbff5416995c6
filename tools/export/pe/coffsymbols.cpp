// Reading the COFF symbol table and its string table.
#include "coffsymbols.h"

#include <cstring>

namespace {

constexpr uint32_t SYMBOLSIZE = 18;
constexpr uint16_t TYPE_FUNCTION = 0x20; // derived type "function", in bits 4-5
constexpr uint8_t CLASS_EXTERNAL = 2;
constexpr uint8_t CLASS_STATIC = 3;

// A symbol's name: up to 8 bytes in the entry itself, or, when its first four
// bytes are zero, the string table's text at the offset in the next four.
std::string symbolName(const CPeImage& image, const uint8_t* symbol, const uint8_t* strings,
                       uint32_t stringsSize, uint64_t index) {
    if (peRead32(symbol) != 0) {
        return std::string(reinterpret_cast<const char*>(symbol),
                           strnlen(reinterpret_cast<const char*>(symbol), 8));
    }
    const uint32_t nameOffset = peRead32(symbol + 4);
    const auto* text = reinterpret_cast<const char*>(strings);
    const std::size_t length =
        nameOffset < stringsSize ? strnlen(text + nameOffset, stringsSize - nameOffset) : 0;
    if (nameOffset < 4 || nameOffset + length >= stringsSize) {
        image.fail("damaged COFF symbol table: the name of symbol " + std::to_string(index) +
                   " lies outside the string table");
    }
    return std::string(text + nameOffset, length);
}

} // namespace

std::vector<CCoffFunctionSymbol> readCoffFunctionSymbols(const CPeImage& image) {
    std::vector<CCoffFunctionSymbol> symbols;
    const uint64_t offset = image.getSymbolTableOffset();
    const uint64_t count = image.getSymbolCount();
    if (offset == 0 || count == 0) {
        return symbols;
    }
    const uint8_t* table = image.fileDataAt(offset, count * SYMBOLSIZE, "the COFF symbol table");
    // The string table follows the symbols; its first four bytes hold its size.
    const uint64_t stringsOffset = offset + count * SYMBOLSIZE;
    const uint8_t* strings = image.fileDataAt(stringsOffset, 4, "the COFF string table");
    const uint32_t stringsSize = peRead32(strings);
    if (stringsSize < 4) {
        image.fail("damaged COFF string table: its size " + std::to_string(stringsSize) +
                   " is below 4");
    }
    image.fileDataAt(stringsOffset, stringsSize, "the COFF string table");
    // Sections are kept by address; COFF numbers them in table order.
    std::vector<const CPeSection*> sectionByNumber(image.getSections().size() + 1, nullptr);
    for (const CPeSection& section : image.getSections()) {
        sectionByNumber[section.m_Index] = &section;
    }
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* symbol = table + i * SYMBOLSIZE;
        const uint8_t auxiliaries = symbol[17];
        const auto sectionNumber = static_cast<int16_t>(peRead16(symbol + 12));
        const uint16_t type = peRead16(symbol + 14);
        const uint8_t storageClass = symbol[16];
        const uint64_t index = i;
        i += auxiliaries;
        if ((type & 0x30) != TYPE_FUNCTION ||
            (storageClass != CLASS_EXTERNAL && storageClass != CLASS_STATIC) ||
            sectionNumber <= 0) {
            continue;
        }
        std::string name = symbolName(image, symbol, strings, stringsSize, index);
        const auto number = static_cast<std::size_t>(sectionNumber);
        const CPeSection* section =
            number < sectionByNumber.size() ? sectionByNumber[number] : nullptr;
        if (section == nullptr || !section->isExecutable() || name.empty()) {
            continue;
        }
        const uint64_t address = section->m_Address + peRead32(symbol + 8);
        // A value past the section's end names no code.
        if (image.isExecutableAddress(address)) {
            symbols.push_back({address, std::move(name), storageClass == CLASS_EXTERNAL});
        }
    }
    return symbols;
}
