// Reading function symbols and naming PLT stubs from relocations and symbol
// versions, all through libelf.
#include "elfsymbols.h"

#include <algorithm>
#include <climits>
#include <map>
#include <unordered_map>

namespace {

Elf_Data* sectionData(const CElfImage& image, const CElfSection& section) {
    Elf_Scn* scn = elf_getscn(image.getElf(), section.m_Index);
    return scn != nullptr ? elf_getdata(scn, nullptr) : nullptr;
}

// The offset `step` bytes after `from` in `data`; -1 where that lies outside
// it (a damaged chain, whose offsets may be anything).
int offsetAfter(int from, uint64_t step, const Elf_Data* data) {
    const uint64_t offset = static_cast<uint64_t>(from) + step;
    return offset < data->d_size && offset <= static_cast<uint64_t>(INT_MAX)
               ? static_cast<int>(offset)
               : -1;
}

const CElfSection* sectionByIndex(const CElfImage& image, uint32_t index) {
    for (const CElfSection& section : image.getSections()) {
        if (section.m_Index == index) {
            return &section;
        }
    }
    return nullptr;
}

// The library file of every version index that a version requirement names.
std::unordered_map<uint16_t, std::string> requiredVersionLibraries(const CElfImage& image) {
    std::unordered_map<uint16_t, std::string> libraries;
    for (const CElfSection& section : image.getSections()) {
        if (section.m_Type != SHT_GNU_verneed) {
            continue;
        }
        Elf_Data* data = sectionData(image, section);
        if (data == nullptr) {
            continue;
        }
        int offset = 0;
        // Bounded by the section size: damaged chains cannot loop forever.
        for (std::size_t guard = 0; guard < section.m_Size; ++guard) {
            GElf_Verneed need;
            if (gelf_getverneed(data, offset, &need) == nullptr) {
                break;
            }
            const std::string file = image.stringAt(section.m_Link, need.vn_file);
            int auxOffset = offsetAfter(offset, need.vn_aux, data);
            for (unsigned i = 0; i < need.vn_cnt && auxOffset >= 0; ++i) {
                GElf_Vernaux aux;
                if (gelf_getvernaux(data, auxOffset, &aux) == nullptr) {
                    break;
                }
                libraries.emplace(static_cast<uint16_t>(aux.vna_other & 0x7FFF), file);
                if (aux.vna_next == 0) {
                    break;
                }
                auxOffset = offsetAfter(auxOffset, aux.vna_next, data);
            }
            offset = offsetAfter(offset, need.vn_next, data);
            if (need.vn_next == 0 || offset < 0) {
                break;
            }
        }
    }
    return libraries;
}

std::vector<std::string> neededLibraries(const CElfImage& image) {
    std::vector<std::string> needed;
    for (const CElfSection& section : image.getSections()) {
        if (section.m_Type != SHT_DYNAMIC) {
            continue;
        }
        Elf_Data* data = sectionData(image, section);
        if (data == nullptr || section.m_EntrySize == 0) {
            continue;
        }
        const std::size_t count = section.m_Size / section.m_EntrySize;
        for (std::size_t i = 0; i < count; ++i) {
            GElf_Dyn entry;
            if (gelf_getdyn(data, static_cast<int>(i), &entry) == nullptr ||
                entry.d_tag == DT_NULL) {
                break;
            }
            if (entry.d_tag == DT_NEEDED) {
                needed.push_back(image.stringAt(section.m_Link, entry.d_un.d_val));
            }
        }
    }
    return needed;
}

struct CImportSymbol {
    std::string m_Name;
    std::string m_Library;
};

// Slot address → imported symbol, from every relocation against .dynsym.
std::map<uint64_t, CImportSymbol> importSlots(const CElfImage& image) {
    std::map<uint64_t, CImportSymbol> slots;
    const std::unordered_map<uint16_t, std::string> versionLibraries =
        requiredVersionLibraries(image);
    const std::vector<std::string> needed = neededLibraries(image);
    const CElfSection* versions = nullptr;
    for (const CElfSection& section : image.getSections()) {
        if (section.m_Type == SHT_GNU_versym) {
            versions = &section;
        }
    }
    Elf_Data* versionData = versions != nullptr ? sectionData(image, *versions) : nullptr;
    for (const CElfSection& section : image.getSections()) {
        if ((section.m_Type != SHT_RELA && section.m_Type != SHT_REL) || section.m_EntrySize == 0) {
            continue;
        }
        const CElfSection* symbols = sectionByIndex(image, section.m_Link);
        if (symbols == nullptr || symbols->m_Type != SHT_DYNSYM) {
            continue;
        }
        Elf_Data* data = sectionData(image, section);
        Elf_Data* symbolData = sectionData(image, *symbols);
        if (data == nullptr || symbolData == nullptr) {
            continue;
        }
        const std::size_t count = section.m_Size / section.m_EntrySize;
        for (std::size_t i = 0; i < count; ++i) {
            uint64_t offset = 0;
            uint64_t info = 0;
            if (section.m_Type == SHT_RELA) {
                GElf_Rela relocation;
                if (gelf_getrela(data, static_cast<int>(i), &relocation) == nullptr) {
                    break;
                }
                offset = relocation.r_offset;
                info = relocation.r_info;
            } else {
                GElf_Rel relocation;
                if (gelf_getrel(data, static_cast<int>(i), &relocation) == nullptr) {
                    break;
                }
                offset = relocation.r_offset;
                info = relocation.r_info;
            }
            // gelf hands out relocations of both classes in the 64-bit layout.
            const uint64_t symbolIndex = GELF_R_SYM(info);
            GElf_Sym symbol;
            if (symbolIndex == 0 ||
                gelf_getsym(symbolData, static_cast<int>(symbolIndex), &symbol) == nullptr) {
                continue;
            }
            CImportSymbol import;
            import.m_Name = image.stringAt(symbols->m_Link, symbol.st_name);
            if (import.m_Name.empty()) {
                continue;
            }
            GElf_Versym version = 0;
            if (versionData != nullptr &&
                gelf_getversym(versionData, static_cast<int>(symbolIndex), &version) != nullptr) {
                auto library = versionLibraries.find(static_cast<uint16_t>(version & 0x7FFF));
                if (library != versionLibraries.end()) {
                    import.m_Library = library->second;
                }
            }
            if (import.m_Library.empty() && needed.size() == 1) {
                import.m_Library = needed.front();
            }
            slots.emplace(offset, std::move(import));
        }
    }
    return slots;
}

// AArch64 stubs load their slot address in two steps (adrp, then ldr with
// an offset): the page and the address of the adrp, per register.
struct CPage {
    uint64_t m_Page = 0;
    uint64_t m_Address = 0;
};

// The slot that the instruction just decoded jumps through or loads (AArch64),
// and the address where the stub's own instructions begin: the adrp on
// AArch64, the jump itself on x86.
bool slotOfInstruction(const CElfImage& image, const CDisassembler& disassembler,
                       std::unordered_map<unsigned, CPage>& pages, uint64_t& slot,
                       uint64_t& stubCode) {
    const cs_insn& instruction = disassembler.instruction();
    stubCode = instruction.address;
    if (image.getMachine() == EMachine::AARCH64) {
        const cs_arm64& arm64 = instruction.detail->arm64;
        if (instruction.id == ARM64_INS_ADRP && arm64.op_count == 2) {
            pages[arm64.operands[0].reg] = {static_cast<uint64_t>(arm64.operands[1].imm),
                                            instruction.address};
        } else if (instruction.id == ARM64_INS_LDR && arm64.op_count == 2 &&
                   arm64.operands[1].type == ARM64_OP_MEM) {
            auto page = pages.find(arm64.operands[1].mem.base);
            if (page != pages.end()) {
                slot = page->second.m_Page + static_cast<int64_t>(arm64.operands[1].mem.disp);
                stubCode = page->second.m_Address;
                return true;
            }
        }
        return false;
    }
    if (disassembler.flow() != EFlow::INDIRECT_JUMP) {
        return false;
    }
    const cs_x86& x86 = instruction.detail->x86;
    if (x86.op_count != 1 || x86.operands[0].type != X86_OP_MEM ||
        x86.operands[0].mem.index != X86_REG_INVALID) {
        return false;
    }
    const x86_op_mem& memory = x86.operands[0].mem;
    if (memory.base == X86_REG_RIP) {
        slot = disassembler.nextAddress() + memory.disp;
    } else if (memory.base == X86_REG_INVALID) {
        slot = static_cast<uint64_t>(memory.disp);
        if (!image.is64Bit()) {
            slot &= 0xFFFFFFFFull;
        }
    } else if (image.getGlobalOffsetTableAddress() != 0) {
        // x86-32 position-independent stubs address the slot relative to the
        // GOT register.
        slot = (image.getGlobalOffsetTableAddress() + memory.disp) & 0xFFFFFFFFull;
    } else {
        return false;
    }
    return true;
}

// The layout of a PLT section: a header, then stubs of one size.
struct CPltLayout {
    uint64_t m_Header = 0;
    uint64_t m_Entry = 0; // 0: stubs start at their own first instruction
};

// The entry size the section header states (GNU ld), else the one the
// architecture's linkers use: lld writes 0. A stated size makes the header
// whole entries. AArch64 stubs are 16 bytes, or 24 with branch protection,
// so there a stub starts at its adrp (or the landing pad just before it).
CPltLayout pltLayout(const CElfImage& image, const CElfSection& section) {
    if (section.m_EntrySize > 1) {
        return {0, section.m_EntrySize};
    }
    if (image.getMachine() == EMachine::AARCH64) {
        return {section.m_Name == ".plt" ? 32u : 0u, 0};
    }
    if (section.m_Name == ".plt") {
        return {16, 16};
    }
    return {0, section.m_Name == ".plt.got" ? 8u : 16u};
}

constexpr uint32_t AARCH64_BTI_C = 0xd503245f;

uint64_t stubStart(const CElfSection& section, const CPltLayout& layout, uint64_t stubCode) {
    const uint64_t first = section.m_Address + layout.m_Header;
    if (stubCode < first) {
        return stubCode;
    }
    if (layout.m_Entry != 0) {
        return first + (stubCode - first) / layout.m_Entry * layout.m_Entry;
    }
    if (stubCode - first >= 4) {
        const uint8_t* before = section.m_Bytes + (stubCode - 4 - section.m_Address);
        const uint32_t word = static_cast<uint32_t>(before[0]) | before[1] << 8 | before[2] << 16 |
                              static_cast<uint32_t>(before[3]) << 24;
        if (word == AARCH64_BTI_C) {
            return stubCode - 4;
        }
    }
    return stubCode;
}

// The import stubs of one PLT section, by address. Without a fixed entry size
// a stub reaches to the next one (or the end of the section).
std::vector<CImportStub> sectionStubs(const CElfImage& image, const CElfSection& section,
                                      const std::map<uint64_t, CImportSymbol>& slots,
                                      CDisassembler& disassembler) {
    const CPltLayout layout = pltLayout(image, section);
    std::map<uint64_t, CImportStub> stubs;
    std::unordered_map<unsigned, CPage> pages;
    const uint64_t end = section.m_Address + section.m_Size;
    for (uint64_t address = section.m_Address; address < end;) {
        if (!disassembler.decode(section.m_Bytes + (address - section.m_Address), end - address,
                                 address)) {
            address += image.getMachine() == EMachine::AARCH64 ? 4 : 1;
            continue;
        }
        address = disassembler.nextAddress();
        uint64_t slot = 0;
        uint64_t stubCode = 0;
        if (!slotOfInstruction(image, disassembler, pages, slot, stubCode)) {
            continue;
        }
        auto import = slots.find(slot);
        if (import == slots.end()) {
            continue;
        }
        const uint64_t start = stubStart(section, layout, stubCode);
        CImportStub stub;
        stub.m_Address = start;
        stub.m_Size = layout.m_Entry;
        stub.m_Name = import->second.m_Name;
        stub.m_Library = import->second.m_Library;
        stubs.emplace(start, std::move(stub));
    }
    std::vector<CImportStub> result;
    result.reserve(stubs.size());
    for (auto next = stubs.begin(); next != stubs.end();) {
        CImportStub& stub = next->second;
        ++next;
        if (stub.m_Size == 0) {
            stub.m_Size = (next != stubs.end() ? next->first : end) - stub.m_Address;
        }
        result.push_back(std::move(stub));
    }
    return result;
}

} // namespace

