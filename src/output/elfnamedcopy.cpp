// The named copy of an ELF program; see elfnamedcopy.h. Written without
// libelf, which only the exporter links: the change is small and regular
// (contents and a section header table appended, four header fields set).
#include "elfnamedcopy.h"

#include "hex.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <elf.h>
#include <stdexcept>
#include <type_traits>

namespace {

// A section header as read, in the 64-bit form whatever the file's class.
using CSection = Elf64_Shdr;

// Calls `field(wide, own)` for each field of a section header: `wide` of the
// 64-bit form, `own` of the header of the file's class.
template <typename Wide, typename Header, typename Field>
void forEachSectionField(Wide& wide, Header& own, Field field) {
    field(wide.sh_name, own.sh_name);
    field(wide.sh_type, own.sh_type);
    field(wide.sh_flags, own.sh_flags);
    field(wide.sh_addr, own.sh_addr);
    field(wide.sh_offset, own.sh_offset);
    field(wide.sh_size, own.sh_size);
    field(wide.sh_link, own.sh_link);
    field(wide.sh_info, own.sh_info);
    field(wide.sh_addralign, own.sh_addralign);
    field(wide.sh_entsize, own.sh_entsize);
}

// The ELF header's fields that place the section header table.
struct CTableFields {
    uint64_t m_Offset = 0; // e_shoff
    uint16_t m_EntrySize = 0;
    uint16_t m_Count = 0;
    uint16_t m_NamesIndex = 0; // e_shstrndx
};

template <typename Structure>
Structure readStructure(std::string_view bytes, std::size_t at) {
    Structure structure;
    std::memcpy(&structure, bytes.data() + at, sizeof structure);
    return structure;
}

template <typename Structure>
void appendStructure(std::string& bytes, const Structure& structure) {
    bytes.append(reinterpret_cast<const char*>(&structure), sizeof structure);
}

// Reads and writes the structures of <elf.h> of one ELF class, their fields
// in one byte order.
class CElfLayout {
public:
    CElfLayout(bool is64, bool bigEndian)
        : m_64(is64), m_Swap(bigEndian != (std::endian::native == std::endian::big)) {}

    bool is64() const { return m_64; }
    std::size_t headerSize() const { return m_64 ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr); }
    std::size_t sectionHeaderSize() const { return m_64 ? sizeof(Elf64_Shdr) : sizeof(Elf32_Shdr); }
    std::size_t symbolSize() const { return m_64 ? sizeof(Elf64_Sym) : sizeof(Elf32_Sym); }
    std::size_t wordSize() const { return m_64 ? 8 : 4; }

    CTableFields readTableFields(std::string_view bytes) const {
        return m_64 ? readTableFieldsAs<Elf64_Ehdr>(bytes) : readTableFieldsAs<Elf32_Ehdr>(bytes);
    }
    void writeTableFields(std::string& bytes, const CTableFields& fields) const {
        m_64 ? writeTableFieldsAs<Elf64_Ehdr>(bytes, fields)
             : writeTableFieldsAs<Elf32_Ehdr>(bytes, fields);
    }
    CSection readSection(std::string_view bytes, std::size_t at) const {
        return m_64 ? readSectionAs<Elf64_Shdr>(bytes, at) : readSectionAs<Elf32_Shdr>(bytes, at);
    }
    void appendSection(std::string& bytes, const CSection& section) const {
        m_64 ? appendSectionAs<Elf64_Shdr>(bytes, section)
             : appendSectionAs<Elf32_Shdr>(bytes, section);
    }
    void appendSymbol(std::string& bytes, uint32_t name, uint64_t value, uint64_t size,
                      uint8_t info, uint16_t section) const {
        m_64 ? appendSymbolAs<Elf64_Sym>(bytes, name, value, size, info, section)
             : appendSymbolAs<Elf32_Sym>(bytes, name, value, size, info, section);
    }

private:
    // `value` converted to `T` and between the file's byte order and this
    // machine's (either way).
    template <typename T, typename Value>
    T ordered(Value value) const {
        const auto converted = static_cast<T>(value);
        if (!m_Swap) {
            return converted;
        }
        if constexpr (sizeof(T) == 2) {
            return __builtin_bswap16(converted);
        } else if constexpr (sizeof(T) == 4) {
            return __builtin_bswap32(converted);
        } else {
            static_assert(sizeof(T) == 8);
            return __builtin_bswap64(converted);
        }
    }

