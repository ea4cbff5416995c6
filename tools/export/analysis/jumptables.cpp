// A small forward evaluation over the path to the indirect jump. Each general
// purpose register holds an abstract value: a constant, a value bounded by a
// check, a bounded value times a scale, an entry loaded from a table, or such
// an entry plus a base. An indirect jump through an entry (or an entry plus a
// base) is a jump table with as many entries as the bound allows.
#include "jumptables.h"

#include <array>
#include <optional>

namespace {

enum class EKind { UNKNOWN, CONSTANT, BOUNDED, SCALED, ENTRY, RELATIVE };

struct CValue {
    EKind m_Kind = EKind::UNKNOWN;
    uint64_t m_Constant = 0; // CONSTANT
    uint64_t m_Count = 0;    // BOUNDED, SCALED, ENTRY, RELATIVE: number of index values
    uint8_t m_Scale = 1;     // SCALED
    uint64_t m_Table = 0;    // SCALED (added to index × scale), ENTRY, RELATIVE
    uint8_t m_EntrySize = 0; // ENTRY, RELATIVE
    bool m_SignExtend = false;
    uint64_t m_Base = 0; // RELATIVE
};

CValue constant(uint64_t value) {
    CValue result;
    result.m_Kind = EKind::CONSTANT;
    result.m_Constant = value;
    return result;
}

CValue bounded(uint64_t count) {
    CValue result;
    result.m_Kind = EKind::BOUNDED;
    result.m_Count = count;
    return result;
}

constexpr int NOFAMILY = -1;
constexpr int ABSOLUTESLOT = 16;

// The 64-bit register family (0 … 15) of a general purpose register.
class CRegisterFamilies {
public:
    CRegisterFamilies() {
        m_Family.fill(NOFAMILY);
        const std::array<std::array<x86_reg, 5>, 16> families = {{
            {X86_REG_RAX, X86_REG_EAX, X86_REG_AX, X86_REG_AL, X86_REG_AH},
            {X86_REG_RBX, X86_REG_EBX, X86_REG_BX, X86_REG_BL, X86_REG_BH},
            {X86_REG_RCX, X86_REG_ECX, X86_REG_CX, X86_REG_CL, X86_REG_CH},
            {X86_REG_RDX, X86_REG_EDX, X86_REG_DX, X86_REG_DL, X86_REG_DH},
            {X86_REG_RSI, X86_REG_ESI, X86_REG_SI, X86_REG_SIL, X86_REG_INVALID},
            {X86_REG_RDI, X86_REG_EDI, X86_REG_DI, X86_REG_DIL, X86_REG_INVALID},
            {X86_REG_RBP, X86_REG_EBP, X86_REG_BP, X86_REG_BPL, X86_REG_INVALID},
            {X86_REG_RSP, X86_REG_ESP, X86_REG_SP, X86_REG_SPL, X86_REG_INVALID},
            {X86_REG_R8, X86_REG_R8D, X86_REG_R8W, X86_REG_R8B, X86_REG_INVALID},
            {X86_REG_R9, X86_REG_R9D, X86_REG_R9W, X86_REG_R9B, X86_REG_INVALID},
            {X86_REG_R10, X86_REG_R10D, X86_REG_R10W, X86_REG_R10B, X86_REG_INVALID},
            {X86_REG_R11, X86_REG_R11D, X86_REG_R11W, X86_REG_R11B, X86_REG_INVALID},
            {X86_REG_R12, X86_REG_R12D, X86_REG_R12W, X86_REG_R12B, X86_REG_INVALID},
            {X86_REG_R13, X86_REG_R13D, X86_REG_R13W, X86_REG_R13B, X86_REG_INVALID},
            {X86_REG_R14, X86_REG_R14D, X86_REG_R14W, X86_REG_R14B, X86_REG_INVALID},
            {X86_REG_R15, X86_REG_R15D, X86_REG_R15W, X86_REG_R15B, X86_REG_INVALID},
        }};
        for (std::size_t family = 0; family < families.size(); ++family) {
            for (const x86_reg reg : families[family]) {
                if (reg != X86_REG_INVALID) {
                    m_Family[reg] = static_cast<int>(family);
                }
            }
        }
    }
    int operator()(unsigned reg) const { return reg < m_Family.size() ? m_Family[reg] : NOFAMILY; }

private:
    std::array<int, X86_REG_ENDING> m_Family{};
};

const CRegisterFamilies registerFamily;

// A two-operand instruction whose destination is a general purpose register
// of at least 32 bits.
bool writesWideRegister(const cs_x86_op* destination, const cs_x86& x86) {
    return destination != nullptr && destination->size >= 4 && x86.op_count == 2;
}

// A copy of what the evaluation needs from one decoded instruction.
struct CStep {
    uint64_t m_Address = 0;
    uint64_t m_Next = 0;
    unsigned m_Id = 0;
    EFlow m_Flow = EFlow::NEXT;
    uint64_t m_Target = 0;
    cs_x86 m_X86{};
    bool m_IsConditional = false;
    std::array<uint16_t, 64> m_Written{};
    uint8_t m_WrittenCount = 0;
};

class CEvaluation {
public:
    CEvaluation(const CProgramImage& image, CDisassembler& disassembler)
        : m_Image(image), m_Disassembler(disassembler),
          m_AddressMask(image.is64Bit() ? ~0ull : 0xFFFFFFFFull) {}

