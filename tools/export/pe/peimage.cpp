// Reading and checking a PE image: DOS and PE headers, the optional header,
// the section table; section lookup by address and checked reads by RVA.
#include "peimage.h"

#include "filekind.h"
#include "hex.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uint16_t MACHINE_I386 = 0x14C;
constexpr uint16_t MACHINE_AMD64 = 0x8664;
constexpr uint16_t MAGIC_PE32 = 0x10B;
constexpr uint16_t MAGIC_PE32_PLUS = 0x20B;
constexpr uint32_t SCN_CNT_CODE = 0x20;
constexpr uint32_t SCN_MEM_EXECUTE = 0x20000000;
constexpr uint32_t SCN_MEM_WRITE = 0x80000000;
constexpr uint32_t FILEHEADERSIZE = 20;
constexpr uint32_t SECTIONHEADERSIZE = 40;
constexpr uint64_t MAXIMUMSTRINGLENGTH = 4096;
// The loader reads no more than these.
constexpr uint32_t MAXIMUMDIRECTORIES = 16;

std::string describe(const CPeSection& section) {
    return std::to_string(section.m_Index) + " (" +
           (section.m_Name.empty() ? "unnamed" : section.m_Name) + ")";
}

} // namespace

bool CPeSection::isExecutable() const {
    return (m_Characteristics & (SCN_CNT_CODE | SCN_MEM_EXECUTE)) != 0;
}

bool CPeSection::isWritable() const {
    return (m_Characteristics & SCN_MEM_WRITE) != 0;
}

bool hasPeSignature(const std::string& path) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0) {
        return false;
    }
    struct stat status {};
    char signature[2] = {};
    const bool found = ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) &&
                       ::read(descriptor, signature, 2) == 2 && signature[0] == 'M' &&
                       signature[1] == 'Z';
    ::close(descriptor);
    return found;
}

CPeImage::CPeImage(const std::string& path) : m_Path(path) {
    readFile();
    readHeaders();
}

CPeImage::CPeImage(const std::string& path, std::string bytes)
    : m_Path(path), m_Bytes(std::move(bytes)) {
    readHeaders();
}

void CPeImage::fail(const std::string& reason) const {
    throw std::runtime_error(m_Path + ": " + reason);
}

void CPeImage::readFile() {
    // Without O_NONBLOCK opening a FIFO waits for a writer.
    const int descriptor = ::open(m_Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0) {
        fail(std::string("cannot open: ") + std::strerror(errno));
    }
    struct stat status {};
    std::string reason;
    if (::fstat(descriptor, &status) != 0) {
        reason = std::string("cannot read: ") + std::strerror(errno);
    } else if (!S_ISREG(status.st_mode)) {
        reason = std::string("not a regular file but ") + fileKind(status.st_mode);
    } else {
        m_Bytes.resize(static_cast<std::size_t>(status.st_size));
        std::size_t done = 0;
        while (done < m_Bytes.size()) {
            const ssize_t count = ::read(descriptor, m_Bytes.data() + done, m_Bytes.size() - done);
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count <= 0) {
                reason = count < 0 ? std::string("cannot read: ") + std::strerror(errno)
                                   : "the file became shorter while it was read";
                break;
            }
            done += static_cast<std::size_t>(count);
        }
    }
    ::close(descriptor);
    if (!reason.empty()) {
        fail(reason);
    }
}

