// A Windows program (PE32 or PE32+ image, EXE or DLL, for x86-32 or x86-64)
// read by our own small reader: its headers, sections and data directories,
// every offset and size checked against the file before it is used.
#pragma once

#include "programimage.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Indices into the optional header's data directories.
enum EPeDirectory : unsigned {
    PE_DIRECTORY_EXPORT = 0,
    PE_DIRECTORY_IMPORT = 1,
    PE_DIRECTORY_EXCEPTION = 3,
    PE_DIRECTORY_BASERELOC = 5,
    PE_DIRECTORY_TLS = 9,
    PE_DIRECTORY_DELAY_IMPORT = 13,
};

struct CPeSection {
    std::string m_Name;
    uint32_t m_Index = 0;           // 1-based, as COFF symbols number sections
    uint32_t m_RelativeAddress = 0; // RVA
    uint32_t m_LoadedSize = 0;      // bytes in memory
    uint32_t m_FileSize = 0;        // of them, bytes from the file (the rest is zero)
    uint32_t m_FileOffset = 0;
    uint32_t m_Characteristics = 0;
    uint64_t m_Address = 0; // image base + RVA
    const uint8_t* m_Bytes = nullptr;

    bool isExecutable() const;
    bool isWritable() const;
    bool containsRelative(uint64_t rva) const {
        return rva >= m_RelativeAddress && rva - m_RelativeAddress < m_LoadedSize;
    }
};

struct CPeDirectory {
    uint32_t m_RelativeAddress = 0;
    uint32_t m_Size = 0;
    bool isPresent() const { return m_RelativeAddress != 0 || m_Size != 0; }
};

class CPeImage : public CProgramImage {
public:
    // Reads the file at `path` and checks its headers and section table.
    // Throws std::runtime_error "<path>: <reason>" when the file cannot be
    // read, is no PE file, is of another machine (supported: i386, AMD64)
    // or is truncated or damaged: headers, the section table or a section's
    // bytes outside the file, sections that overlap or whose addresses wrap.
    explicit CPeImage(const std::string& path);
    // The same for a file already in memory; `path` names it in messages.
    CPeImage(const std::string& path, std::string bytes);

    const std::string& getPath() const override { return m_Path; }
    EMachine getMachine() const override { return m_Machine; }
    // Calls and data are addressed relative to the image base, which the
    // loader may move by relocations; no GOT register is involved.
    bool isPositionIndependent() const override { return false; }
    uint64_t getGlobalOffsetTableAddress() const override { return 0; }
    uint64_t getEntryPoint() const override { return m_EntryPoint; }
    std::string_view getFileBytes() const override { return m_Bytes; }
    bool isExecutableAddress(uint64_t address) const override;
    std::pair<const uint8_t*, uint64_t> bytesAt(uint64_t address) const override;
    std::pair<const uint8_t*, uint64_t> readOnlyBytesAt(uint64_t address) const override;
    std::vector<CDataRegion> dataRegions() const override;

    uint64_t getImageBase() const { return m_ImageBase; }
    const std::vector<CPeSection>& getSections() const { return m_Sections; }
    // {0, 0} when the optional header has no such entry.
    CPeDirectory getDirectory(unsigned index) const;
    // The COFF symbol table's file offset and number of entries; 0 when the
    // file has none (a stripped program).
    uint32_t getSymbolTableOffset() const { return m_SymbolTableOffset; }
    uint32_t getSymbolCount() const { return m_SymbolCount; }

    // The `size` bytes at `rva`, all in the file bytes of one section.
    // Throws "<path>: truncated or damaged PE file: <what> (RVA …, … bytes)
    // lies outside the file" otherwise.
    const uint8_t* dataAt(uint64_t rva, uint64_t size, const std::string& what) const;
    // The NUL-terminated string at `rva` (at most 4096 bytes); throws as
    // dataAt does, also when no NUL ends it in its section.
    std::string stringAt(uint64_t rva, const std::string& what) const;
    // The `size` bytes at file offset `offset`; throws as dataAt does.
    const uint8_t* fileDataAt(uint64_t offset, uint64_t size, const std::string& what) const;
    // The section that holds `address`, or null.
    const CPeSection* findSection(uint64_t address) const;

    // Throws "<path>: <reason>".
    [[noreturn]] void fail(const std::string& reason) const;

private:
    void readFile();
    void readHeaders();
    void readOptionalHeader(uint64_t offset, uint32_t size);
    void readSections(uint64_t offset, uint32_t count);
    void checkSections();

    std::string m_Path;
    std::string m_Bytes;
    EMachine m_Machine = EMachine::X86_64;
    uint64_t m_ImageBase = 0;
    uint64_t m_EntryPoint = 0;
    uint32_t m_SymbolTableOffset = 0;
    uint32_t m_SymbolCount = 0;
    std::vector<CPeDirectory> m_Directories;
    std::vector<CPeSection> m_Sections; // by address
};

// True when the file at `path` is a regular file that starts with the DOS
// header's "MZ" (which every PE file has); false when it cannot be read.
bool hasPeSignature(const std::string& path);

// Little-endian values from checked bytes.
inline uint16_t peRead16(const uint8_t* bytes) {
    return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}
inline uint32_t peRead32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}
inline uint64_t peRead64(const uint8_t* bytes) {
    return peRead32(bytes) | (static_cast<uint64_t>(peRead32(bytes + 4)) << 32);
}
