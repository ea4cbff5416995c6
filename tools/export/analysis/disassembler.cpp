// Decoding with Capstone and the control-flow class of each instruction.
#include "disassembler.h"

#include <mutex>
#include <stdexcept>

namespace {

// Instructions of the kinds the exporter looks at: implied accumulator and
// string registers, memory operands with and without an index, direct and
// indirect branches, calls, returns.
constexpr uint8_t X86SAMPLE[] = {
    0xec, 0xed, 0xee, 0x50, 0x58, 0x91, 0x99, 0x48, 0x99, 0xa4, 0xac, 0xf3, 0xaa, 0xa1, 0x00, 0x10,
    0x00, 0x00, 0x8b, 0x05, 0x00, 0x10, 0x00, 0x00, 0x48, 0x8d, 0x05, 0x00, 0x10, 0x00, 0x00, 0x83,
    0xf8, 0x07, 0x77, 0x02, 0x48, 0x63, 0x04, 0x82, 0x48, 0x01, 0xd0, 0xff, 0x24, 0xc5, 0x00, 0x10,
    0x00, 0x00, 0xff, 0xe0, 0xd1, 0xe0, 0xd3, 0xe0, 0x0f, 0xb1, 0x0a, 0x0f, 0xa2, 0xe8, 0x00, 0x00,
    0x00, 0x00, 0xff, 0x15, 0x00, 0x10, 0x00, 0x00, 0xeb, 0x00, 0xc3, 0xcc, 0x0f, 0x0b};
// adrp, ldr, add, br, b.eq, cbz, tbz, bl, blr, ldrb with an extended index,
// mov, bti c, paciasp, ret.
constexpr uint32_t AARCH64SAMPLE[] = {0x90000110, 0xf942a211, 0x91150210, 0xd61f0220, 0x54000040,
                                      0xb4000040, 0x36000040, 0x94000010, 0xd63f0200, 0x38624820,
                                      0xaa0103e0, 0xd503245f, 0xd503233f, 0xd65f03c0};

void decodeSample(cs_arch architecture, cs_mode mode, const uint8_t* bytes, std::size_t size,
                  std::size_t step) {
    csh handle = 0;
    if (cs_open(architecture, mode, &handle) != CS_ERR_OK) {
        return;
    }
    cs_option(handle, CS_OPT_DETAIL, CS_OPT_ON);
    if (cs_insn* instruction = cs_malloc(handle)) {
        for (std::size_t offset = 0; offset < size;) {
            const uint8_t* at = bytes + offset;
            std::size_t left = size - offset;
            uint64_t address = 0x1000 + offset;
            if (cs_disasm_iter(handle, &at, &left, &address, instruction)) {
                cs_insn_group(handle, instruction, CS_GRP_JUMP);
                offset += instruction->size;
            } else {
                offset += step;
            }
        }
        cs_free(instruction, 1);
    }
    cs_close(&handle);
}

// Capstone 4 builds some of its tables (the x86 printer's table of registers
// that an instruction implies, among others) when they are first used,
// without a lock: two threads that decode their first instructions at once
// can search a table while it is being sorted and lose an operand, which
// loses jump tables and cuts functions short. Decoding a sample of every
// architecture once, before any handle of the exporter decodes, builds them.
void prepareCapstone() {
    static std::once_flag once;
    std::call_once(once, [] {
        decodeSample(CS_ARCH_X86, CS_MODE_64, X86SAMPLE, sizeof X86SAMPLE, 1);
        decodeSample(CS_ARCH_X86, CS_MODE_32, X86SAMPLE, sizeof X86SAMPLE, 1);
        decodeSample(CS_ARCH_ARM64, CS_MODE_LITTLE_ENDIAN,
                     reinterpret_cast<const uint8_t*>(AARCH64SAMPLE), sizeof AARCH64SAMPLE, 4);
    });
}

} // namespace

CDisassembler::CDisassembler(EMachine machine) : m_Machine(machine) {
    prepareCapstone();
    cs_arch architecture = CS_ARCH_X86;
    cs_mode mode = CS_MODE_64;
    switch (machine) {
    case EMachine::X86_64:
        break;
    case EMachine::X86_32:
        mode = CS_MODE_32;
        break;
    case EMachine::AARCH64:
        architecture = CS_ARCH_ARM64;
        mode = CS_MODE_LITTLE_ENDIAN;
        break;
    }
    if (cs_open(architecture, mode, &m_Handle) != CS_ERR_OK) {
        throw std::runtime_error(std::string("cannot open the disassembler for ") +
                                 machineName(machine));
    }
    cs_option(m_Handle, CS_OPT_DETAIL, CS_OPT_ON);
    m_Instruction = cs_malloc(m_Handle);
    if (m_Instruction == nullptr) {
        cs_close(&m_Handle);
        throw std::bad_alloc();
    }
}

CDisassembler::~CDisassembler() {
    cs_free(m_Instruction, 1);
    cs_close(&m_Handle);
}

bool CDisassembler::decode(const CProgramImage& image, uint64_t address) {
    const auto [bytes, available] = image.bytesAt(address);
    return bytes != nullptr && decode(bytes, available, address);
}

bool CDisassembler::decode(const uint8_t* bytes, std::size_t size, uint64_t address) {
    // At most the longest instruction is looked at.
    std::size_t length = size < 16 ? size : 16;
    uint64_t at = address;
    if (length == 0 || !cs_disasm_iter(m_Handle, &bytes, &length, &at, m_Instruction)) {
        return false;
    }
    classify();
    return true;
}

