// The named copy of an ELF program; see elfnamedcopy.h. Written without
// libelf, which only the exporter links: the change is small and regular
// (contents and a section header table appended, four header fields set).
#include "elfnamedcopy.h"

#include "hex.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace {

constexpr uint32_t SHT_SYMTAB = 2;
constexpr uint32_t SHT_STRTAB = 3;
constexpr uint32_t SHT_NOBITS = 8;
constexpr uint64_t SHF_ALLOC = 2;
constexpr uint64_t SHF_EXECINSTR = 4;
constexpr uint32_t SHN_LORESERVE = 0xFF00;
constexpr uint32_t SHN_ABS = 0xFFF1;
constexpr uint32_t SHN_XINDEX = 0xFFFF;
constexpr uint8_t STB_GLOBAL = 1;
constexpr uint8_t STT_FUNC = 2;

struct CSection {
    uint32_t m_Name = 0;
    uint32_t m_Type = 0;
    uint64_t m_Flags = 0;
    uint64_t m_Address = 0;
    uint64_t m_Offset = 0;
    uint64_t m_Size = 0;
    uint32_t m_Link = 0;
    uint32_t m_Info = 0;
    uint64_t m_Alignment = 0;
    uint64_t m_EntrySize = 0;
};

// Reads and writes the fields of one ELF class and byte order.
class CElfLayout {
public:
    CElfLayout(bool is64, bool bigEndian) : m_64(is64), m_BigEndian(bigEndian) {}

    bool is64() const { return m_64; }
    std::size_t headerSize() const { return m_64 ? 64 : 52; }
    std::size_t sectionHeaderSize() const { return m_64 ? 64 : 40; }
    std::size_t symbolSize() const { return m_64 ? 24 : 16; }
    std::size_t wordSize() const { return m_64 ? 8 : 4; }

    uint64_t read(std::string_view bytes, std::size_t offset, std::size_t width) const {
        uint64_t value = 0;
        for (std::size_t i = 0; i < width; ++i) {
            const auto byte = static_cast<unsigned char>(bytes[offset + i]);
            const std::size_t shift = m_BigEndian ? (width - 1 - i) * 8 : i * 8;
            value |= static_cast<uint64_t>(byte) << shift;
        }
        return value;
    }
    void write(std::string& bytes, std::size_t offset, std::size_t width, uint64_t value) const {
        for (std::size_t i = 0; i < width; ++i) {
            const std::size_t shift = m_BigEndian ? (width - 1 - i) * 8 : i * 8;
            bytes[offset + i] = static_cast<char>((value >> shift) & 0xFF);
        }
    }

    CSection readSection(std::string_view bytes, std::size_t at) const {
        CSection section;
        const std::size_t word = wordSize();
        section.m_Name = static_cast<uint32_t>(read(bytes, at, 4));
        section.m_Type = static_cast<uint32_t>(read(bytes, at + 4, 4));
        std::size_t field = at + 8;
        section.m_Flags = read(bytes, field, word);
        section.m_Address = read(bytes, field += word, word);
        section.m_Offset = read(bytes, field += word, word);
        section.m_Size = read(bytes, field += word, word);
        section.m_Link = static_cast<uint32_t>(read(bytes, field += word, 4));
        section.m_Info = static_cast<uint32_t>(read(bytes, field += 4, 4));
        section.m_Alignment = read(bytes, field += 4, word);
        section.m_EntrySize = read(bytes, field + word, word);
        return section;
    }
    void appendSection(std::string& bytes, const CSection& section) const {
        const std::size_t at = bytes.size();
        const std::size_t word = wordSize();
        bytes.resize(at + sectionHeaderSize());
        write(bytes, at, 4, section.m_Name);
        write(bytes, at + 4, 4, section.m_Type);
        std::size_t field = at + 8;
        write(bytes, field, word, section.m_Flags);
        write(bytes, field += word, word, section.m_Address);
        write(bytes, field += word, word, section.m_Offset);
        write(bytes, field += word, word, section.m_Size);
        write(bytes, field += word, 4, section.m_Link);
        write(bytes, field += 4, 4, section.m_Info);
        write(bytes, field += 4, word, section.m_Alignment);
        write(bytes, field + word, word, section.m_EntrySize);
    }
    void appendSymbol(std::string& bytes, uint32_t name, uint64_t value, uint64_t size,
                      uint8_t info, uint16_t section) const {
        const std::size_t at = bytes.size();
        bytes.resize(at + symbolSize());
        write(bytes, at, 4, name);
        if (m_64) {
            bytes[at + 4] = static_cast<char>(info);
            write(bytes, at + 6, 2, section);
            write(bytes, at + 8, 8, value);
            write(bytes, at + 16, 8, size);
        } else {
            write(bytes, at + 4, 4, value);
            write(bytes, at + 8, 4, size);
            bytes[at + 12] = static_cast<char>(info);
            write(bytes, at + 14, 2, section);
        }
    }

private:
    bool m_64;
    bool m_BigEndian;
};

