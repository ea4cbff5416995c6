// Opening and checking an ELF file with libelf; section lookup by address.
#include "elfimage.h"

#include "filekind.h"
#include "hex.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void initialiseLibelf() {
    static std::once_flag once;
    std::call_once(once, [] { elf_version(EV_CURRENT); });
}

std::string libelfReason() {
    const char* message = elf_errmsg(-1);
    return message != nullptr ? message : "unknown libelf error";
}

} // namespace

CElfImage::CElfImage(const std::string& path) : m_Path(path) {
    initialiseLibelf();
    // Without O_NONBLOCK opening a FIFO waits for a writer; the kind of file
    // is checked right after.
    m_Descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (m_Descriptor < 0) {
        fail(std::string("cannot open: ") + std::strerror(errno));
    }
    try {
        struct stat status {};
        if (::fstat(m_Descriptor, &status) != 0) {
            fail(std::string("cannot read: ") + std::strerror(errno));
        }
        if (!S_ISREG(status.st_mode)) {
            fail(std::string("not a regular file but ") + fileKind(status.st_mode));
        }
        if (status.st_size == 0) {
            fail("neither an ELF nor a PE program: the file is empty");
        }
        m_Elf = elf_begin(m_Descriptor, ELF_C_READ_MMAP, nullptr);
        if (m_Elf == nullptr) {
            fail("cannot read: " + libelfReason());
        }
        if (elf_kind(m_Elf) != ELF_K_ELF) {
            fail("neither an ELF nor a PE program (velmora-export reads ELF programs and "
                 "libraries and Windows PE programs and DLLs)");
        }
        std::size_t size = 0;
        const char* bytes = elf_rawfile(m_Elf, &size);
        if (bytes == nullptr) {
            fail("cannot read: " + libelfReason());
        }
        m_FileBytes = std::string_view(bytes, size);
        readHeader();
        readSections();
    } catch (...) {
        if (m_Elf != nullptr) {
            elf_end(m_Elf);
        }
        ::close(m_Descriptor);
        throw;
    }
}

CElfImage::~CElfImage() {
    elf_end(m_Elf);
    ::close(m_Descriptor);
}

void CElfImage::fail(const std::string& reason) const {
    throw std::runtime_error(m_Path + ": " + reason);
}

void CElfImage::readHeader() {
    std::size_t identSize = 0;
    const char* ident = elf_getident(m_Elf, &identSize);
    if (ident == nullptr || identSize < EI_NIDENT) {
        fail("truncated ELF header");
    }
    const int elfClass = ident[EI_CLASS];
    if (elfClass != ELFCLASS32 && elfClass != ELFCLASS64) {
        fail("unknown ELF class " + std::to_string(elfClass));
    }
    if (ident[EI_DATA] != ELFDATA2LSB) {
        fail("big-endian ELF files are not supported");
    }
    GElf_Ehdr header;
    if (gelf_getehdr(m_Elf, &header) == nullptr) {
        fail("truncated or damaged ELF header: " + libelfReason());
    }
    if (header.e_type != ET_EXEC && header.e_type != ET_DYN) {
        fail("ELF type " + std::to_string(header.e_type) +
             " is not supported (only executables and shared objects are)");
    }
    m_Type = header.e_type;
    if (header.e_machine == EM_X86_64 && elfClass == ELFCLASS64) {
        m_Machine = EMachine::X86_64;
    } else if (header.e_machine == EM_386 && elfClass == ELFCLASS32) {
        m_Machine = EMachine::X86_32;
    } else if (header.e_machine == EM_AARCH64 && elfClass == ELFCLASS64) {
        m_Machine = EMachine::AARCH64;
    } else {
        fail("unsupported machine " + std::to_string(header.e_machine) + " in a " +
             (elfClass == ELFCLASS64 ? "64" : "32") +
             "-bit ELF file (supported: x86-64, x86-32, AArch64)");
    }
    m_EntryPoint = header.e_entry;
}

