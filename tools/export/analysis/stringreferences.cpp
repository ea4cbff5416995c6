// Recognising string constants and the instructions that address them.
#include "stringreferences.h"

#include <cstring>

namespace {

constexpr uint64_t MAXIMUMSTRINGLENGTH = 4096;

bool isPrintable(uint8_t c) {
    return (c >= 0x20 && c <= 0x7E) || c == '\t' || c == '\n' || c == '\r';
}

} // namespace

uint32_t stringValueAt(const CProgramImage& image, uint64_t address) {
    const auto [bytes, available] = image.readOnlyBytesAt(address);
    if (bytes == nullptr) {
        return 0;
    }
    uint32_t hash = 2166136261u;
    for (uint64_t i = 0; i < available && i <= MAXIMUMSTRINGLENGTH; ++i) {
        if (bytes[i] == 0) {
            if (i == 0) {
                return 0;
            }
            return hash != 0 ? hash : 1;
        }
        if (!isPrintable(bytes[i])) {
            return 0;
        }
        hash = (hash ^ bytes[i]) * 16777619u;
    }
    return 0;
}

uint32_t CStringReferenceFinder::valueAt(uint64_t address) {
    auto found = m_Values.find(address);
    if (found != m_Values.end()) {
        return found->second;
    }
    const uint32_t value = stringValueAt(m_Image, address);
    m_Values.emplace(address, value);
    return value;
}

uint32_t CStringReferenceFinder::find(const CDisassembler& disassembler) {
    if (disassembler.machine() == EMachine::AARCH64) {
        return findAArch64(disassembler.instruction());
    }
    return findX86(disassembler);
}

uint32_t CStringReferenceFinder::findX86(const CDisassembler& disassembler) {
    if (disassembler.flow() != EFlow::NEXT) {
        return 0;
    }
    const bool wide = m_Image.is64Bit();
    const cs_x86& x86 = disassembler.instruction().detail->x86;
    for (uint8_t i = 0; i < x86.op_count; ++i) {
        const cs_x86_op& operand = x86.operands[i];
        uint64_t address = 0;
        if (operand.type == X86_OP_IMM) {
            address = static_cast<uint64_t>(operand.imm);
        } else if (operand.type == X86_OP_MEM && operand.mem.index == X86_REG_INVALID) {
            const x86_op_mem& memory = operand.mem;
            if (memory.base == X86_REG_RIP) {
                address = disassembler.nextAddress() + memory.disp;
            } else if (memory.base == X86_REG_INVALID) {
                address = static_cast<uint64_t>(memory.disp);
            } else if (!wide && m_Image.isPositionIndependent() &&
                       m_Image.getGlobalOffsetTableAddress() != 0 && memory.base != X86_REG_ESP &&
                       memory.base != X86_REG_EBP) {
                // x86-32 position-independent code reaches its constants
                // relative to the GOT register; a register holding anything
                // else rarely lands on a string, and the string check below
                // refuses what does not.
                address = m_Image.getGlobalOffsetTableAddress() + memory.disp;
            } else {
                continue;
            }
        } else {
            continue;
        }
        if (!wide) {
            address &= 0xFFFFFFFFull;
        }
        if (const uint32_t value = valueAt(address)) {
            return value;
        }
    }
    return 0;
}

uint32_t CStringReferenceFinder::findAArch64(const cs_insn& instruction) {
    const cs_arm64& arm64 = instruction.detail->arm64;
    if (instruction.id == ARM64_INS_ADRP && arm64.op_count == 2) {
        m_Pages[arm64.operands[0].reg] = static_cast<uint64_t>(arm64.operands[1].imm);
        return 0;
    }
    uint32_t value = 0;
    if (instruction.id == ARM64_INS_ADR && arm64.op_count == 2 &&
        arm64.operands[1].type == ARM64_OP_IMM) {
        value = valueAt(static_cast<uint64_t>(arm64.operands[1].imm));
    } else if (instruction.id == ARM64_INS_ADD && arm64.op_count == 3 &&
               arm64.operands[1].type == ARM64_OP_REG && arm64.operands[2].type == ARM64_OP_IMM) {
        auto page = m_Pages.find(arm64.operands[1].reg);
        if (page != m_Pages.end()) {
            value = valueAt(page->second + static_cast<uint64_t>(arm64.operands[2].imm));
        }
    } else {
        for (uint8_t i = 0; i < arm64.op_count; ++i) {
            const cs_arm64_op& operand = arm64.operands[i];
            if (operand.type == ARM64_OP_MEM && operand.mem.index == ARM64_REG_INVALID) {
                auto page = m_Pages.find(operand.mem.base);
                if (page != m_Pages.end()) {
                    value = valueAt(page->second + static_cast<int64_t>(operand.mem.disp));
                    break;
                }
            }
        }
    }
    // The destination no longer holds a page address (stores and compares
    // name no destination first, but forgetting a page only loses a string).
    if (arm64.op_count > 0 && arm64.operands[0].type == ARM64_OP_REG &&
        std::strncmp(instruction.mnemonic, "st", 2) != 0) {
        m_Pages.erase(arm64.operands[0].reg);
    }
    return value;
}