    bool run(const std::vector<CStep>& steps, std::vector<uint64_t>& targets);

private:
    // The steps of run: the final indirect jump, a conditional branch on the
    // way, and any other instruction.
    bool jumpsThroughTable(const CStep& jump, std::vector<uint64_t>& targets);
    void noteBranch(const std::vector<CStep>& steps, std::size_t i);
    void evaluate(const std::vector<CStep>& steps, std::size_t i);
    // The parts of evaluate. Those returning a value return the destination's
    // new value, or nothing when it is unknown; `destination` is the general
    // purpose register the instruction writes, if any.
    bool storesRegister(const cs_x86& x86) const;
    void noteSpill(const cs_x86& x86);
    std::optional<CValue> moved(const CStep& step, const cs_x86_op* destination);
    std::optional<CValue> added(const CStep& step, const cs_x86_op* destination);
    std::optional<CValue> masked(const CStep& step, const cs_x86_op* destination) const;
    std::optional<CValue> shifted(const CStep& step, const cs_x86_op* destination);
    std::optional<CValue> popped(const std::vector<CStep>& steps, std::size_t i,
                                 const cs_x86_op* destination) const;
    bool callsPcThunk(const CStep& step);
    void clobberCallerSaved();
    void assign(const CStep& step, const cs_x86_op* destination,
                const std::optional<CValue>& result);

    CValue& reg(unsigned r) { return m_Registers[static_cast<std::size_t>(registerFamily(r))]; }
    bool isGeneral(unsigned r) const { return registerFamily(r) != NOFAMILY; }
    void forgetWritten(const CStep& step);
    std::optional<CValue> load(const cs_x86_op& operand, bool signExtend, uint64_t next);
    // The slot a memory operand without index names: a base register family
    // and a displacement, or ABSOLUTESLOT and an address.
    bool slotOf(const cs_x86_op& operand, uint64_t next, int& family, int64_t& displacement) const;
    CValue address(const cs_x86_op& operand, uint64_t next);
    CValue valueOf(unsigned r);
    void applyBound(const CStep& compare, const CStep& branch, bool taken);
    bool isPcThunk(uint64_t function, unsigned& r);
    bool readTable(const CValue& value, std::vector<uint64_t>& targets);