    template <typename Header>
    CTableFields readTableFieldsAs(std::string_view bytes) const {
        const auto header = readStructure<Header>(bytes, 0);
        return {ordered<uint64_t>(header.e_shoff), ordered<uint16_t>(header.e_shentsize),
                ordered<uint16_t>(header.e_shnum), ordered<uint16_t>(header.e_shstrndx)};
    }
    template <typename Header>
    void writeTableFieldsAs(std::string& bytes, const CTableFields& fields) const {
        auto header = readStructure<Header>(bytes, 0);
        header.e_shoff = ordered<decltype(header.e_shoff)>(fields.m_Offset);
        header.e_shentsize = ordered<uint16_t>(fields.m_EntrySize);
        header.e_shnum = ordered<uint16_t>(fields.m_Count);
        header.e_shstrndx = ordered<uint16_t>(fields.m_NamesIndex);
        std::memcpy(bytes.data(), &header, sizeof header);
    }
    template <typename Header>
    CSection readSectionAs(std::string_view bytes, std::size_t at) const {
        auto header = readStructure<Header>(bytes, at);
        CSection section{};
        forEachSectionField(section, header, [&](auto& wide, auto own) {
            wide = ordered<std::remove_reference_t<decltype(wide)>>(own);
        });
        return section;
    }
    template <typename Header>
    void appendSectionAs(std::string& bytes, const CSection& section) const {
        Header header{};
        forEachSectionField(section, header, [&](auto wide, auto& own) {
            own = ordered<std::remove_reference_t<decltype(own)>>(wide);
        });
        appendStructure(bytes, header);
    }
    template <typename Symbol>
    void appendSymbolAs(std::string& bytes, uint32_t name, uint64_t value, uint64_t size,
                        uint8_t info, uint16_t section) const {
        Symbol symbol{};
        symbol.st_name = ordered<uint32_t>(name);
        symbol.st_value = ordered<decltype(symbol.st_value)>(value);
        symbol.st_size = ordered<decltype(symbol.st_size)>(size);
        symbol.st_info = info;
        symbol.st_shndx = ordered<uint16_t>(section);
        appendStructure(bytes, symbol);
    }

    bool m_64;
    bool m_Swap; // the file's byte order is not this machine's
};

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
    const CTableFields fields = layout.readTableFields(image);
    CSectionTable table;
    const uint64_t offset = fields.m_Offset;
    if (offset == 0) {
        return table;
    }
    const uint64_t entrySize = fields.m_EntrySize;
    if (entrySize != layout.sectionHeaderSize() ||
        !liesWithin(image, offset, layout.sectionHeaderSize())) {
        throw std::runtime_error(what + ": damaged ELF section header table at offset " +
                                 hex(offset));
    }
    const CSection first = layout.readSection(image, offset);
    uint64_t count = fields.m_Count;
    count = count == 0 ? first.sh_size : count;
    uint64_t namesIndex = fields.m_NamesIndex;
    namesIndex = namesIndex == SHN_XINDEX ? first.sh_link : namesIndex;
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
    if (section.sh_type == SHT_NOBITS || !liesWithin(image, section.sh_offset, section.sh_size)) {
        throw std::runtime_error(what + ": ELF section at offset " + hex(section.sh_offset) +
                                 " lies outside the file");
    }
    return std::string(image.substr(section.sh_offset, section.sh_size));
}