std::vector<CFunctionSymbol> readFunctionSymbols(const CElfImage& image) {
    std::vector<CFunctionSymbol> result;
    for (const uint32_t type : {SHT_SYMTAB, SHT_DYNSYM}) {
        for (const CElfSection& section : image.getSections()) {
            if (section.m_Type != type || section.m_EntrySize == 0) {
                continue;
            }
            Elf_Data* data = sectionData(image, section);
            if (data == nullptr) {
                continue;
            }
            const std::size_t count = section.m_Size / section.m_EntrySize;
            for (std::size_t i = 1; i < count; ++i) {
                GElf_Sym symbol;
                if (gelf_getsym(data, static_cast<int>(i), &symbol) == nullptr) {
                    break;
                }
                const int symbolType = GELF_ST_TYPE(symbol.st_info);
                if ((symbolType != STT_FUNC && symbolType != STT_GNU_IFUNC) ||
                    symbol.st_shndx == SHN_UNDEF || !image.isExecutableAddress(symbol.st_value)) {
                    continue;
                }
                CFunctionSymbol function;
                function.m_Address = symbol.st_value;
                function.m_Size = symbol.st_size;
                function.m_Name = image.stringAt(section.m_Link, symbol.st_name);
                function.m_Binding = GELF_ST_BIND(symbol.st_info);
                if (!function.m_Name.empty()) {
                    result.push_back(std::move(function));
                }
            }
        }
    }
    return result;
}

bool isPltSection(const CElfSection& section) {
    return section.isExecutable() && section.m_Bytes != nullptr &&
           (section.m_Name == ".plt" || section.m_Name.rfind(".plt.", 0) == 0 ||
            section.m_Name == ".iplt");
}

std::vector<CImportStub> findImportStubs(const CElfImage& image, CDisassembler& disassembler) {
    const std::map<uint64_t, CImportSymbol> slots = importSlots(image);
    std::vector<CImportStub> result;
    if (slots.empty()) {
        return result;
    }
    for (const CElfSection& section : image.getSections()) {
        if (isPltSection(section)) {
            for (CImportStub& stub : sectionStubs(image, section, slots, disassembler)) {
                result.push_back(std::move(stub));
            }
        }
    }
    std::stable_sort(result.begin(), result.end(),
                     [](const CImportStub& left, const CImportStub& right) {
                         return left.m_Address < right.m_Address;
                     });
    // Of two stubs at one address (sections that overlap) the first stays.
    result.erase(std::unique(result.begin(), result.end(),
                             [](const CImportStub& left, const CImportStub& right) {
                                 return left.m_Address == right.m_Address;
                             }),
                 result.end());
    return result;
}
