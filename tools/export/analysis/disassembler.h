// Capstone in detail mode for one processor: decodes single instructions and
// classifies how control leaves them.
#pragma once

#include "programimage.h"

#include <capstone/capstone.h>
#include <cstdint>
#include <string>
#include <vector>

// How control leaves an instruction.
enum class EFlow : uint8_t {
    NEXT,          // on to the next instruction
    CALL,          // a call; control comes back to the next instruction
    JUMP,          // an unconditional direct jump
    CONDITIONAL,   // a conditional direct branch: to the target or the next instruction
    INDIRECT_JUMP, // a jump through a register or memory
    RETURN,        // a return
    STOP,          // no successor (halt, trap, undefined instruction)
};

class CDisassembler {
public:
    // A Capstone handle in detail mode for `machine`. Throws
    // std::runtime_error when Capstone cannot be opened.
    explicit CDisassembler(EMachine machine);
    ~CDisassembler();
    CDisassembler(const CDisassembler&) = delete;
    CDisassembler& operator=(const CDisassembler&) = delete;

    // Decodes the instruction at `address` from the image's bytes. False when
    // the address has no bytes in a loaded section or the bytes are no valid
    // instruction; the last decoded instruction is then undefined.
    bool decode(const CProgramImage& image, uint64_t address);
    // The same from a buffer holding the bytes at `address`.
    bool decode(const uint8_t* bytes, std::size_t size, uint64_t address);

    const cs_insn& instruction() const { return *m_Instruction; }
    EFlow flow() const { return m_Flow; }
    // The target of a direct branch or call; 0 for other instructions.
    uint64_t target() const { return m_Target; }
    // The address an x86 call or jump through memory reads its target from,
    // when that address is fixed (`[rip + d]`, `[d]`); 0 for other
    // instructions and on AArch64.
    uint64_t slot() const;
    uint64_t nextAddress() const { return m_Instruction->address + m_Instruction->size; }
    EMachine machine() const { return m_Machine; }
    csh handle() const { return m_Handle; }

private:
    void classify();
    void classifyX86();
    void classifyAArch64();

    EMachine m_Machine;
    csh m_Handle = 0;
    cs_insn* m_Instruction = nullptr;
    EFlow m_Flow = EFlow::NEXT;
    uint64_t m_Target = 0;
};

// Capstone's operand text split into one text per operand (at the commas
// outside brackets and braces).
std::vector<std::string> splitOperands(const char* operands);
