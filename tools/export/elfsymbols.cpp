// Reading function symbols and naming PLT stubs from relocations and symbol
// versions, all through libelf.
#include "elfsymbols.h"

#include <algorithm>
#include <map>
#include <unordered_map>

namespace {

// Collects function symbols from the symbol tables and recognises import stubs by matching PLT
// code against relocations. findImportStubs first has importSlots map slot addresses to symbols
// and libraries; sectionStubs then decodes a PLT section and looks up the slot that
// slotOfInstruction computes. pltLayout and stubStart turn the address of an instruction inside a
// stub into the address where the stub begins. Table data is borrowed from the image's ELF handle,
// so the image has to stay alive while it is read. Sections that libelf cannot read are passed
// over and give a shorter result, not an error.
Elf_Data* sectionData(const CElfImage& image, const CElfSection& section) {
    Elf_Scn* scn = elf_getscn(image.getElf(), section.m_Index);
    return scn != nullptr ? elf_getdata(scn, nullptr) : nullptr;
}

// Compares the stored ELF section index, not the position in getSections(), so links such as
// sh_link resolve even if the list leaves sections out. Null means that the index is not in the
// list.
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
    // Keyed by the number that .gnu.version stores for a symbol. If a record of libc.so.6 has an
    // auxiliary entry with vna_other 3, a symbol whose version is 3 comes from libc.so.6.
    std::unordered_map<uint16_t, std::string> libraries;
    for (const CElfSection& section : image.getSections()) {
        if (section.m_Type != SHT_GNU_verneed) {
            continue;
        }
        Elf_Data* data = sectionData(image, section);
        if (data == nullptr) {
            continue;
        }
        // Byte offset into the section. The chain fields are relative: vn_next and vn_aux count
        // from the current requirement, vna_next from the current auxiliary entry, hence the
        // additions below.
        int offset = 0;
        // Bounded by the section size: damaged chains cannot loop forever.
        for (std::size_t guard = 0; guard < section.m_Size; ++guard) {
            GElf_Verneed need;
            if (gelf_getverneed(data, offset, &need) == nullptr) {
                break;
            }
            // The section link of a version requirement names the string table that holds its file
            // names.
            const std::string file = image.stringAt(section.m_Link, need.vn_file);
            int auxOffset = offset + static_cast<int>(need.vn_aux);
            for (unsigned i = 0; i < need.vn_cnt; ++i) {
                GElf_Vernaux aux;
                if (gelf_getvernaux(data, auxOffset, &aux) == nullptr) {
                    break;
                }
                // Bit 15 of a version index is the hidden flag and not part of the number, so it
                // is masked here and again at the lookup in importSlots. The two masks must agree.
                // An index that occurs twice keeps its first file.
                libraries.emplace(static_cast<uint16_t>(aux.vna_other & 0x7FFF), file);
                if (aux.vna_next == 0) {
                    break;
                }
                auxOffset += static_cast<int>(aux.vna_next);
            }
            if (need.vn_next == 0) {
                break;
            }
            offset += static_cast<int>(need.vn_next);
        }
    }
    return libraries;
}

// Returns the DT_NEEDED names in table order. importSlots uses them only when there is exactly
// one, since with several nothing here tells which of them provides an unversioned symbol.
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
            // DT_NULL ends the dynamic table. The section may have spare entries after it, so the
            // count from the section size is only an upper bound.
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

// What a slot resolves to. An empty m_Library means that neither the symbol version nor a single
// needed library settled it.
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
    // The version table runs parallel to .dynsym: entry i is the version of symbol i. That is why
    // one symbol index serves both gelf_getsym and gelf_getversym below.
    Elf_Data* versionData = versions != nullptr ? sectionData(image, *versions) : nullptr;
    for (const CElfSection& section : image.getSections()) {
        if ((section.m_Type != SHT_RELA && section.m_Type != SHT_REL) || section.m_EntrySize == 0) {
            continue;
        }
        // A relocation section's link names its symbol table. Requiring SHT_DYNSYM leaves out
        // relocations against .symtab, whose indexes would pick wrong entries from the version
        // table.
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
            // The two forms differ in the explicit addend of RELA. Only the slot address and the
            // symbol matter here, so the addend is not read.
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
            // In the 64-bit layout the symbol is the upper half of r_info: 0x500000007 gives
            // symbol 5 and relocation type 7. The type is not tested, so jump slots and GOT data
            // entries both count, which stubs in .plt.got need.
            GElf_Sym symbol;
            // Index 0 is the null symbol, which relative relocations carry. They name nothing, so
            // their slots stay out of the map.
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
                // Indexes 0 and 1 are reserved for local and unversioned global symbols, so they
                // normally find no library and reach the fallback below.
                auto library = versionLibraries.find(static_cast<uint16_t>(version & 0x7FFF));
                if (library != versionLibraries.end()) {
                    import.m_Library = library->second;
                }
            }
            if (import.m_Library.empty() && needed.size() == 1) {
                import.m_Library = needed.front();
            }
            // Several relocations may name one offset; the first one read keeps the slot.
            slots.emplace(offset, std::move(import));
        }
    }
    return slots;
}

} // namespace