    const CProgramImage& m_Image;
    CDisassembler& m_Disassembler;
    uint64_t m_AddressMask;
    std::array<CValue, 16> m_Registers{};
    // The stack slot compared last (unoptimised code compares the spilled
    // index, then loads it again).
    int m_SlotFamily = NOFAMILY;
    int64_t m_SlotDisplacement = 0;
    uint64_t m_SlotCount = 0;
    // Where each register's current value was last stored on the stack, and
    // that slot for the register a `sub reg, imm` compared last (unoptimised
    // clang code compares by subtracting, then reloads the stored index).
    struct CSlot {
        int m_Family = NOFAMILY;
        int64_t m_Displacement = 0;
    };
    std::array<CSlot, 16> m_Spills{};
    CSlot m_SubtractedSlot;
};

CValue CEvaluation::valueOf(unsigned r) {
    if (!isGeneral(r)) {
        return {};
    }
    CValue value = reg(r);
    if (value.m_Kind == EKind::UNKNOWN && !m_Image.is64Bit() && m_Image.isPositionIndependent() &&
        m_Image.getGlobalOffsetTableAddress() != 0 &&
        registerFamily(r) != registerFamily(X86_REG_ESP)) {
        // x86-32 position-independent code addresses its tables relative to
        // the GOT, whose address was put in a register earlier in the
        // function; the targets are checked before the table is accepted.
        return constant(m_Image.getGlobalOffsetTableAddress());
    }
    return value;
}

void CEvaluation::forgetWritten(const CStep& step) {
    for (uint8_t i = 0; i < step.m_WrittenCount; ++i) {
        if (isGeneral(step.m_Written[i])) {
            reg(step.m_Written[i]) = CValue();
            m_Spills[static_cast<std::size_t>(registerFamily(step.m_Written[i]))] = CSlot();
        }
    }
}

CValue CEvaluation::address(const cs_x86_op& operand, uint64_t next) {
    const x86_op_mem& memory = operand.mem;
    const uint64_t displacement = static_cast<uint64_t>(memory.disp);
    if (memory.base == X86_REG_RIP && memory.index == X86_REG_INVALID) {
        return constant((next + displacement) & m_AddressMask);
    }
    CValue base;
    if (memory.base != X86_REG_INVALID) {
        base = valueOf(memory.base);
    } else {
        base = constant(0);
    }
    if (memory.index == X86_REG_INVALID) {
        if (base.m_Kind == EKind::CONSTANT) {
            return constant((base.m_Constant + displacement) & m_AddressMask);
        }
        return {};
    }
    const CValue index = isGeneral(memory.index) ? reg(memory.index) : CValue();
    if (memory.base == X86_REG_INVALID && displacement == 0 && index.m_Kind == EKind::BOUNDED) {
        CValue scaled = index;
        scaled.m_Kind = EKind::SCALED;
        scaled.m_Scale = static_cast<uint8_t>(memory.scale);
        return scaled;
    }
    return {};
}

bool CEvaluation::slotOf(const cs_x86_op& operand, uint64_t next, int& family,
                         int64_t& displacement) const {
    const x86_op_mem& memory = operand.mem;
    if (operand.type != X86_OP_MEM || memory.index != X86_REG_INVALID) {
        return false;
    }
    if (memory.base == X86_REG_RIP || memory.base == X86_REG_INVALID) {
        family = ABSOLUTESLOT;
        const uint64_t base = memory.base == X86_REG_RIP ? next : 0;
        displacement =
            static_cast<int64_t>((base + static_cast<uint64_t>(memory.disp)) & m_AddressMask);
        return true;
    }
    family = registerFamily(memory.base);
    displacement = memory.disp;
    return family != NOFAMILY;
}

std::optional<CValue> CEvaluation::load(const cs_x86_op& operand, bool signExtend, uint64_t next) {
    const x86_op_mem& memory = operand.mem;
    if (operand.type != X86_OP_MEM || memory.segment != X86_REG_INVALID) {
        return std::nullopt;
    }
    const uint64_t displacement = static_cast<uint64_t>(memory.disp);
    // Reloading the compared stack slot.
    int family = NOFAMILY;
    int64_t slotDisplacement = 0;
    if (m_SlotFamily != NOFAMILY && slotOf(operand, next, family, slotDisplacement) &&
        family == m_SlotFamily && slotDisplacement == m_SlotDisplacement) {
        return bounded(m_SlotCount);
    }
    if (memory.base == X86_REG_RIP) {
        return std::nullopt;
    }
    const CValue base = memory.base == X86_REG_INVALID ? constant(0) : valueOf(memory.base);
    if (memory.index == X86_REG_INVALID) {
        if (base.m_Kind == EKind::SCALED && base.m_Scale == operand.size) {
            // [table + index*size computed before]
            CValue entry;
            entry.m_Kind = EKind::ENTRY;
            entry.m_EntrySize = operand.size;
            entry.m_SignExtend = signExtend;
            entry.m_Table = (base.m_Table + displacement) & m_AddressMask;
            entry.m_Count = base.m_Count;
            return entry;
        }
        return std::nullopt;
    }
    const CValue index = isGeneral(memory.index) ? reg(memory.index) : CValue();
    CValue entry;
    entry.m_Kind = EKind::ENTRY;
    entry.m_EntrySize = operand.size;
    entry.m_SignExtend = signExtend;
    if (index.m_Kind == EKind::BOUNDED && base.m_Kind == EKind::CONSTANT &&
        static_cast<unsigned>(memory.scale) == operand.size) {
        // table[index]: [table + index*size] or [base + index*size + offset]
        entry.m_Table = (base.m_Constant + displacement) & m_AddressMask;
        entry.m_Count = index.m_Count;
        return entry;
    }
    if (base.m_Kind == EKind::SCALED && base.m_Scale == operand.size &&
        index.m_Kind == EKind::CONSTANT && memory.scale == 1) {
        // [index*size computed before + table]
        entry.m_Table = (base.m_Table + index.m_Constant + displacement) & m_AddressMask;
        entry.m_Count = base.m_Count;
        return entry;
    }
    return std::nullopt;
}

void CEvaluation::applyBound(const CStep& compare, const CStep& branch, bool taken) {
    const bool subtracted = compare.m_Id == X86_INS_SUB;
    if ((compare.m_Id != X86_INS_CMP && !subtracted) || compare.m_X86.op_count != 2 ||
        compare.m_X86.operands[1].type != X86_OP_IMM) {
        return;
    }
    const uint64_t limit = static_cast<uint64_t>(compare.m_X86.operands[1].imm);
    uint64_t count = 0;
    switch (branch.m_Id) {
    case X86_INS_JA: // not taken: value <= limit
        count = taken ? 0 : limit + 1;
        break;
    case X86_INS_JAE: // not taken: value < limit
        count = taken ? 0 : limit;
        break;
    case X86_INS_JBE:
        count = taken ? limit + 1 : 0;
        break;
    case X86_INS_JB:
        count = taken ? limit : 0;
        break;
    default:
        return;
    }
    if (count == 0 || count > CJumpTableResolver::MAXIMUMENTRIES) {
        return;
    }
    const cs_x86_op& compared = compare.m_X86.operands[0];
    if (subtracted) {
        // The subtraction changed the register; its old value lives on in
        // the slot it was stored to.
        if (m_SubtractedSlot.m_Family != NOFAMILY) {
            m_SlotFamily = m_SubtractedSlot.m_Family;
            m_SlotDisplacement = m_SubtractedSlot.m_Displacement;
            m_SlotCount = count;
        }
    } else if (compared.type == X86_OP_REG && isGeneral(compared.reg)) {
        reg(compared.reg) = bounded(count);
    } else if (slotOf(compared, compare.m_Next, m_SlotFamily, m_SlotDisplacement)) {
        m_SlotCount = count;
    }
}

bool CEvaluation::isPcThunk(uint64_t function, unsigned& r) {
    // mov reg, dword ptr [esp]; ret
    if (!m_Disassembler.decode(m_Image, function)) {
        return false;
    }
    const cs_insn& move = m_Disassembler.instruction();
    const cs_x86& x86 = move.detail->x86;
    if (move.id != X86_INS_MOV || x86.op_count != 2 || x86.operands[0].type != X86_OP_REG ||
        x86.operands[1].type != X86_OP_MEM || x86.operands[1].mem.base != X86_REG_ESP ||
        x86.operands[1].mem.index != X86_REG_INVALID || x86.operands[1].mem.disp != 0) {
        return false;
    }
    r = x86.operands[0].reg;
    return m_Disassembler.decode(m_Image, m_Disassembler.nextAddress()) &&
           m_Disassembler.flow() == EFlow::RETURN;
}

bool CEvaluation::readTable(const CValue& value, std::vector<uint64_t>& targets) {
    if (value.m_Count == 0 || value.m_Count > CJumpTableResolver::MAXIMUMENTRIES ||
        (value.m_EntrySize != 4 && value.m_EntrySize != 8)) {
        return false;
    }
    targets.clear();
    for (uint64_t i = 0; i < value.m_Count; ++i) {
        uint64_t entry = 0;
        if (!m_Image.readValue(value.m_Table + i * value.m_EntrySize, value.m_EntrySize, entry)) {
            return false;
        }
        if (value.m_EntrySize == 4 && value.m_SignExtend) {
            entry = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(entry)));
        }
        uint64_t target = value.m_Kind == EKind::RELATIVE ? value.m_Base + entry : entry;
        target &= m_AddressMask;
        if (!m_Image.isExecutableAddress(target)) {
            return false;
        }
        targets.push_back(target);
    }
    return true;
}

