// What the analysis of a program's functions reads from it, whatever file
// format holds it: the processor, the loaded bytes by address, and which
// addresses hold code or read-only data.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Loaded bytes of a section that holds no code.
struct CDataRegion {
    uint64_t m_Address = 0;
    const uint8_t* m_Bytes = nullptr;
    uint64_t m_Size = 0;
};

// The processors the exporter disassembles.
enum class EMachine { X86_64, X86_32, AARCH64 };

// The name used in messages ("x86-64", "x86-32", "AArch64").
const char* machineName(EMachine machine);

class CProgramImage {
public:
    virtual ~CProgramImage() = default;

    virtual const std::string& getPath() const = 0;
    virtual EMachine getMachine() const = 0;
    bool is64Bit() const { return getMachine() != EMachine::X86_32; }
    // Code that may be loaded at any address (it then addresses data
    // relative to the instruction pointer or a GOT register).
    virtual bool isPositionIndependent() const = 0;
    // The address the x86-32 position-independent code keeps in its GOT
    // register; 0 when there is none.
    virtual uint64_t getGlobalOffsetTableAddress() const = 0;
    // 0 when the program has none.
    virtual uint64_t getEntryPoint() const = 0;
    // The whole file.
    virtual std::string_view getFileBytes() const = 0;

    virtual bool isExecutableAddress(uint64_t address) const = 0;
    // The file's bytes from `address` to the end of the loaded section that
    // holds it; {nullptr, 0} when no loaded section has bytes there.
    virtual std::pair<const uint8_t*, uint64_t> bytesAt(uint64_t address) const = 0;
    // The same, but only in sections that are neither writable nor
    // executable (where string constants live).
    virtual std::pair<const uint8_t*, uint64_t> readOnlyBytesAt(uint64_t address) const = 0;
    // The loaded sections that are not executable, writable or not, with
    // the bytes the file gives them (pointer tables live there), by address.
    virtual std::vector<CDataRegion> dataRegions() const = 0;

    // Reads a little-endian value of `size` bytes (1, 2, 4 or 8) at
    // `address`; false when the bytes are not all in one loaded section.
    bool readValue(uint64_t address, unsigned size, uint64_t& value) const;
};