// Header fields: offsets of e_shoff, e_shentsize, e_shnum and e_shstrndx.
struct CHeaderFields {
    std::size_t m_SectionOffset;
    std::size_t m_SectionEntrySize;
    std::size_t m_SectionCount;
    std::size_t m_NamesIndex;
};

CHeaderFields headerFields(const CElfLayout& layout) {
    return layout.is64() ? CHeaderFields{40, 58, 60, 62} : CHeaderFields{32, 46, 48, 50};
}

// The parsed section headers of an image, with the index of the section
// names' table (0 for none).
struct CSectionTable {
    std::vector<CSection> m_Sections;
    uint32_t m_NamesIndex = 0;
};

bool liesWithin(std::string_view image, uint64_t offset, uint64_t size) {
    return offset <= image.size() && size <= image.size() - offset;
}

CSectionTable readSections(std::string_view image, const CElfLayout& layout,
                           const std::string& what) {
    const CHeaderFields fields = headerFields(layout);
    CSectionTable table;
    const uint64_t offset = layout.read(image, fields.m_SectionOffset, layout.wordSize());
    if (offset == 0) {
        return table;
    }
    const uint64_t entrySize = layout.read(image, fields.m_SectionEntrySize, 2);
    if (entrySize != layout.sectionHeaderSize() ||
        !liesWithin(image, offset, layout.sectionHeaderSize())) {
        throw std::runtime_error(what + ": damaged ELF section header table at offset " +
                                 hex(offset));
    }
    const CSection first = layout.readSection(image, offset);
    uint64_t count = layout.read(image, fields.m_SectionCount, 2);
    count = count == 0 ? first.m_Size : count;
    uint64_t namesIndex = layout.read(image, fields.m_NamesIndex, 2);
    namesIndex = namesIndex == SHN_XINDEX ? first.m_Link : namesIndex;
    if (count > (image.size() - offset) / entrySize) {
        throw std::runtime_error(what + ": " + std::to_string(count) +
                                 " ELF section headers at offset " + hex(offset) +
                                 " run past the end of the file");
    }
    for (uint64_t i = 0; i < count; ++i) {
        table.m_Sections.push_back(layout.readSection(image, offset + i * entrySize));
    }
    table.m_NamesIndex = namesIndex < count ? static_cast<uint32_t>(namesIndex) : 0;
    return table;
}

// The contents of `section`; refused when they lie outside the image.
std::string contentsOf(std::string_view image, const CSection& section, const std::string& what) {
    if (section.m_Type == SHT_NOBITS || !liesWithin(image, section.m_Offset, section.m_Size)) {
        throw std::runtime_error(what + ": ELF section at offset " + hex(section.m_Offset) +
                                 " lies outside the file");
    }
    return std::string(image.substr(section.m_Offset, section.m_Size));
}

