// Recursive descent over one function and the cutting of its instructions
// into basic blocks.
#include "functionflow.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>

namespace {

// How far the jump table resolver looks back from the indirect jump.
constexpr std::size_t JUMPTABLEPATHLENGTH = 128;

// Functions that never return to their caller. The descent stops after a call
// to one of them, so that the bytes behind the call (often the next function
// or padding) are not taken for this function's code.
bool isNoReturnName(std::string_view name) {
    static const std::unordered_set<std::string_view> names = {
        "abort",
        "exit",
        "_exit",
        "_Exit",
        "quick_exit",
        "__stack_chk_fail",
        "__assert_fail",
        "__assert_perror_fail",
        "__fortify_fail",
        "__chk_fail",
        "err",
        "errx",
        "verr",
        "verrx",
        "longjmp",
        "siglongjmp",
        "__longjmp_chk",
        "pthread_exit",
        "__cxa_throw",
        "__cxa_rethrow",
        "__cxa_bad_cast",
        "__cxa_bad_typeid",
        "__cxa_throw_bad_array_new_length",
        "__cxa_pure_virtual",
        "_Unwind_Resume",
        "_ZSt9terminatev",
        // Windows and its C runtimes.
        "ExitProcess",
        "ExitThread",
        "FreeLibraryAndExitThread",
        "RtlExitUserProcess",
        "RtlExitUserThread",
        "RaiseFailFastException",
        "_CxxThrowException",
        "_invalid_parameter_noinfo_noreturn",
        "_amsg_exit",
        "_assert",
        "_wassert",
        "_longjmp",
    };
    if (names.count(name) != 0) {
        return true;
    }
    // std::__throw_bad_alloc() and its kin: _ZSt<length>__throw_…
    if (name.rfind("_ZSt", 0) == 0) {
        std::size_t i = 4;
        while (i < name.size() && name[i] >= '0' && name[i] <= '9') {
            ++i;
        }
        return i > 4 && name.substr(i).rfind("__throw_", 0) == 0;
    }
    return false;
}

} // namespace

CFlowAnalyser::CFlowAnalyser(const CProgramImage& image, const CFunctionIndex& functions,
                             bool keepText)
    : m_Image(image), m_Functions(functions), m_KeepText(keepText),
      m_Disassembler(image.getMachine()), m_Strings(image), m_JumpTables(image) {}

bool CFlowAnalyser::neverReturns(uint64_t function) const {
    const CFunction* callee = m_Functions.find(function);
    if (callee == nullptr || callee->m_Name.empty()) {
        return false;
    }
    // Imports reached through a slot are named "library!name".
    const std::size_t bang = callee->m_Import ? callee->m_Name.find('!') : std::string::npos;
    return isNoReturnName(bang == std::string::npos
                              ? std::string_view(callee->m_Name)
                              : std::string_view(callee->m_Name).substr(bang + 1));
}

// Imports reached through a slot sit at the slot's address, outside
// executable sections, where no other function starts.
uint64_t CFlowAnalyser::importThroughSlot() const {
    const uint64_t slot = m_Disassembler.slot();
    if (slot == 0 || m_Image.isExecutableAddress(slot)) {
        return 0;
    }
    const CFunction* function = m_Functions.find(slot);
    return function != nullptr && function->m_Import ? slot : 0;
}

bool CFlowAnalyser::leavesFunction(uint64_t address) const {
    if (address == m_Start) {
        return false;
    }
    if (m_Functions.isStart(address)) {
        return true;
    }
    uint64_t owner = 0;
    return m_Functions.owner(address, owner) && owner != m_Start;
}

void CFlowAnalyser::analyse(uint64_t start, CFunctionFlow& flow) {
    flow = CFunctionFlow();
    flow.m_Address = start;
    m_Flow = &flow;
    m_Start = start;
    const CFunction* function = m_Functions.find(start);
    m_OwnEnd = function != nullptr ? function->m_End : 0;
    m_Decoded.clear();
    m_Pending.clear();
    // Imports reached through a slot have no code of their own.
    if (m_Image.isExecutableAddress(start)) {
        m_Pending.push_back({start, 0});
    }
    bool first = true;
    while (!m_Pending.empty()) {
        const CPending pending = m_Pending.back();
        m_Pending.pop_back();
        descend(pending.m_Address, pending.m_Predecessor, !first);
        first = false;
    }
    buildBlocks();
    m_Flow = nullptr;
}