std::vector<CFunctionSymbol> readFunctionSymbols(const CElfImage& image) {
    std::vector<CFunctionSymbol> result;
    // Going by type first, then by section, puts .symtab entries ahead of .dynsym entries whatever
    // the section order. A function listed in both tables is returned twice.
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
            // Entry 0 of a symbol table is the reserved null symbol.
            for (std::size_t i = 1; i < count; ++i) {
                GElf_Sym symbol;
                if (gelf_getsym(data, static_cast<int>(i), &symbol) == nullptr) {
                    break;
                }
                const int symbolType = GELF_ST_TYPE(symbol.st_info);
                // Undefined symbols are imports and have no code here; findImportStubs names their
                // stubs instead.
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

// The prefix with the trailing dot accepts .plt.sec and .plt.got but not a name such as .pltx. The
// byte pointer is tested because sectionStubs reads the contents directly.
bool isPltSection(const CElfSection& section) {
    return section.isExecutable() && section.m_Bytes != nullptr &&
           (section.m_Name == ".plt" || section.m_Name.rfind(".plt.", 0) == 0 ||
            section.m_Name == ".iplt");
}

std::vector<CImportStub> findImportStubs(const CElfImage& image, CDisassembler& disassembler) {
    const std::map<uint64_t, CImportSymbol> slots = importSlots(image);
    std::map<uint64_t, CImportStub> stubs;
    if (slots.empty()) {
        return {};
    }
    for (const CElfSection& section : image.getSections()) {
        if (!isPltSection(section)) {
            continue;
        }
        // AArch64 stubs load their slot address in two steps (adrp, then ldr
        // with an offset); the page is remembered per register.
        std::unordered_map<unsigned, uint64_t> pages;
        uint64_t address = section.m_Address;
        const uint64_t end = section.m_Address + section.m_Size;
        while (address < end) {
            if (!disassembler.decode(section.m_Bytes + (address - section.m_Address), end - address,
                                     address)) {
                address += image.getMachine() == EMachine::AARCH64 ? 4 : 1;
                continue;
            }
            const cs_insn& instruction = disassembler.instruction();
            uint64_t slot = 0;
            bool haveSlot = false;
            if (image.getMachine() == EMachine::AARCH64) {
                const cs_arm64& arm64 = instruction.detail->arm64;
                if (instruction.id == ARM64_INS_ADRP && arm64.op_count == 2) {
                    pages[arm64.operands[0].reg] = static_cast<uint64_t>(arm64.operands[1].imm);
                } else if (instruction.id == ARM64_INS_LDR && arm64.op_count == 2 &&
                           arm64.operands[1].type == ARM64_OP_MEM) {
                    auto page = pages.find(arm64.operands[1].mem.base);
                    if (page != pages.end()) {
                        slot = page->second + static_cast<int64_t>(arm64.operands[1].mem.disp);
                        haveSlot = true;
                    }
                }
            } else if (disassembler.flow() == EFlow::INDIRECT_JUMP) {
                const cs_x86& x86 = instruction.detail->x86;
                if (x86.op_count == 1 && x86.operands[0].type == X86_OP_MEM &&
                    x86.operands[0].mem.index == X86_REG_INVALID) {
                    const x86_op_mem& memory = x86.operands[0].mem;
                    if (memory.base == X86_REG_RIP) {
                        slot = disassembler.nextAddress() + memory.disp;
                        haveSlot = true;
                    } else if (memory.base == X86_REG_INVALID) {
                        slot = static_cast<uint64_t>(memory.disp);
                        if (!image.is64Bit()) {
                            slot &= 0xFFFFFFFFull;
                        }
                        haveSlot = true;
                    } else if (image.getGlobalOffsetTableAddress() != 0) {
                        // x86-32 position-independent stubs address the slot
                        // relative to the GOT register.
                        slot = (image.getGlobalOffsetTableAddress() + memory.disp) & 0xFFFFFFFFull;
                        haveSlot = true;
                    }
                }
            }
            if (haveSlot) {
                auto import = slots.find(slot);
                if (import != slots.end()) {
                    const uint64_t entrySize = section.m_EntrySize;
                    uint64_t start = instruction.address;
                    if (entrySize > 1) {
                        start = section.m_Address +
                                (instruction.address - section.m_Address) / entrySize * entrySize;
                    }
                    CImportStub stub;
                    stub.m_Address = start;
                    stub.m_Size = entrySize;
                    stub.m_Name = import->second.m_Name;
                    stub.m_Library = import->second.m_Library;
                    stubs.emplace(start, std::move(stub));
                }
            }
            address = disassembler.nextAddress();
        }
    }
    std::vector<CImportStub> result;
    result.reserve(stubs.size());
    for (auto& [address, stub] : stubs) {
        result.push_back(std::move(stub));
    }
    return result;
}
