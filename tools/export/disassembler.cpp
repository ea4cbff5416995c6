// Decoding with Capstone and the control-flow class of each instruction.
#include "disassembler.h"

#include <stdexcept>

CDisassembler::CDisassembler(EMachine machine) : m_Machine(machine) {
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

bool CDisassembler::decode(const CElfImage& image, uint64_t address) {
    const auto [bytes, available] = image.bytesAt(address);
    return bytes != nullptr && decode(bytes, available, address);
}

bool CDisassembler::decode(const uint8_t* bytes, std::size_t size, uint64_t address) {
    // At most the longest instruction is looked at.
    std::size_t length = size < 16 ? size : 16;
    uint64_t at = address;
    // The buffer pointer, length and address that Capstone moves are local copies. On failure
    // classify() is not reached, so flow() and target() still describe the instruction before.
    if (length == 0 || !cs_disasm_iter(m_Handle, &bytes, &length, &at, m_Instruction)) {
        return false;
    }
    classify();
    return true;
}

// Resets both results first, because the classifiers write only what differs from plain
// fall-through. Without the reset, the target of an earlier jump would stick to the next ordinary
// instruction.
void CDisassembler::classify() {
    m_Flow = EFlow::NEXT;
    m_Target = 0;
    if (m_Machine == EMachine::AARCH64) {
        classifyAArch64();
    } else {
        classifyX86();
    }
}

// In the switch, `break` leads to the code that stores a direct target, while `return` leaves the
// target 0.
void CDisassembler::classifyX86() {
    const cs_insn& instruction = *m_Instruction;
    const cs_x86& x86 = instruction.detail->x86;
    const bool direct = x86.op_count == 1 && x86.operands[0].type == X86_OP_IMM;
    // Capstone holds the immediate as a signed 64-bit number; the mask cuts a 32-bit target back
    // to its address, so 0xFFFFFFFF80001000 becomes 0x80001000.
    const uint64_t mask = m_Machine == EMachine::X86_32 ? 0xFFFFFFFFull : ~0ull;
    switch (instruction.id) {
    case X86_INS_JMP:
        m_Flow = direct ? EFlow::JUMP : EFlow::INDIRECT_JUMP;
        break;
    // Far jumps count as indirect whatever their operands are, and get no target.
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
        // The groups cover the near, far and interrupt forms of return without naming each one.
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
        // Checked by its id as well, for when the jump group does not include it. Its operand is
        // the address where an aborted transaction goes on, so both ways are possible.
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

void CDisassembler::classifyAArch64() {
    const cs_insn& instruction = *m_Instruction;
    const cs_arm64& arm64 = instruction.detail->arm64;
    // The target is the last operand: cbz has a register before it, tbz a register and a bit
    // number. On failure `value` is left alone, so m_Target stays 0.
    const auto lastImmediate = [&arm64](uint64_t& value) {
        if (arm64.op_count == 0 || arm64.operands[arm64.op_count - 1].type != ARM64_OP_IMM) {
            return false;
        }
        value = static_cast<uint64_t>(arm64.operands[arm64.op_count - 1].imm);
        return true;
    };
    switch (instruction.id) {
    case ARM64_INS_B:
        // Capstone uses one id for `b` and `b.eq`; the condition code tells them apart, and
        // "always" counts as unconditional. Without an immediate the flow stays NEXT.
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
    // The called address is in a register, so only the flow is set and target() stays 0.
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

// Splits only at commas outside brackets: "x0, [x1, #8]" gives "x0" and "[x1, #8]". One depth
// counter serves all three kinds of bracket, so they are not matched by kind.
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
            // A moved-from string has an unspecified content, so it is emptied before the next
            // operand.
            current.clear();
            // The blank after the comma belongs to neither operand.
            while (c[1] == ' ') {
                ++c;
            }
            continue;
        }
        current.push_back(*c);
    }
    // An empty text gives no operands, but after a comma the last piece is kept even when it is
    // empty, so "a," gives two.
    if (!current.empty() || !result.empty()) {
        result.push_back(std::move(current));
    }
    return result;
}