void CFlowAnalyser::descend(uint64_t address, uint64_t predecessor, bool hasPredecessor) {
    m_Strings.reset();
    while (m_Decoded.count(address) == 0) {
        if (hasPredecessor && leavesFunction(address)) {
            return;
        }
        if (!m_Disassembler.decode(m_Image, address)) {
            return;
        }
        const std::size_t index = m_Flow->m_Instructions.size();
        CFlowInstruction& instruction = record(address, predecessor, hasPredecessor);
        const uint64_t next = m_Disassembler.nextAddress();
        switch (instruction.m_Flow) {
        case EFlow::NEXT:
            break;
        case EFlow::CALL: {
            const uint64_t target = instruction.m_Target;
            const uint64_t callee = target != 0 ? target : importThroughSlot();
            if (callee != 0 && callee != next && m_Functions.isStart(callee)) {
                instruction.m_CallTarget = callee;
                if (neverReturns(callee)) {
                    return;
                }
            }
            break;
        }
        case EFlow::CONDITIONAL:
            branchTo(index, instruction.m_Target);
            break;
        case EFlow::JUMP:
            branchTo(index, instruction.m_Target);
            return;
        case EFlow::INDIRECT_JUMP:
            instruction.m_CallTarget = importThroughSlot();
            if (instruction.m_CallTarget == 0) {
                resolveJumpTable(index);
            }
            return;
        case EFlow::RETURN:
        case EFlow::STOP:
            return;
        }
        // Fall-through ends where the function's own extent ends.
        if (m_OwnEnd != 0 && address < m_OwnEnd && next >= m_OwnEnd) {
            return;
        }
        predecessor = address;
        hasPredecessor = true;
        address = next;
    }
}

CFlowInstruction& CFlowAnalyser::record(uint64_t address, uint64_t predecessor,
                                        bool hasPredecessor) {
    const cs_insn& decoded = m_Disassembler.instruction();
    m_Decoded.emplace(address, static_cast<uint32_t>(m_Flow->m_Instructions.size()));
    CFlowInstruction& instruction = m_Flow->m_Instructions.emplace_back();
    instruction.m_Address = address;
    instruction.m_Size = static_cast<uint8_t>(decoded.size);
    instruction.m_Flow = m_Disassembler.flow();
    instruction.m_Target = m_Disassembler.target();
    instruction.m_Predecessor = predecessor;
    instruction.m_HasPredecessor = hasPredecessor;
    std::copy(decoded.bytes, decoded.bytes + decoded.size, instruction.m_Bytes.begin());
    if (m_KeepText) {
        instruction.m_Mnemonic = decoded.mnemonic;
        instruction.m_Operands = decoded.op_str;
        instruction.m_StringReference = m_Strings.find(m_Disassembler);
    }
    return instruction;
}

bool CFlowAnalyser::branchTo(std::size_t index, uint64_t target) {
    if (target == m_Start) {
        m_Flow->m_Instructions[index].m_TargetFollowed = true;
        return true;
    }
    if (m_Functions.isStart(target)) {
        // A tail jump: a call that returns to this function's caller.
        m_Flow->m_Instructions[index].m_CallTarget = target;
        return false;
    }
    if (leavesFunction(target) || !m_Image.isExecutableAddress(target)) {
        return false;
    }
    m_Flow->m_Instructions[index].m_TargetFollowed = true;
    m_Pending.push_back({target, m_Flow->m_Instructions[index].m_Address});
    return true;
}

