// The FDEs of a program: listed, else found by walking the call frame table
// rows of every executable section with libdw.
#include "framedescriptions.h"

#include "disassembler.h"

#include <algorithm>
#include <cstdlib>
#include <elfutils/libdw.h>
#include <memory>
#include <optional>
#include <utility>

namespace {

constexpr uint8_t OP_BREGX = 0x92;  // DW_OP_bregx
constexpr uint8_t OP_BREG0 = 0x70;  // DW_OP_breg0 … DW_OP_breg31
constexpr uint8_t OP_BREG31 = 0x8f; // last of them

struct CRow {
    uint64_t m_Start = 0;
    uint64_t m_End = 0;
    bool m_EntryState = false;
};

class CFrameTable {
public:
    CFrameTable(const CElfImage& image, Dwarf_CFI* frames) : m_Frames(frames) {
        switch (image.getMachine()) {
        case EMachine::X86_64:
            m_StackPointer = 7;
            m_EntryOffset = 8;
            break;
        case EMachine::X86_32:
            m_StackPointer = 4;
            m_EntryOffset = 4;
            break;
        case EMachine::AARCH64:
            m_StackPointer = 31;
            m_EntryOffset = 0;
            break;
        }
    }

    // The row that covers `address`.
    bool rowAt(uint64_t address, CRow& row) const {
        Dwarf_Frame* frame = nullptr;
        if (dwarf_cfi_addrframe(m_Frames, address, &frame) != 0) {
            return false;
        }
        std::unique_ptr<Dwarf_Frame, decltype(&std::free)> owner(frame, &std::free);
        Dwarf_Addr start = 0;
        Dwarf_Addr end = 0;
        if (dwarf_frame_info(frame, &start, &end, nullptr) < 0 || start > address ||
            address >= end) {
            return false;
        }
        row.m_Start = start;
        row.m_End = end;
        Dwarf_Op* operations = nullptr;
        std::size_t count = 0;
        row.m_EntryState = false;
        if (dwarf_frame_cfa(frame, &operations, &count) == 0 && count == 1) {
            const Dwarf_Op& operation = operations[0];
            uint64_t reg = ~0ull;
            int64_t offset = 0;
            if (operation.atom == OP_BREGX) {
                reg = operation.number;
                offset = static_cast<int64_t>(operation.number2);
            } else if (operation.atom >= OP_BREG0 && operation.atom <= OP_BREG31) {
                reg = operation.atom - OP_BREG0;
                offset = static_cast<int64_t>(operation.number);
            }
            row.m_EntryState = reg == m_StackPointer && offset == m_EntryOffset;
        }
        return true;
    }

private:
    Dwarf_CFI* m_Frames;
    uint64_t m_StackPointer = 0;
    int64_t m_EntryOffset = 0;
};

// How control leaves the last instruction of [start, end); NEXT when the
// instructions do not end exactly at `end`. A call to the next instruction
// (which only pushes its address) counts as NEXT.
EFlow lastFlow(const CElfImage& image, CDisassembler& disassembler, uint64_t start, uint64_t end) {
    uint64_t address = start;
    EFlow last = EFlow::NEXT;
    while (address < end) {
        if (!disassembler.decode(image, address)) {
            return EFlow::NEXT;
        }
        last = disassembler.flow();
        if (last == EFlow::CALL && disassembler.target() == disassembler.nextAddress()) {
            last = EFlow::NEXT;
        }
        address = disassembler.nextAddress();
    }
    return address == end ? last : EFlow::NEXT;
}

// Whether a row that begins right after an instruction of class `flow` begins
// a new FDE. Inside a function the frame state changes only where the stack
// pointer or a register save changes: a call leaves both as they were, so a
// new row right after one belongs to another FDE (a function that ends in a
// call that never returns, or a split-off cold part); after a return, a jump
// or a trap the state is the entry state already, so a row with the entry
// state there starts another function too.
bool startsDescription(EFlow flow, bool entryState) {
    switch (flow) {
    case EFlow::CALL:
        return true;
    case EFlow::RETURN:
    case EFlow::JUMP:
    case EFlow::INDIRECT_JUMP:
    case EFlow::STOP:
        return entryState;
    default:
        return false;
    }
}

} // namespace

std::vector<CAddressRange> readFrameDescriptions(const CElfImage& image) {
    if (std::optional<std::vector<CAddressRange>> listed = listFrameDescriptions(image)) {
        return std::move(*listed);
    }
    std::vector<CAddressRange> ranges;
    Dwarf_CFI* frames = dwarf_getcfi_elf(image.getElf());
    if (frames == nullptr) {
        return ranges;
    }
    const CFrameTable table(image, frames);
    CDisassembler disassembler(image.getMachine());
    for (const CElfSection& section : image.getSections()) {
        // A section without bytes in the file holds no code, whatever size
        // and flags it claims: the scan below goes byte by byte.
        if (!section.isExecutable() || section.m_Bytes == nullptr || section.m_Size == 0) {
            continue;
        }
        const uint64_t end = section.m_Address + section.m_Size;
        uint64_t address = section.m_Address;
        // libdw reports the start of a row after a restored state as the
        // start of the remembered one, so rows are taken from where the scan
        // reaches them.
        bool covered = false; // the row before ends where this one starts
        uint64_t previousStart = 0;
        while (address < end) {
            CRow row;
            if (!table.rowAt(address, row)) {
                covered = false;
                ++address;
                continue;
            }
            const uint64_t start = covered ? address : std::max(row.m_Start, section.m_Address);
            const bool starts =
                !covered || startsDescription(lastFlow(image, disassembler, previousStart, start),
                                              row.m_EntryState);
            if (starts) {
                ranges.push_back({start, row.m_End});
            } else {
                ranges.back().m_End = row.m_End;
            }
            previousStart = start;
            covered = true;
            address = row.m_End;
        }
    }
    dwarf_cfi_end(frames);
    return ranges;
}