// The section of the symbol of a function at `address`: the first
// executable allocated section holding it, else the first allocated one,
// else SHN_ABS.
uint16_t sectionOf(const std::vector<CSection>& sections, uint64_t address) {
    uint32_t found = 0;
    for (uint32_t i = 1; i < sections.size() && i < SHN_LORESERVE; ++i) {
        const CSection& section = sections[i];
        const bool holds = (section.m_Flags & SHF_ALLOC) != 0 && section.m_Type != SHT_NOBITS &&
                           address >= section.m_Address &&
                           address - section.m_Address < section.m_Size;
        if (holds && (section.m_Flags & SHF_EXECINSTR) != 0) {
            return static_cast<uint16_t>(i);
        }
        if (holds && found == 0) {
            found = i;
        }
    }
    return static_cast<uint16_t>(found != 0 ? found : SHN_ABS);
}

uint32_t appendString(std::string& table, const std::string& text) {
    const auto offset = static_cast<uint32_t>(table.size());
    table += text;
    table += '\0';
    return offset;
}

void alignTo(std::string& bytes, std::size_t alignment) {
    bytes.resize((bytes.size() + alignment - 1) / alignment * alignment, '\0');
}

CElfLayout layoutOf(std::string_view image, const std::string& what) {
    if (!isElfImage(image)) {
        throw std::runtime_error(what + ": not an ELF file");
    }
    if (image.size() < 16) {
        throw std::runtime_error(what + ": the ELF header is cut short");
    }
    const auto elfClass = static_cast<unsigned char>(image[4]);
    const auto byteOrder = static_cast<unsigned char>(image[5]);
    if ((elfClass != 1 && elfClass != 2) || (byteOrder != 1 && byteOrder != 2)) {
        throw std::runtime_error(what + ": unknown ELF class " + std::to_string(elfClass) +
                                 " or byte order " + std::to_string(byteOrder));
    }
    const CElfLayout layout(elfClass == 2, byteOrder == 2);
    if (image.size() < layout.headerSize()) {
        throw std::runtime_error(what + ": the ELF header is cut short");
    }
    return layout;
}

// The symbol table to extend and its string table, with the section names:
// the program's own, or new empty ones added to `table`.
struct CSymbolTableParts {
    uint32_t m_SymbolIndex = 0;
    uint32_t m_StringIndex = 0;
    std::string m_Symbols;
    std::string m_Strings;
    std::string m_SectionNames;
};

CSymbolTableParts symbolTableParts(std::string_view image, const CElfLayout& layout,
                                   CSectionTable& table, const std::string& what) {
    std::vector<CSection>& sections = table.m_Sections;
    CSymbolTableParts parts;
    if (table.m_NamesIndex != 0) {
        parts.m_SectionNames = contentsOf(image, sections[table.m_NamesIndex], what);
    }
    const auto symbolTable = std::find_if(sections.begin(), sections.end(),
                                          [](const CSection& s) { return s.m_Type == SHT_SYMTAB; });
    if (symbolTable != sections.end()) {
        parts.m_SymbolIndex = static_cast<uint32_t>(symbolTable - sections.begin());
        parts.m_StringIndex = symbolTable->m_Link;
        if (parts.m_StringIndex == 0 || parts.m_StringIndex >= sections.size()) {
            throw std::runtime_error(what + ": the ELF symbol table has no string table");
        }
        parts.m_Symbols = contentsOf(image, *symbolTable, what);
        parts.m_Symbols.resize(parts.m_Symbols.size() / layout.symbolSize() * layout.symbolSize());
        parts.m_Strings = contentsOf(image, sections[parts.m_StringIndex], what);
        return parts;
    }
    if (table.m_NamesIndex == 0) {
        parts.m_SectionNames.assign(1, '\0');
        CSection names;
        names.m_Type = SHT_STRTAB;
        names.m_Alignment = 1;
        names.m_Name = appendString(parts.m_SectionNames, ".shstrtab");
        table.m_NamesIndex = static_cast<uint32_t>(sections.size());
        sections.push_back(names);
    }
    CSection symbolSection;
    symbolSection.m_Name = appendString(parts.m_SectionNames, ".symtab");
    symbolSection.m_Type = SHT_SYMTAB;
    symbolSection.m_Info = 1; // the null symbol is the only local one
    symbolSection.m_Alignment = layout.wordSize();
    symbolSection.m_EntrySize = layout.symbolSize();
    CSection stringSection;
    stringSection.m_Name = appendString(parts.m_SectionNames, ".strtab");
    stringSection.m_Type = SHT_STRTAB;
    stringSection.m_Alignment = 1;
    parts.m_SymbolIndex = static_cast<uint32_t>(sections.size());
    parts.m_StringIndex = parts.m_SymbolIndex + 1;
    symbolSection.m_Link = parts.m_StringIndex;
    sections.push_back(symbolSection);
    sections.push_back(stringSection);
    parts.m_Symbols.assign(layout.symbolSize(), '\0');
    parts.m_Strings.assign(1, '\0');
    return parts;
}

} // namespace