bool CEvaluation::run(const std::vector<CStep>& steps, std::vector<uint64_t>& targets) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const CStep& step = steps[i];
        if (i + 1 == steps.size()) {
            return jumpsThroughTable(step, targets);
        }
        if (step.m_IsConditional) {
            noteBranch(steps, i);
        } else {
            evaluate(steps, i);
        }
    }
    return false;
}

// The last step: an indirect jump through a table entry (or an entry plus a
// base) whose table holds executable addresses.
bool CEvaluation::jumpsThroughTable(const CStep& jump, std::vector<uint64_t>& targets) {
    const cs_x86& x86 = jump.m_X86;
    if (jump.m_Flow != EFlow::INDIRECT_JUMP || x86.op_count != 1) {
        return false;
    }
    const unsigned addressSize = m_Image.is64Bit() ? 8 : 4;
    CValue value;
    if (x86.operands[0].type == X86_OP_REG && isGeneral(x86.operands[0].reg)) {
        value = reg(x86.operands[0].reg);
    } else if (x86.operands[0].type == X86_OP_MEM) {
        value = load(x86.operands[0], false, jump.m_Next).value_or(CValue());
    }
    if (value.m_Kind == EKind::ENTRY && value.m_EntrySize != addressSize) {
        return false;
    }
    if (value.m_Kind != EKind::ENTRY && value.m_Kind != EKind::RELATIVE) {
        return false;
    }
    return readTable(value, targets);
}