void CDisassembler::classify() {
    m_Flow = EFlow::NEXT;
    m_Target = 0;
    if (m_Machine == EMachine::AARCH64) {
        classifyAArch64();
    } else {
        classifyX86();
    }
}

void CDisassembler::classifyX86() {
    const cs_insn& instruction = *m_Instruction;
    const cs_x86& x86 = instruction.detail->x86;
    const bool direct = x86.op_count == 1 && x86.operands[0].type == X86_OP_IMM;
    const uint64_t mask = m_Machine == EMachine::X86_32 ? 0xFFFFFFFFull : ~0ull;
    switch (instruction.id) {
    case X86_INS_JMP:
        m_Flow = direct ? EFlow::JUMP : EFlow::INDIRECT_JUMP;
        break;
    case X86_INS_LJMP:
        m_Flow = EFlow::INDIRECT_JUMP;
        return;
    case X86_INS_CALL:
        m_Flow = EFlow::CALL;
        break;
    case X86_INS_LCALL:
        m_Flow = EFlow::CALL;
        return;
    case X86_INS_HLT:
    case X86_INS_UD2:
    case X86_INS_UD0:
    case X86_INS_INT3:
        m_Flow = EFlow::STOP;
        return;
    default:
        if (cs_insn_group(m_Handle, &instruction, X86_GRP_RET) ||
            cs_insn_group(m_Handle, &instruction, X86_GRP_IRET)) {
            m_Flow = EFlow::RETURN;
            return;
        }
        if (cs_insn_group(m_Handle, &instruction, X86_GRP_JUMP)) {
            // Every other jump (Jcc, JCXZ, LOOP and its kin, XBEGIN) is conditional.
            m_Flow = direct ? EFlow::CONDITIONAL : EFlow::INDIRECT_JUMP;
            break;
        }
        if (instruction.id == X86_INS_XBEGIN && direct) {
            m_Flow = EFlow::CONDITIONAL;
            break;
        }
        return;
    }
    if (direct) {
        m_Target = static_cast<uint64_t>(x86.operands[0].imm) & mask;
    }
}

uint64_t CDisassembler::slot() const {
    if (m_Machine == EMachine::AARCH64 ||
        (m_Flow != EFlow::CALL && m_Flow != EFlow::INDIRECT_JUMP)) {
        return 0;
    }
    const cs_x86& x86 = m_Instruction->detail->x86;
    if (x86.op_count != 1 || x86.operands[0].type != X86_OP_MEM) {
        return 0;
    }
    const x86_op_mem& memory = x86.operands[0].mem;
    if (memory.segment != X86_REG_INVALID || memory.index != X86_REG_INVALID) {
        return 0;
    }
    const auto displacement = static_cast<uint64_t>(memory.disp);
    if (memory.base == X86_REG_RIP) {
        return nextAddress() + displacement;
    }
    if (memory.base != X86_REG_INVALID) {
        return 0;
    }
    return m_Machine == EMachine::X86_32 ? displacement & 0xFFFFFFFFull : displacement;
}

void CDisassembler::classifyAArch64() {
    const cs_insn& instruction = *m_Instruction;
    const cs_arm64& arm64 = instruction.detail->arm64;
    const auto lastImmediate = [&arm64](uint64_t& value) {
        if (arm64.op_count == 0 || arm64.operands[arm64.op_count - 1].type != ARM64_OP_IMM) {
            return false;
        }
        value = static_cast<uint64_t>(arm64.operands[arm64.op_count - 1].imm);
        return true;
    };
    switch (instruction.id) {
    case ARM64_INS_B:
        if (lastImmediate(m_Target)) {
            m_Flow = arm64.cc != ARM64_CC_INVALID && arm64.cc != ARM64_CC_AL ? EFlow::CONDITIONAL
                                                                             : EFlow::JUMP;
        }
        break;
    case ARM64_INS_CBZ:
    case ARM64_INS_CBNZ:
    case ARM64_INS_TBZ:
    case ARM64_INS_TBNZ:
        if (lastImmediate(m_Target)) {
            m_Flow = EFlow::CONDITIONAL;
        }
        break;
    case ARM64_INS_BL:
        m_Flow = EFlow::CALL;
        lastImmediate(m_Target);
        break;
    case ARM64_INS_BLR:
        m_Flow = EFlow::CALL;
        break;
    case ARM64_INS_BR:
        m_Flow = EFlow::INDIRECT_JUMP;
        break;
    case ARM64_INS_RET:
    case ARM64_INS_ERET:
        m_Flow = EFlow::RETURN;
        break;
    case ARM64_INS_BRK:
    case ARM64_INS_HLT:
        m_Flow = EFlow::STOP;
        break;
    default:
        break;
    }
}

std::vector<std::string> splitOperands(const char* operands) {
    std::vector<std::string> result;
    std::string current;
    int depth = 0;
    for (const char* c = operands; *c != '\0'; ++c) {
        if (*c == '[' || *c == '{' || *c == '(') {
            ++depth;
        } else if ((*c == ']' || *c == '}' || *c == ')') && depth > 0) {
            --depth;
        }
        if (*c == ',' && depth == 0) {
            result.push_back(std::move(current));
            current.clear();
            // The blank after the comma belongs to neither operand.
            while (c[1] == ' ') {
                ++c;
            }
            continue;
        }
        current.push_back(*c);
    }
    if (!current.empty() || !result.empty()) {
        result.push_back(std::move(current));
    }
    return result;
}