void CFlowAnalyser::resolveJumpTable(std::size_t index) {
    m_Path.clear();
    const CFlowInstruction* instruction = &m_Flow->m_Instructions[index];
    m_Path.push_back(instruction->m_Address);
    while (instruction->m_HasPredecessor && m_Path.size() < JUMPTABLEPATHLENGTH) {
        auto found = m_Decoded.find(instruction->m_Predecessor);
        if (found == m_Decoded.end()) {
            break;
        }
        instruction = &m_Flow->m_Instructions[found->second];
        m_Path.push_back(instruction->m_Address);
    }
    std::reverse(m_Path.begin(), m_Path.end());
    if (!m_JumpTables.resolve(m_Path, m_TableTargets)) {
        return;
    }
    std::sort(m_TableTargets.begin(), m_TableTargets.end());
    m_TableTargets.erase(std::unique(m_TableTargets.begin(), m_TableTargets.end()),
                         m_TableTargets.end());
    std::vector<uint64_t> followed;
    const uint64_t jump = m_Flow->m_Instructions[index].m_Address;
    for (const uint64_t target : m_TableTargets) {
        if (target == m_Start) {
            followed.push_back(target);
        } else if (!leavesFunction(target) && m_Image.isExecutableAddress(target)) {
            followed.push_back(target);
            m_Pending.push_back({target, jump});
        }
    }
    m_Flow->m_JumpTables.push_back(std::move(followed));
    m_Flow->m_Instructions[index].m_JumpTable = static_cast<uint32_t>(m_Flow->m_JumpTables.size());
}

void CFlowAnalyser::buildBlocks() {
    sortInstructions();
    const std::unordered_set<uint64_t> leaders = findLeaders();
    const std::vector<std::vector<uint32_t>> members = chainBlocks(leaders);
    const std::unordered_map<uint64_t, uint32_t> blockAt = layOutBlocks(members);
    addEdges(blockAt);
}

// The instructions by ascending address, and m_Decoded indexing them so.
void CFlowAnalyser::sortInstructions() {
    std::vector<CFlowInstruction>& instructions = m_Flow->m_Instructions;
    std::sort(instructions.begin(), instructions.end(),
              [](const CFlowInstruction& a, const CFlowInstruction& b) {
                  return a.m_Address < b.m_Address;
              });
    m_Decoded.clear();
    for (std::size_t i = 0; i < instructions.size(); ++i) {
        m_Decoded.emplace(instructions[i].m_Address, static_cast<uint32_t>(i));
    }
}

// Leaders: the start, every followed branch and table target, every
// instruction after a conditional branch, and every instruction that two
// instructions fall into (overlapping instruction streams meet there).
std::unordered_set<uint64_t> CFlowAnalyser::findLeaders() const {
    const auto decoded = [this](uint64_t address) { return m_Decoded.count(address) != 0; };
    const auto fallsThrough = [](const CFlowInstruction& instruction) {
        return instruction.m_Flow == EFlow::NEXT || instruction.m_Flow == EFlow::CALL ||
               instruction.m_Flow == EFlow::CONDITIONAL;
    };
    std::unordered_set<uint64_t> leaders;
    std::unordered_map<uint64_t, uint32_t> fallInto;
    leaders.insert(m_Start);
    for (const CFlowInstruction& instruction : m_Flow->m_Instructions) {
        const uint64_t next = instruction.m_Address + instruction.m_Size;
        if (instruction.m_TargetFollowed) {
            leaders.insert(instruction.m_Target);
        }
        if (instruction.m_JumpTable != 0) {
            for (const uint64_t target : m_Flow->m_JumpTables[instruction.m_JumpTable - 1]) {
                leaders.insert(target);
            }
        }
        if (instruction.m_Flow == EFlow::CONDITIONAL) {
            leaders.insert(next);
        }
        if (fallsThrough(instruction) && decoded(next) && ++fallInto[next] == 2) {
            leaders.insert(next);
        }
    }
    return leaders;
}