void CPeImage::readHeaders() {
    const uint64_t fileSize = m_Bytes.size();
    if (fileSize < 64) {
        fail("truncated PE file: the DOS header needs 64 bytes, the file has " +
             std::to_string(fileSize));
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(m_Bytes.data());
    if (bytes[0] != 'M' || bytes[1] != 'Z') {
        fail("not a PE file (no MZ signature)");
    }
    const uint32_t peOffset = peRead32(bytes + 0x3C);
    if (peOffset > fileSize || fileSize - peOffset < 4 + FILEHEADERSIZE) {
        fail("truncated or damaged PE file: the PE header at offset " + hex(peOffset) +
             " lies outside the file of " + std::to_string(fileSize) + " bytes");
    }
    if (std::memcmp(bytes + peOffset, "PE\0\0", 4) != 0) {
        fail("not a PE file: no PE signature at offset " + hex(peOffset) +
             " (an MS-DOS program, or a damaged header)");
    }
    const uint8_t* header = bytes + peOffset + 4;
    const uint16_t machine = peRead16(header);
    if (machine == MACHINE_I386) {
        m_Machine = EMachine::X86_32;
    } else if (machine == MACHINE_AMD64) {
        m_Machine = EMachine::X86_64;
    } else {
        fail("unsupported PE machine " + hex(machine) + " (supported: i386, AMD64)");
    }
    const uint16_t sectionCount = peRead16(header + 2);
    m_SymbolTableOffset = peRead32(header + 8);
    m_SymbolCount = peRead32(header + 12);
    const uint16_t optionalSize = peRead16(header + 16);
    const uint64_t optionalOffset = peOffset + 4 + FILEHEADERSIZE;
    if (optionalSize > fileSize - optionalOffset) {
        fail("truncated or damaged PE file: the optional header (" + std::to_string(optionalSize) +
             " bytes at offset " + hex(optionalOffset) + ") lies outside the file");
    }
    readOptionalHeader(optionalOffset, optionalSize);
    readSections(optionalOffset + optionalSize, sectionCount);
    checkSections();
    if (m_EntryPoint != 0 && !isExecutableAddress(m_EntryPoint)) {
        fail("damaged optional header: the entry point " + hex(m_EntryPoint) +
             " lies outside the code sections");
    }
}

void CPeImage::readOptionalHeader(uint64_t offset, uint32_t size) {
    const auto* header = reinterpret_cast<const uint8_t*>(m_Bytes.data()) + offset;
    if (size < 2) {
        fail("damaged PE file: the optional header is missing");
    }
    const uint16_t magic = peRead16(header);
    const bool plus = magic == MAGIC_PE32_PLUS;
    if (magic != MAGIC_PE32 && !plus) {
        fail("damaged optional header: unknown magic " + hex(magic) +
             " (PE32 is 0x10b, PE32+ 0x20b)");
    }
    if (plus != (m_Machine == EMachine::X86_64)) {
        fail(std::string("damaged optional header: a ") + (plus ? "PE32+" : "PE32") +
             " header in a file for " + machineName(m_Machine));
    }
    const uint32_t directoriesOffset = plus ? 112 : 96;
    if (size < directoriesOffset) {
        fail("damaged optional header: " + std::to_string(size) + " bytes, at least " +
             std::to_string(directoriesOffset) + " needed");
    }
    m_ImageBase = plus ? peRead64(header + 24) : peRead32(header + 28);
    const uint32_t entry = peRead32(header + 16);
    const uint32_t declared = peRead32(header + directoriesOffset - 4);
    const uint32_t count = std::min(declared, MAXIMUMDIRECTORIES);
    if (count > (size - directoriesOffset) / 8) {
        fail("damaged optional header: its " + std::to_string(declared) +
             " data directories do not fit its " + std::to_string(size) + " bytes");
    }
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* entryBytes = header + directoriesOffset + 8 * i;
        m_Directories.push_back({peRead32(entryBytes), peRead32(entryBytes + 4)});
    }
    if (entry != 0) {
        m_EntryPoint = m_ImageBase + entry;
    }
}

void CPeImage::readSections(uint64_t offset, uint32_t count) {
    const uint64_t fileSize = m_Bytes.size();
    if (count == 0) {
        fail("damaged PE file: it has no sections");
    }
    if (offset > fileSize || static_cast<uint64_t>(count) * SECTIONHEADERSIZE > fileSize - offset) {
        fail("truncated or damaged PE file: the section table (" + std::to_string(count) +
             " entries at offset " + hex(offset) + ") lies outside the file of " +
             std::to_string(fileSize) + " bytes");
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(m_Bytes.data());
    const uint64_t addressLimit = is64Bit() ? UINT64_MAX : 0xFFFFFFFFull;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* header = bytes + offset + static_cast<uint64_t>(i) * SECTIONHEADERSIZE;
        CPeSection section;
        section.m_Index = i + 1;
        section.m_Name.assign(reinterpret_cast<const char*>(header),
                              strnlen(reinterpret_cast<const char*>(header), 8));
        const uint32_t virtualSize = peRead32(header + 8);
        section.m_RelativeAddress = peRead32(header + 12);
        const uint32_t rawSize = peRead32(header + 16);
        section.m_FileOffset = peRead32(header + 20);
        section.m_Characteristics = peRead32(header + 36);
        section.m_LoadedSize = virtualSize != 0 ? virtualSize : rawSize;
        if (section.m_FileOffset != 0 && rawSize != 0) {
            if (section.m_FileOffset > fileSize || rawSize > fileSize - section.m_FileOffset) {
                fail("truncated or damaged PE file: section " + describe(section) + " at offset " +
                     hex(section.m_FileOffset) + " with " + std::to_string(rawSize) +
                     " bytes lies outside the file of " + std::to_string(fileSize) + " bytes");
            }
            section.m_FileSize = std::min(rawSize, section.m_LoadedSize);
            section.m_Bytes = bytes + section.m_FileOffset;
        }
        const uint64_t end =
            static_cast<uint64_t>(section.m_RelativeAddress) + section.m_LoadedSize;
        // The last byte's address must fit the image's address size.
        if (end > 0x100000000ull || (end != 0 && end - 1 > addressLimit - m_ImageBase)) {
            fail("damaged section " + describe(section) + ": its address range wraps around");
        }
        section.m_Address = m_ImageBase + section.m_RelativeAddress;
        m_Sections.push_back(std::move(section));
    }
}