// A conditional branch (not the last step) bounds what the instruction
// before it compared, on the way the path goes on.
void CEvaluation::noteBranch(const std::vector<CStep>& steps, std::size_t i) {
    const CStep& step = steps[i];
    if (i > 0) {
        const bool taken =
            steps[i + 1].m_Address == step.m_Target && steps[i + 1].m_Address != step.m_Next;
        applyBound(steps[i - 1], step, taken);
    }
}

// Any other step: what the instruction does to the registers.
void CEvaluation::evaluate(const std::vector<CStep>& steps, std::size_t i) {
    const CStep& step = steps[i];
    const cs_x86& x86 = step.m_X86;
    const cs_x86_op* destination =
        x86.op_count >= 1 && x86.operands[0].type == X86_OP_REG && isGeneral(x86.operands[0].reg)
            ? &x86.operands[0]
            : nullptr;
    if (step.m_Id == X86_INS_MOV && storesRegister(x86)) {
        noteSpill(x86);
        return;
    }
    if (step.m_Id == X86_INS_SUB && destination != nullptr) {
        m_SubtractedSlot = m_Spills[static_cast<std::size_t>(registerFamily(destination->reg))];
    }
    std::optional<CValue> result;
    switch (step.m_Id) {
    case X86_INS_MOV:
    case X86_INS_MOVABS:
    case X86_INS_MOVZX:
    case X86_INS_MOVSX:
    case X86_INS_MOVSXD:
        result = moved(step, destination);
        break;
    case X86_INS_LEA:
        if (writesWideRegister(destination, x86)) {
            result = address(x86.operands[1], step.m_Next);
        }
        break;
    case X86_INS_ADD:
        result = added(step, destination);
        break;
    case X86_INS_AND:
        result = masked(step, destination);
        break;
    case X86_INS_SHL:
        result = shifted(step, destination);
        break;
    case X86_INS_CDQE:
        if (m_Registers[0].m_Kind == EKind::ENTRY) {
            m_Registers[0].m_SignExtend = true;
            return;
        }
        break;
    case X86_INS_POP:
        result = popped(steps, i, destination);
        break;
    case X86_INS_CALL:
        if (callsPcThunk(step)) {
            return;
        }
        clobberCallerSaved();
        break;
    default:
        break;
    }
    assign(step, destination, result);
}

// mov [base + displacement], reg (at least 32 bits wide): a spill of the
// register to a stack slot.
bool CEvaluation::storesRegister(const cs_x86& x86) const {
    return x86.op_count == 2 && x86.operands[0].type == X86_OP_MEM &&
           x86.operands[1].type == X86_OP_REG && isGeneral(x86.operands[1].reg) &&
           x86.operands[0].size >= 4 && x86.operands[0].mem.index == X86_REG_INVALID &&
           registerFamily(x86.operands[0].mem.base) != NOFAMILY;
}