// The section of the symbol of a function at `address`: the first
// executable allocated section holding it, else the first allocated one,
// else SHN_ABS.
uint16_t sectionOf(const std::vector<CSection>& sections, uint64_t address) {
    uint32_t found = 0;
    for (uint32_t i = 1; i < sections.size() && i < SHN_LORESERVE; ++i) {
        const CSection& section = sections[i];
        const bool holds = (section.sh_flags & SHF_ALLOC) != 0 && section.sh_type != SHT_NOBITS &&
                           address >= section.sh_addr &&
                           address - section.sh_addr < section.sh_size;
        if (holds && (section.sh_flags & SHF_EXECINSTR) != 0) {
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
    const auto elfClass = static_cast<unsigned char>(image[EI_CLASS]);
    const auto byteOrder = static_cast<unsigned char>(image[EI_DATA]);
    if ((elfClass != ELFCLASS32 && elfClass != ELFCLASS64) ||
        (byteOrder != ELFDATA2LSB && byteOrder != ELFDATA2MSB)) {
        throw std::runtime_error(what + ": unknown ELF class " + std::to_string(elfClass) +
                                 " or byte order " + std::to_string(byteOrder));
    }
    const CElfLayout layout(elfClass == ELFCLASS64, byteOrder == ELFDATA2MSB);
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
    const auto symbolTable = std::find_if(sections.begin(), sections.end(), [](const CSection& s) {
        return s.sh_type == SHT_SYMTAB;
    });
    if (symbolTable != sections.end()) {
        parts.m_SymbolIndex = static_cast<uint32_t>(symbolTable - sections.begin());
        parts.m_StringIndex = symbolTable->sh_link;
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
        CSection names{};
        names.sh_type = SHT_STRTAB;
        names.sh_addralign = 1;
        names.sh_name = appendString(parts.m_SectionNames, ".shstrtab");
        table.m_NamesIndex = static_cast<uint32_t>(sections.size());
        sections.push_back(names);
    }
    CSection symbolSection{};
    symbolSection.sh_name = appendString(parts.m_SectionNames, ".symtab");
    symbolSection.sh_type = SHT_SYMTAB;
    symbolSection.sh_info = 1; // the null symbol is the only local one
    symbolSection.sh_addralign = layout.wordSize();
    symbolSection.sh_entsize = layout.symbolSize();
    CSection stringSection{};
    stringSection.sh_name = appendString(parts.m_SectionNames, ".strtab");
    stringSection.sh_type = SHT_STRTAB;
    stringSection.sh_addralign = 1;
    parts.m_SymbolIndex = static_cast<uint32_t>(sections.size());
    parts.m_StringIndex = parts.m_SymbolIndex + 1;
    symbolSection.sh_link = parts.m_StringIndex;
    sections.push_back(symbolSection);
    sections.push_back(stringSection);
    parts.m_Symbols.assign(layout.symbolSize(), '\0');
    parts.m_Strings.assign(1, '\0');
    return parts;
}

} // namespace

bool isElfImage(std::string_view image) {
    return image.starts_with(std::string_view(ELFMAG, SELFMAG));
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
                            ELF64_ST_INFO(STB_GLOBAL, STT_FUNC),
                            sectionOf(sections, function.m_Address));
    }
    if (stringIndex == table.m_NamesIndex) {
        // One table holds both the symbol and the section names.
        sectionNames = strings;
    }

    std::string copy(image);
    const auto place = [&copy, &layout](const std::string& contents, CSection& section) {
        alignTo(copy, layout.wordSize());
        section.sh_offset = copy.size();
        section.sh_size = contents.size();
        copy += contents;
    };
    place(strings, sections[stringIndex]);
    place(symbols, sections[symbolIndex]);
    if (table.m_NamesIndex != stringIndex) {
        place(sectionNames, sections[table.m_NamesIndex]);
    } else {
        sections[table.m_NamesIndex].sh_size = strings.size();
    }
    alignTo(copy, layout.wordSize());
    const uint64_t tableOffset = copy.size();
    const uint64_t count = sections.size();
    CSection& first = sections.front();
    first.sh_size = count >= SHN_LORESERVE ? count : 0;
    first.sh_link = table.m_NamesIndex >= SHN_LORESERVE ? table.m_NamesIndex : 0;
    for (const CSection& section : sections) {
        layout.appendSection(copy, section);
    }
    if (!layout.is64() && copy.size() > UINT32_MAX) {
        throw std::runtime_error(what +
                                 ": the named copy would pass the 4 GiB of a 32-bit ELF file");
    }
    layout.writeTableFields(
        copy, {tableOffset, static_cast<uint16_t>(layout.sectionHeaderSize()),
               static_cast<uint16_t>(count >= SHN_LORESERVE ? 0 : count),
               static_cast<uint16_t>(table.m_NamesIndex >= SHN_LORESERVE ? SHN_XINDEX
                                                                         : table.m_NamesIndex)});
    return copy;
}
