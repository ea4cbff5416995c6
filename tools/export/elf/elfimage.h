// An ELF program opened with libelf and checked: its machine, its sections
// and the bytes at a virtual address.
#pragma once

#include "programimage.h"

#include <cstdint>
#include <gelf.h>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct CElfSection {
    std::string m_Name;
    uint32_t m_Index = 0;
    uint32_t m_Type = 0;
    uint64_t m_Flags = 0;
    uint64_t m_Address = 0;
    uint64_t m_Size = 0;
    uint64_t m_Offset = 0;
    uint64_t m_EntrySize = 0;
    uint32_t m_Link = 0;
    const uint8_t* m_Bytes = nullptr; // the section's bytes in the file; null for SHT_NOBITS

    bool isLoaded() const { return (m_Flags & SHF_ALLOC) != 0; }
    bool isExecutable() const { return isLoaded() && (m_Flags & SHF_EXECINSTR) != 0; }
    // Loaded, not writable, not executable, with bytes in the file.
    bool isReadOnlyData() const {
        return isLoaded() && m_Bytes != nullptr && (m_Flags & (SHF_WRITE | SHF_EXECINSTR)) == 0;
    }
    bool contains(uint64_t address) const {
        return address >= m_Address && address - m_Address < m_Size;
    }
};

class CElfImage : public CProgramImage {
public:
    // Opens `path` and checks it: a regular file holding a little-endian ELF
    // executable or shared object for x86-64, x86-32 or AArch64 with section
    // headers, every section's bytes inside the file and no two loaded
    // sections at the same address. Throws std::runtime_error with the
    // message "<path>: <reason>" when the file cannot be read, is a directory,
    // FIFO or device, is no ELF file, is of another kind or machine, or is
    // truncated or damaged (overlapping sections included). Never waits for
    // a writer of a FIFO.
    explicit CElfImage(const std::string& path);
    ~CElfImage();
    CElfImage(const CElfImage&) = delete;
    CElfImage& operator=(const CElfImage&) = delete;

    const std::string& getPath() const override { return m_Path; }
    Elf* getElf() const { return m_Elf; }
    EMachine getMachine() const override { return m_Machine; }
    // ET_DYN: a shared object or a position-independent executable.
    bool isPositionIndependent() const override { return m_Type == ET_DYN; }
    uint64_t getEntryPoint() const override { return m_EntryPoint; }
    // The whole file as libelf sees it.
    std::string_view getFileBytes() const override { return m_FileBytes; }

    const std::vector<CElfSection>& getSections() const { return m_Sections; }
    // The first section with this name, or null.
    const CElfSection* findSection(std::string_view name) const;
    // The loaded section with file bytes that holds `address`, or null.
    const CElfSection* findLoadedSection(uint64_t address) const;
    bool isExecutableAddress(uint64_t address) const override;
    std::pair<const uint8_t*, uint64_t> bytesAt(uint64_t address) const override;
    std::pair<const uint8_t*, uint64_t> readOnlyBytesAt(uint64_t address) const override;
    std::vector<CDataRegion> dataRegions() const override;

    // The start of .got.plt, else of .got; 0 when there is none.
    uint64_t getGlobalOffsetTableAddress() const override { return m_GlobalOffsetTable; }

    // A string read from the string table section `section` at `offset`;
    // empty when it cannot be read.
    std::string stringAt(uint32_t section, uint64_t offset) const;

private:
    [[noreturn]] void fail(const std::string& reason) const;
    void readHeader();
    void readSections();
    void checkOverlaps() const;

    std::string m_Path;
    int m_Descriptor = -1;
    Elf* m_Elf = nullptr;
    std::string_view m_FileBytes;
    EMachine m_Machine = EMachine::X86_64;
    uint32_t m_Type = 0;
    uint64_t m_EntryPoint = 0;
    uint64_t m_GlobalOffsetTable = 0;
    std::vector<CElfSection> m_Sections;
    std::vector<const CElfSection*> m_LoadedSections; // with bytes, by address
};