// Blocks: from each leader along the instructions that follow each other
// until a branch, a leader or a gap. An instruction that no chain reaches
// (possible only with overlapping streams) starts a block of its own. Returns
// each block's instruction indices in chain order.
std::vector<std::vector<uint32_t>>
CFlowAnalyser::chainBlocks(const std::unordered_set<uint64_t>& leaders) const {
    const std::vector<CFlowInstruction>& instructions = m_Flow->m_Instructions;
    std::vector<uint32_t> blockOf(instructions.size(), UINT32_MAX);
    std::vector<std::vector<uint32_t>> members;
    const auto chain = [&](std::size_t first) {
        const uint32_t block = static_cast<uint32_t>(members.size());
        std::vector<uint32_t>& member = members.emplace_back();
        std::size_t current = first;
        while (true) {
            blockOf[current] = block;
            member.push_back(static_cast<uint32_t>(current));
            const CFlowInstruction& instruction = instructions[current];
            if (instruction.m_Flow != EFlow::NEXT && instruction.m_Flow != EFlow::CALL) {
                break;
            }
            auto found = m_Decoded.find(instruction.m_Address + instruction.m_Size);
            if (found == m_Decoded.end() || leaders.count(found->first) ||
                blockOf[found->second] != UINT32_MAX) {
                break;
            }
            current = found->second;
        }
    };
    for (std::size_t i = 0; i < instructions.size(); ++i) {
        if (blockOf[i] == UINT32_MAX && leaders.count(instructions[i].m_Address)) {
            chain(i);
        }
    }
    for (std::size_t i = 0; i < instructions.size(); ++i) {
        if (blockOf[i] == UINT32_MAX) {
            chain(i);
        }
    }
    return members;
}

// Lays the blocks out by ascending start address, each block's instructions
// together (with overlapping streams they may interleave). Returns the block
// index of each block's start address.
std::unordered_map<uint64_t, uint32_t>
CFlowAnalyser::layOutBlocks(const std::vector<std::vector<uint32_t>>& members) {
    std::vector<CFlowInstruction>& instructions = m_Flow->m_Instructions;
    std::vector<uint32_t> order(members.size());
    for (std::size_t b = 0; b < order.size(); ++b) {
        order[b] = static_cast<uint32_t>(b);
    }
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        return instructions[members[a].front()].m_Address <
               instructions[members[b].front()].m_Address;
    });
    std::vector<CFlowInstruction> ordered;
    ordered.reserve(instructions.size());
    std::vector<CFlowBlock>& blocks = m_Flow->m_Blocks;
    std::unordered_map<uint64_t, uint32_t> blockAt;
    for (const uint32_t b : order) {
        blockAt.emplace(instructions[members[b].front()].m_Address,
                        static_cast<uint32_t>(blocks.size()));
        blocks.push_back(
            {static_cast<uint32_t>(ordered.size()), static_cast<uint32_t>(members[b].size())});
        for (const uint32_t member : members[b]) {
            ordered.push_back(std::move(instructions[member]));
        }
    }
    instructions = std::move(ordered);
    return blockAt;
}

// The edges out of each block, by the flow of its last instruction, to the
// blocks that start at its targets.
void CFlowAnalyser::addEdges(const std::unordered_map<uint64_t, uint32_t>& blockAt) {
    const std::vector<CFlowInstruction>& instructions = m_Flow->m_Instructions;
    const std::vector<CFlowBlock>& blocks = m_Flow->m_Blocks;
    std::vector<CFlowEdge>& edges = m_Flow->m_Edges;
    const auto addEdge = [&](uint32_t source, uint64_t target, uint64_t kind) {
        auto found = blockAt.find(target);
        if (found != blockAt.end()) {
            edges.push_back({source, found->second, kind});
        }
    };
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        const uint32_t source = static_cast<uint32_t>(b);
        const CFlowInstruction& last = instructions[blocks[b].m_First + blocks[b].m_Count - 1];
        const uint64_t next = last.m_Address + last.m_Size;
        switch (last.m_Flow) {
        case EFlow::CONDITIONAL:
            if (last.m_TargetFollowed) {
                addEdge(source, last.m_Target, EDGE_TAKEN);
            }
            addEdge(source, next, EDGE_NOT_TAKEN);
            break;
        case EFlow::JUMP:
            if (last.m_TargetFollowed) {
                addEdge(source, last.m_Target, EDGE_JUMP);
            }
            break;
        case EFlow::INDIRECT_JUMP:
            if (last.m_JumpTable != 0) {
                for (const uint64_t target : m_Flow->m_JumpTables[last.m_JumpTable - 1]) {
                    addEdge(source, target, EDGE_SWITCH);
                }
            }
            break;
        case EFlow::NEXT:
        case EFlow::CALL:
            addEdge(source, next, EDGE_FALL_THROUGH);
            break;
        case EFlow::RETURN:
        case EFlow::STOP:
            break;
        }
    }
}
