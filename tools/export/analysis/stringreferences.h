// String references: an instruction that addresses the start of a printable,
// NUL-terminated string in read-only data gets a value computed from the
// string's bytes; every other instruction gets 0.
#pragma once

#include "disassembler.h"
#include "programimage.h"

#include <cstdint>
#include <unordered_map>

// The value of the string at `address`: the 32-bit FNV-1a hash of its bytes
// (without the terminating NUL), 1 where the hash is 0. 0 when `address` is
// not in a read-only data section or the bytes from there are not 1 to 4096
// printable ASCII characters (blank to tilde, tab, newline, carriage return)
// followed by a NUL inside the section.
uint32_t stringValueAt(const CProgramImage& image, uint64_t address);

// Finds the string an instruction refers to. Keeps the AArch64 page
// addresses that adrp loads, so that a following add or ldr forms the whole
// address; call `reset` where a new run of instructions starts.
class CStringReferenceFinder {
public:
    explicit CStringReferenceFinder(const CProgramImage& image) : m_Image(image) {}

    void reset() { m_Pages.clear(); }
    // The string value of the instruction just decoded by `disassembler`
    // (see stringValueAt), 0 when it refers to no string.
    uint32_t find(const CDisassembler& disassembler);

private:
    uint32_t valueAt(uint64_t address);
    uint32_t findX86(const CDisassembler& disassembler);
    uint32_t findAArch64(const cs_insn& instruction);

    const CProgramImage& m_Image;
    std::unordered_map<unsigned, uint64_t> m_Pages;
    std::unordered_map<uint64_t, uint32_t> m_Values;
};