void CEvaluation::noteSpill(const cs_x86& x86) {
    CSlot& spill = m_Spills[static_cast<std::size_t>(registerFamily(x86.operands[1].reg))];
    spill.m_Family = registerFamily(x86.operands[0].mem.base);
    spill.m_Displacement = x86.operands[0].mem.disp;
}

// mov, movabs, movzx, movsx, movsxd into a register of at least 32 bits.
std::optional<CValue> CEvaluation::moved(const CStep& step, const cs_x86_op* destination) {
    const cs_x86& x86 = step.m_X86;
    if (!writesWideRegister(destination, x86)) {
        return std::nullopt;
    }
    const cs_x86_op& source = x86.operands[1];
    const bool signExtend = step.m_Id == X86_INS_MOVSX || step.m_Id == X86_INS_MOVSXD;
    if (source.type == X86_OP_REG) {
        return isGeneral(source.reg) ? reg(source.reg) : CValue();
    }
    if (source.type == X86_OP_IMM) {
        return constant(static_cast<uint64_t>(source.imm) & m_AddressMask);
    }
    return load(source, signExtend, step.m_Next).value_or(CValue());
}

// add reg, imm or add reg, reg: a table moved by a constant, or an entry plus
// a base.
std::optional<CValue> CEvaluation::added(const CStep& step, const cs_x86_op* destination) {
    const cs_x86& x86 = step.m_X86;
    if (!writesWideRegister(destination, x86)) {
        return std::nullopt;
    }
    const CValue left = reg(destination->reg);
    const cs_x86_op& source = x86.operands[1];
    CValue right;
    if (source.type == X86_OP_IMM) {
        right = constant(static_cast<uint64_t>(source.imm));
    } else if (source.type == X86_OP_REG) {
        right = valueOf(source.reg);
    }
    CValue sum;
    if (left.m_Kind == EKind::CONSTANT && right.m_Kind == EKind::CONSTANT) {
        sum = constant((left.m_Constant + right.m_Constant) & m_AddressMask);
    } else if (left.m_Kind == EKind::SCALED && right.m_Kind == EKind::CONSTANT) {
        sum = left;
        sum.m_Table = (left.m_Table + right.m_Constant) & m_AddressMask;
    } else if (left.m_Kind == EKind::CONSTANT && source.type == X86_OP_REG &&
               reg(source.reg).m_Kind == EKind::SCALED) {
        sum = reg(source.reg);
        sum.m_Table = (sum.m_Table + left.m_Constant) & m_AddressMask;
    } else if (left.m_Kind == EKind::ENTRY && right.m_Kind == EKind::CONSTANT) {
        sum = left;
        sum.m_Kind = EKind::RELATIVE;
        sum.m_Base = right.m_Constant;
    } else if (left.m_Kind == EKind::CONSTANT && source.type == X86_OP_REG &&
               reg(source.reg).m_Kind == EKind::ENTRY) {
        sum = reg(source.reg);
        sum.m_Kind = EKind::RELATIVE;
        sum.m_Base = left.m_Constant;
    } else if (left.m_Kind == EKind::ENTRY && source.type == X86_OP_REG) {
        // ENTRY + unknown: valueOf already supplied the x86-32 GOT.
        sum = CValue();
    }
    return sum;
}

// and reg, 2^n - 1: an index below 2^n.
std::optional<CValue> CEvaluation::masked(const CStep& step, const cs_x86_op* destination) const {
    const cs_x86& x86 = step.m_X86;
    if (!writesWideRegister(destination, x86) || x86.operands[1].type != X86_OP_IMM) {
        return std::nullopt;
    }
    const uint64_t mask = static_cast<uint64_t>(x86.operands[1].imm);
    if (mask < CJumpTableResolver::MAXIMUMENTRIES && ((mask + 1) & mask) == 0) {
        return bounded(mask + 1);
    }
    return std::nullopt;
}

// shl reg, 0 … 3: a bounded index times the entry size.
std::optional<CValue> CEvaluation::shifted(const CStep& step, const cs_x86_op* destination) {
    const cs_x86& x86 = step.m_X86;
    if (!writesWideRegister(destination, x86) || x86.operands[1].type != X86_OP_IMM ||
        reg(destination->reg).m_Kind != EKind::BOUNDED || x86.operands[1].imm < 0 ||
        x86.operands[1].imm > 3) {
        return std::nullopt;
    }
    CValue result = reg(destination->reg);
    result.m_Kind = EKind::SCALED;
    result.m_Scale = static_cast<uint8_t>(1u << x86.operands[1].imm);
    return result;
}