// An address in two sections has two sets of bytes: which one the program
// runs cannot be told, so such a file is refused.
void CPeImage::checkSections() {
    std::stable_sort(m_Sections.begin(), m_Sections.end(),
                     [](const CPeSection& left, const CPeSection& right) {
                         return left.m_RelativeAddress < right.m_RelativeAddress;
                     });
    const CPeSection* previous = nullptr;
    for (const CPeSection& section : m_Sections) {
        if (section.m_LoadedSize == 0) {
            continue;
        }
        if (previous != nullptr &&
            section.m_RelativeAddress - previous->m_RelativeAddress < previous->m_LoadedSize) {
            fail("damaged section table: sections " + describe(*previous) + " and " +
                 describe(section) + " overlap at RVA " + hex(section.m_RelativeAddress));
        }
        previous = &section;
    }
}

CPeDirectory CPeImage::getDirectory(unsigned index) const {
    return index < m_Directories.size() ? m_Directories[index] : CPeDirectory();
}

const CPeSection* CPeImage::findSection(uint64_t address) const {
    if (address < m_ImageBase) {
        return nullptr;
    }
    const uint64_t rva = address - m_ImageBase;
    auto next = std::upper_bound(m_Sections.begin(), m_Sections.end(), rva,
                                 [](uint64_t value, const CPeSection& section) {
                                     return value < section.m_RelativeAddress;
                                 });
    while (next != m_Sections.begin()) {
        --next;
        if (next->containsRelative(rva)) {
            return &*next;
        }
        if (next->m_LoadedSize != 0) {
            break;
        }
    }
    return nullptr;
}

bool CPeImage::isExecutableAddress(uint64_t address) const {
    const CPeSection* section = findSection(address);
    return section != nullptr && section->isExecutable();
}

std::pair<const uint8_t*, uint64_t> CPeImage::bytesAt(uint64_t address) const {
    const CPeSection* section = findSection(address);
    if (section == nullptr) {
        return {nullptr, 0};
    }
    const uint64_t offset = address - section->m_Address;
    if (offset >= section->m_FileSize) {
        return {nullptr, 0};
    }
    return {section->m_Bytes + offset, section->m_FileSize - offset};
}

std::pair<const uint8_t*, uint64_t> CPeImage::readOnlyBytesAt(uint64_t address) const {
    const CPeSection* section = findSection(address);
    if (section == nullptr || section->isExecutable() || section->isWritable()) {
        return {nullptr, 0};
    }
    return bytesAt(address);
}

std::vector<CDataRegion> CPeImage::dataRegions() const {
    std::vector<CDataRegion> regions;
    for (const CPeSection& section : m_Sections) {
        if (!section.isExecutable() && section.m_Bytes != nullptr) {
            regions.push_back({section.m_Address, section.m_Bytes,
                               std::min(section.m_FileSize, section.m_LoadedSize)});
        }
    }
    std::sort(regions.begin(), regions.end(),
              [](const CDataRegion& left, const CDataRegion& right) {
                  return left.m_Address < right.m_Address;
              });
    return regions;
}

const uint8_t* CPeImage::dataAt(uint64_t rva, uint64_t size, const std::string& what) const {
    const CPeSection* section =
        rva <= UINT64_MAX - m_ImageBase ? findSection(m_ImageBase + rva) : nullptr;
    const uint64_t offset = section != nullptr ? rva - section->m_RelativeAddress : 0;
    if (section == nullptr || offset > section->m_FileSize || size > section->m_FileSize - offset) {
        fail("truncated or damaged PE file: " + what + " (RVA " + hex(rva) + ", " +
             std::to_string(size) + " bytes) lies outside the file");
    }
    return section->m_Bytes + offset;
}

std::string CPeImage::stringAt(uint64_t rva, const std::string& what) const {
    const uint8_t* bytes = dataAt(rva, 1, what);
    const CPeSection* section = findSection(m_ImageBase + rva);
    const uint64_t available =
        std::min(section->m_FileSize - (rva - section->m_RelativeAddress), MAXIMUMSTRINGLENGTH);
    const auto* text = reinterpret_cast<const char*>(bytes);
    const std::size_t length = strnlen(text, available);
    if (length == available) {
        fail("truncated or damaged PE file: " + what + " at RVA " + hex(rva) +
             " has no end within " + std::to_string(available) + " bytes");
    }
    return std::string(text, length);
}

const uint8_t* CPeImage::fileDataAt(uint64_t offset, uint64_t size, const std::string& what) const {
    if (offset > m_Bytes.size() || size > m_Bytes.size() - offset) {
        fail("truncated or damaged PE file: " + what + " (offset " + hex(offset) + ", " +
             std::to_string(size) + " bytes) lies outside the file of " +
             std::to_string(m_Bytes.size()) + " bytes");
    }
    return reinterpret_cast<const uint8_t*>(m_Bytes.data()) + offset;
}