void CElfImage::readSections() {
    GElf_Ehdr header;
    gelf_getehdr(m_Elf, &header);
    const uint64_t fileSize = m_FileBytes.size();
    if (header.e_shoff != 0 && header.e_shoff >= fileSize) {
        fail("truncated or damaged file: the section header table at offset " +
             hex(header.e_shoff) + " lies outside the file of " + std::to_string(fileSize) +
             " bytes");
    }
    std::size_t count = 0;
    if (elf_getshdrnum(m_Elf, &count) != 0) {
        fail("damaged section header table: " + libelfReason());
    }
    if (count == 0) {
        fail("the file has no section headers");
    }
    const uint64_t tableSize = static_cast<uint64_t>(count) * header.e_shentsize;
    if (header.e_shoff > fileSize || tableSize > fileSize - header.e_shoff) {
        fail("truncated or damaged file: the section header table (offset " + hex(header.e_shoff) +
             ", " + std::to_string(count) + " entries) lies outside the file of " +
             std::to_string(fileSize) + " bytes");
    }
    std::size_t namesIndex = 0;
    if (elf_getshdrstrndx(m_Elf, &namesIndex) != 0) {
        fail("damaged section header table: " + libelfReason());
    }
    m_Sections.reserve(count);
    for (Elf_Scn* scn = elf_nextscn(m_Elf, nullptr); scn != nullptr;
         scn = elf_nextscn(m_Elf, scn)) {
        GElf_Shdr sectionHeader;
        if (gelf_getshdr(scn, &sectionHeader) == nullptr) {
            fail("damaged section header " + std::to_string(elf_ndxscn(scn)) + ": " +
                 libelfReason());
        }
        CElfSection section;
        section.m_Index = static_cast<uint32_t>(elf_ndxscn(scn));
        const char* name = elf_strptr(m_Elf, namesIndex, sectionHeader.sh_name);
        section.m_Name = name != nullptr ? name : "";
        section.m_Type = sectionHeader.sh_type;
        section.m_Flags = sectionHeader.sh_flags;
        section.m_Address = sectionHeader.sh_addr;
        section.m_Size = sectionHeader.sh_size;
        section.m_Offset = sectionHeader.sh_offset;
        section.m_EntrySize = sectionHeader.sh_entsize;
        section.m_Link = sectionHeader.sh_link;
        if (section.m_Type != SHT_NOBITS && section.m_Size > 0) {
            if (section.m_Offset > fileSize || section.m_Size > fileSize - section.m_Offset) {
                fail("truncated or damaged file: section " + std::to_string(section.m_Index) +
                     " (" + (section.m_Name.empty() ? "unnamed" : section.m_Name) + ") at offset " +
                     hex(section.m_Offset) + " with " + std::to_string(section.m_Size) +
                     " bytes lies outside the file of " + std::to_string(fileSize) + " bytes");
            }
            section.m_Bytes =
                reinterpret_cast<const uint8_t*>(m_FileBytes.data()) + section.m_Offset;
        }
        if (section.isLoaded() && section.m_Size > 0 &&
            section.m_Size - 1 > UINT64_MAX - section.m_Address) {
            fail("damaged section " + std::to_string(section.m_Index) +
                 ": its address range wraps around");
        }
        m_Sections.push_back(std::move(section));
    }
    for (const CElfSection& section : m_Sections) {
        if (section.isLoaded() && section.m_Bytes != nullptr) {
            m_LoadedSections.push_back(&section);
        }
    }
    std::stable_sort(m_LoadedSections.begin(), m_LoadedSections.end(),
                     [](const CElfSection* left, const CElfSection* right) {
                         return left->m_Address < right->m_Address;
                     });
    checkOverlaps();
    if (const CElfSection* got = findSection(".got.plt")) {
        m_GlobalOffsetTable = got->m_Address;
    } else if (const CElfSection* got = findSection(".got")) {
        m_GlobalOffsetTable = got->m_Address;
    }
}

// An address in two loaded sections has two sets of bytes: which one the
// program runs cannot be told, so such a file is refused.
void CElfImage::checkOverlaps() const {
    const CElfSection* reaching = nullptr; // of the sections so far, the one that ends last
    for (const CElfSection* section : m_LoadedSections) {
        if (section->m_Size == 0) {
            continue;
        }
        if (reaching != nullptr && section->m_Address - reaching->m_Address < reaching->m_Size) {
            const auto describe = [](const CElfSection& which) {
                return std::to_string(which.m_Index) + " (" +
                       (which.m_Name.empty() ? "unnamed" : which.m_Name) + ")";
            };
            fail("damaged section table: sections " + describe(*reaching) + " and " +
                 describe(*section) + " overlap at address " + hex(section->m_Address));
        }
        if (reaching == nullptr ||
            section->m_Address + section->m_Size > reaching->m_Address + reaching->m_Size) {
            reaching = section;
        }
    }
}

const CElfSection* CElfImage::findSection(std::string_view name) const {
    for (const CElfSection& section : m_Sections) {
        if (section.m_Name == name) {
            return &section;
        }
    }
    return nullptr;
}

const CElfSection* CElfImage::findLoadedSection(uint64_t address) const {
    auto next = std::upper_bound(
        m_LoadedSections.begin(), m_LoadedSections.end(), address,
        [](uint64_t value, const CElfSection* section) { return value < section->m_Address; });
    if (next == m_LoadedSections.begin() || !(*(next - 1))->contains(address)) {
        return nullptr;
    }
    return *(next - 1);
}

bool CElfImage::isExecutableAddress(uint64_t address) const {
    const CElfSection* section = findLoadedSection(address);
    return section != nullptr && section->isExecutable();
}

std::pair<const uint8_t*, uint64_t> CElfImage::bytesAt(uint64_t address) const {
    const CElfSection* section = findLoadedSection(address);
    if (section == nullptr) {
        return {nullptr, 0};
    }
    const uint64_t offset = address - section->m_Address;
    return {section->m_Bytes + offset, section->m_Size - offset};
}

std::pair<const uint8_t*, uint64_t> CElfImage::readOnlyBytesAt(uint64_t address) const {
    const CElfSection* section = findLoadedSection(address);
    if (section == nullptr || !section->isReadOnlyData()) {
        return {nullptr, 0};
    }
    const uint64_t offset = address - section->m_Address;
    return {section->m_Bytes + offset, section->m_Size - offset};
}

std::vector<CDataRegion> CElfImage::dataRegions() const {
    std::vector<CDataRegion> regions;
    for (const CElfSection* section : m_LoadedSections) {
        if (!section->isExecutable()) {
            regions.push_back({section->m_Address, section->m_Bytes, section->m_Size});
        }
    }
    return regions;
}

std::string CElfImage::stringAt(uint32_t section, uint64_t offset) const {
    const char* text = elf_strptr(m_Elf, section, offset);
    return text != nullptr ? text : "";
}