// call next; pop reg: the register holds the popped address.
std::optional<CValue> CEvaluation::popped(const std::vector<CStep>& steps, std::size_t i,
                                          const cs_x86_op* destination) const {
    const CStep& step = steps[i];
    if (destination != nullptr && i > 0 && steps[i - 1].m_Flow == EFlow::CALL &&
        steps[i - 1].m_Target == steps[i - 1].m_Next && steps[i - 1].m_Next == step.m_Address) {
        return constant(step.m_Address);
    }
    return std::nullopt;
}

// An x86-32 call of a thunk that puts its return address in a register: the
// register holds the address after the call.
bool CEvaluation::callsPcThunk(const CStep& step) {
    unsigned thunkRegister = 0;
    if (!m_Image.is64Bit() && step.m_Target != 0 && step.m_Target != step.m_Next &&
        isPcThunk(step.m_Target, thunkRegister) && isGeneral(thunkRegister)) {
        forgetWritten(step);
        reg(thunkRegister) = constant(step.m_Next);
        return true;
    }
    return false;
}

// The callee may change every register the calling convention does not
// preserve.
void CEvaluation::clobberCallerSaved() {
    for (const x86_reg clobbered : {X86_REG_RAX, X86_REG_RCX, X86_REG_RDX, X86_REG_R8, X86_REG_R9,
                                    X86_REG_R10, X86_REG_R11}) {
        reg(clobbered) = CValue();
    }
    if (m_Image.is64Bit()) {
        reg(X86_REG_RSI) = CValue();
        reg(X86_REG_RDI) = CValue();
    }
}

// The destination takes the step's result; without one, every register the
// instruction writes is unknown from now on.
void CEvaluation::assign(const CStep& step, const cs_x86_op* destination,
                         const std::optional<CValue>& result) {
    if (result && destination != nullptr) {
        reg(destination->reg) = *result;
        m_Spills[static_cast<std::size_t>(registerFamily(destination->reg))] = CSlot();
    } else {
        forgetWritten(step);
    }
}

} // namespace

CJumpTableResolver::CJumpTableResolver(const CProgramImage& image)
    : m_Image(image), m_Disassembler(image.getMachine()) {}

bool CJumpTableResolver::resolve(const std::vector<uint64_t>& path,
                                 std::vector<uint64_t>& targets) {
    if (m_Image.getMachine() == EMachine::AARCH64 || path.empty()) {
        return false;
    }
    std::vector<CStep> steps;
    steps.reserve(path.size());
    for (const uint64_t address : path) {
        if (!m_Disassembler.decode(m_Image, address)) {
            return false;
        }
        const cs_insn& instruction = m_Disassembler.instruction();
        CStep step;
        step.m_Address = instruction.address;
        step.m_Next = m_Disassembler.nextAddress();
        step.m_Id = instruction.id;
        step.m_Flow = m_Disassembler.flow();
        step.m_Target = m_Disassembler.target();
        step.m_X86 = instruction.detail->x86;
        step.m_IsConditional = step.m_Flow == EFlow::CONDITIONAL;
        cs_regs read;
        uint8_t readCount = 0;
        cs_regs written;
        uint8_t writtenCount = 0;
        if (cs_regs_access(m_Disassembler.handle(), &instruction, read, &readCount, written,
                           &writtenCount) == CS_ERR_OK) {
            step.m_WrittenCount = writtenCount;
            std::copy(written, written + writtenCount, step.m_Written.begin());
        } else {
            // Unknown effects: assume every register changes.
            step.m_WrittenCount = 16;
            const unsigned all[] = {X86_REG_RAX, X86_REG_RBX, X86_REG_RCX, X86_REG_RDX,
                                    X86_REG_RSI, X86_REG_RDI, X86_REG_RBP, X86_REG_RSP,
                                    X86_REG_R8,  X86_REG_R9,  X86_REG_R10, X86_REG_R11,
                                    X86_REG_R12, X86_REG_R13, X86_REG_R14, X86_REG_R15};
            std::copy(std::begin(all), std::end(all), step.m_Written.begin());
        }
        steps.push_back(step);
    }
    CEvaluation evaluation(m_Image, m_Disassembler);
    return evaluation.run(steps, targets);
}