bool isElfImage(std::string_view image) {
    return image.starts_with("\x7f"
                             "ELF");
}

std::string addFunctionSymbols(std::string_view image, const std::vector<CNamedFunction>& functions,
                               const std::string& what) {
    const CElfLayout layout = layoutOf(image, what);
    CSectionTable table = readSections(image, layout, what);
    std::vector<CSection>& sections = table.m_Sections;
    if (sections.empty()) {
        sections.emplace_back();
    }
    CSymbolTableParts parts = symbolTableParts(image, layout, table, what);
    std::string& symbols = parts.m_Symbols;
    std::string& strings = parts.m_Strings;
    std::string& sectionNames = parts.m_SectionNames;
    const uint32_t symbolIndex = parts.m_SymbolIndex;
    const uint32_t stringIndex = parts.m_StringIndex;

    std::vector<CNamedFunction> sorted = functions;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const CNamedFunction& left, const CNamedFunction& right) {
                         return left.m_Address < right.m_Address;
                     });
    for (const CNamedFunction& function : sorted) {
        const uint32_t name = appendString(strings, function.m_Name);
        layout.appendSymbol(symbols, name, function.m_Address, function.m_Size,
                            static_cast<uint8_t>((STB_GLOBAL << 4) | STT_FUNC),
                            sectionOf(sections, function.m_Address));
    }
    if (stringIndex == table.m_NamesIndex) {
        // One table holds both the symbol and the section names.
        sectionNames = strings;
    }

    std::string copy(image);
    const auto place = [&copy, &layout](const std::string& contents, CSection& section) {
        alignTo(copy, layout.wordSize());
        section.m_Offset = copy.size();
        section.m_Size = contents.size();
        copy += contents;
    };
    place(strings, sections[stringIndex]);
    place(symbols, sections[symbolIndex]);
    if (table.m_NamesIndex != stringIndex) {
        place(sectionNames, sections[table.m_NamesIndex]);
    } else {
        sections[table.m_NamesIndex].m_Size = strings.size();
    }
    alignTo(copy, layout.wordSize());
    const uint64_t tableOffset = copy.size();
    const uint64_t count = sections.size();
    CSection& first = sections.front();
    first.m_Size = count >= SHN_LORESERVE ? count : 0;
    first.m_Link = table.m_NamesIndex >= SHN_LORESERVE ? table.m_NamesIndex : 0;
    for (const CSection& section : sections) {
        layout.appendSection(copy, section);
    }
    if (!layout.is64() && copy.size() > UINT32_MAX) {
        throw std::runtime_error(what +
                                 ": the named copy would pass the 4 GiB of a 32-bit ELF file");
    }
    const CHeaderFields fields = headerFields(layout);
    layout.write(copy, fields.m_SectionOffset, layout.wordSize(), tableOffset);
    layout.write(copy, fields.m_SectionEntrySize, 2, layout.sectionHeaderSize());
    layout.write(copy, fields.m_SectionCount, 2, count >= SHN_LORESERVE ? 0 : count);
    layout.write(copy, fields.m_NamesIndex, 2,
                 table.m_NamesIndex >= SHN_LORESERVE ? SHN_XINDEX : table.m_NamesIndex);
    return copy;
}
