// Synthetic programs; see syntheticprogram.h.
#include "syntheticprogram.h"

#include <algorithm>
#include <array>
#include <map>
#include <random>

namespace {

// Builds programs in memory from random draws, derives changed copies of them, and turns either
// kind into call graph and flow graph contents. Functions refer to each other by id and blocks by
// index, so generation and mutation work without addresses. Addresses appear only at rendering,
// when layOut walks the functions in order and sums their instruction sizes. Both renderers run
// that same walk, which is what makes the addresses in the two files agree.
struct CMnemonic {
    const char* m_Text;
    uint32_t m_Prime;
};

// Body mnemonics first, then the ones the generator places itself.
constexpr std::array<CMnemonic, 24> MNEMONICS = {{
    {"mov", 2},  {"push", 3},  {"pop", 5},    {"lea", 7},  {"add", 11}, {"sub", 13},
    {"cmp", 17}, {"test", 19}, {"xor", 23},   {"and", 29}, {"or", 31},  {"shl", 37},
    {"shr", 41}, {"imul", 43}, {"movzx", 47}, {"inc", 53}, {"dec", 59}, {"sete", 61},
    {"nop", 67}, {"call", 71}, {"jz", 73},    {"jnz", 79}, {"jmp", 83}, {"ret", 89},
}};
// These are positions in MNEMONICS and must follow any reordering of it. Entries 0 to 17 are drawn
// at random for block bodies, so NOP is also the first index that isn't a body mnemonic, a
// boundary mutateProgram tests against. jnz has to stay right after jz, because it is picked as JZ
// + 1.
constexpr uint32_t BODY_MNEMONICS = 18;
constexpr uint32_t NOP = 18;
constexpr uint32_t CALL = 19;
constexpr uint32_t JZ = 20;
constexpr uint32_t JMP = 22;
constexpr uint32_t RET = 23;

// Each draw advances the one engine, so adding, removing or reordering a draw changes everything
// generated after it for the same seed.
class CRandom {
public:
    explicit CRandom(uint64_t seed) : m_Engine(seed) {}
    // A number in [0, bound); bound > 0.
    uint32_t below(uint32_t bound) { return static_cast<uint32_t>(m_Engine() % bound); }
    // A chance of 0 never succeeds and 100 or more always does; a number is drawn in either case.
    bool percent(uint32_t chance) { return below(100) < chance; }

    // The result may contain zero bytes, so its length has to come from size().
    std::string bytes(uint32_t count) {
        std::string text;
        for (uint32_t i = 0; i < count; ++i) {
            text.push_back(static_cast<char>(below(256)));
        }
        return text;
    }

private:
    std::mt19937_64 m_Engine;
};

CSyntheticInstruction bodyInstruction(CRandom& random) {
    CSyntheticInstruction instruction;
    instruction.m_Mnemonic = random.below(BODY_MNEMONICS);
    // One to seven bytes. The length is never zero, so the next instruction gets a higher address.
    instruction.m_Bytes = random.bytes(1 + random.below(7));
    if (random.percent(12)) {
        // The draw starts at 1 so that it differs from the field's default of 0.
        instruction.m_StringReference = 1 + random.below(5000);
    }
    return instruction;
}

// Draws a function with at least one block, each holding at least one instruction. Call targets
// come from callees, which may include the function's own id; an empty list yields a function
// without calls.
CSyntheticFunction makeFunction(CRandom& random, uint32_t id,
                                const std::vector<uint32_t>& callees) {
    CSyntheticFunction function;
    function.m_Id = id;
    if (random.percent(60)) {
        function.m_Name = "sub_" + std::to_string(id);
    }
    // Usually 1 to 4 blocks; a quarter of the functions add 0 to 23 more, for a maximum of 27.
    uint32_t blockCount = 1 + random.below(4);
    if (random.percent(25)) {
        blockCount += random.below(24);
    }
    // Sized once before the loop, so the reference to the current block stays valid while it is
    // filled.
    function.m_Blocks.resize(blockCount);
    for (uint32_t index = 0; index < blockCount; ++index) {
        CSyntheticBlock& block = function.m_Blocks[index];
        uint32_t size = 1 + random.below(6);
        if (random.percent(30)) {
            size += random.below(12);
        }
        for (uint32_t i = 0; i < size; ++i) {
            if (!callees.empty() && random.percent(12)) {
                CSyntheticInstruction call;
                call.m_Mnemonic = CALL;
                call.m_Bytes = random.bytes(5);
                call.m_Callee = callees[random.below(static_cast<uint32_t>(callees.size()))];
                block.m_Instructions.push_back(call);
            } else {
                block.m_Instructions.push_back(bodyInstruction(random));
            }
        }
        CSyntheticInstruction terminator;
        // The last block always returns and gets no successors. Every earlier block therefore has
        // a following one, which the index + 1 below relies on.
        if (index + 1 == blockCount) {
            terminator.m_Mnemonic = RET;
            terminator.m_Bytes = "\xC3";
            block.m_Instructions.push_back(terminator);
            continue;
        }
        const uint32_t shape = random.below(4);
        if (shape == 0) {
            // Either jz or jnz. The fall-through block comes first, then a target anywhere in the
            // function: an earlier block or this one makes a loop, and the next block makes both
            // successors equal.
            terminator.m_Mnemonic = JZ + random.below(2);
            terminator.m_Bytes = random.bytes(2);
            block.m_Instructions.push_back(terminator);
            block.m_Successors = {index + 1, random.below(blockCount)};
        } else if (shape == 1) {
            terminator.m_Mnemonic = JMP;
            terminator.m_Bytes = random.bytes(2);
            block.m_Instructions.push_back(terminator);
            // Jumps only forward. In block 1 of 4 the bound is 4 - 1 - 1 = 2, so the target is 2
            // or 3; the bound is at least 1 because the last block was handled above.
            block.m_Successors = {index + 1 + random.below(blockCount - index - 1)};
        } else {
            block.m_Successors = {index + 1};
        }
    }
    return function;
}

} // namespace

CSyntheticProgram generateProgram(uint32_t functionCount, uint64_t seed,
                                  const std::string& exeName) {
    CRandom random(seed);
    CSyntheticProgram program;
    program.m_ExeName = exeName;
    // One in twenty functions is an import, but at least one: 1000 gives 50 imports and 950
    // functions with code, while 1 gives a lone import. For 0 both loops below are skipped.
    const uint32_t importCount = std::max<uint32_t>(1, functionCount / 20);
    const uint32_t ownCount = functionCount > importCount ? functionCount - importCount : 0;
    std::vector<uint32_t> ids;
    // All ids are handed out before any function is made, so calls can reach later functions and
    // the imports at the end.
    for (uint32_t i = 0; i < functionCount; ++i) {
        ids.push_back(program.m_NextId++);
    }
    for (uint32_t i = 0; i < ownCount; ++i) {
        program.m_Functions.push_back(makeFunction(random, ids[i], ids));
    }
    for (uint32_t i = ownCount; i < functionCount; ++i) {
        CSyntheticFunction import;
        import.m_Id = ids[i];
        import.m_Name = "libc.import_" + std::to_string(i - ownCount);
        import.m_Library = true;
        program.m_Functions.push_back(import);
    }
    return program;
}

CSyntheticProgram mutateProgram(const CSyntheticProgram& program, uint64_t seed,
                                uint32_t changePercent) {
    CRandom random(seed);
    CSyntheticProgram result;
    result.m_ExeName = program.m_ExeName;
    // Continuing the numbering keeps an added function from taking the id of an existing or
    // dropped one.
    result.m_NextId = program.m_NextId;
    std::vector<uint32_t> ids;
    for (const CSyntheticFunction& function : program.m_Functions) {
        ids.push_back(function.m_Id);
    }
    for (const CSyntheticFunction& original : program.m_Functions) {
        // Imports have no blocks, so they are never dropped or changed, and the short circuit
        // spends no random draw on them.
        if (!original.m_Blocks.empty() && random.percent(1)) {
            continue; // dropped; calls to it stay as calls to a missing function
        }
        CSyntheticFunction function = original;
        if (!function.m_Blocks.empty() && random.percent(changePercent)) {
            CSyntheticBlock& block =
                function.m_Blocks[random.below(static_cast<uint32_t>(function.m_Blocks.size()))];
            const uint32_t position =
                random.below(static_cast<uint32_t>(block.m_Instructions.size()));
            // Only body instructions are replaced. If the position holds a call, jump or return,
            // the change becomes an insertion, so calls and control flow survive.
            if (random.percent(50) && block.m_Instructions[position].m_Mnemonic < NOP) {
                block.m_Instructions[position] = bodyInstruction(random);
            } else {
                // Inserts before an existing instruction, never after the last, so a block's
                // terminator stays at its end. Successors are block indices and need no update.
                block.m_Instructions.insert(block.m_Instructions.begin() + position,
                                            bodyInstruction(random));
            }
        }
        result.m_Functions.push_back(std::move(function));
        if (!original.m_Blocks.empty() && random.percent(1)) {
            // The new function follows the current one, which shifts all later addresses. Its
            // callees are ids of the input program, possibly including dropped functions.
            result.m_Functions.push_back(makeFunction(random, result.m_NextId++, ids));
        }
    }
    return result;
}

namespace {

// Addresses of every function and block, assigned in order.
struct CLayout {
    std::map<uint32_t, uint64_t> m_FunctionAddress;                 // by id
    std::vector<std::vector<std::vector<uint64_t>>> m_Instructions; // [function][block][i]
};

// Assigns consecutive addresses to instructions. A function's address equals that of its first
// instruction, and one without blocks still gets an address of its own.
CLayout layOut(const CSyntheticProgram& program) {
    CLayout layout;
    uint64_t address = 0x401000;
    for (const CSyntheticFunction& function : program.m_Functions) {
        layout.m_FunctionAddress[function.m_Id] = address;
        std::vector<std::vector<uint64_t>> blocks;
        for (const CSyntheticBlock& block : function.m_Blocks) {
            std::vector<uint64_t> instructions;
            for (const CSyntheticInstruction& instruction : block.m_Instructions) {
                instructions.push_back(address);
                address += instruction.m_Bytes.size();
            }
            blocks.push_back(std::move(instructions));
        }
        layout.m_Instructions.push_back(std::move(blocks));
        // Moves to the next multiple of 16, always by at least one byte: an end at 0x401003 gives
        // 0x401010, and one at 0x401010 gives 0x401020. Without that advance, an import, which has
        // no bytes, would share its address with the next function.
        address = (address + 16) & ~uint64_t(15);
    }
    return layout;
}

} // namespace

CCallGraphFile renderCallGraph(const CSyntheticProgram& program) {
    const CLayout layout = layOut(program);
    CCallGraphFile file;
    file.m_ExeFilename = program.m_ExeName;
    file.m_ExeHash = "00112233445566778899aabbccddeeff";
    for (std::size_t f = 0; f < program.m_Functions.size(); ++f) {
        const CSyntheticFunction& function = program.m_Functions[f];
        CCallGraphFileVertex vertex;
        vertex.m_Address = layout.m_FunctionAddress.at(function.m_Id);
        vertex.m_Type = function.m_Library ? 2 : 0;
        vertex.m_Flags = (function.m_Library ? 0x08 : 0) | (function.m_Name.empty() ? 0 : 0x10);
        // A function named sub_7 is written as sym.sub_7, while library names and empty names pass
        // through unchanged.
        vertex.m_Name = function.m_Name.empty() || function.m_Library ? function.m_Name
                                                                      : "sym." + function.m_Name;
        file.m_Vertices.push_back(vertex);
        for (std::size_t b = 0; b < function.m_Blocks.size(); ++b) {
            const CSyntheticBlock& block = function.m_Blocks[b];
            for (std::size_t i = 0; i < block.m_Instructions.size(); ++i) {
                // Ids start at 1, so the 0 of a non-call instruction finds nothing, just like the
                // id of a dropped function. Both give no edge. Each call site that resolves adds
                // its own edge, even when the target repeats.
                const auto callee = layout.m_FunctionAddress.find(block.m_Instructions[i].m_Callee);
                if (callee != layout.m_FunctionAddress.end()) {
                    file.m_Edges.push_back(
                        {vertex.m_Address, layout.m_Instructions[f][b][i], callee->second});
                }
            }
        }
    }
    return file;
}

std::vector<CFlowGraphFileRecord> renderFlowGraphs(const CSyntheticProgram& program) {
    const CLayout layout = layOut(program);
    std::vector<CFlowGraphFileRecord> records;
    for (std::size_t f = 0; f < program.m_Functions.size(); ++f) {
        const CSyntheticFunction& function = program.m_Functions[f];
        if (function.m_Blocks.empty()) {
            continue;
        }
        CFlowGraphFileRecord record;
        record.m_EntryPoint = layout.m_FunctionAddress.at(function.m_Id);
        for (std::size_t b = 0; b < function.m_Blocks.size(); ++b) {
            const CSyntheticBlock& block = function.m_Blocks[b];
            CFlowGraphFileBlock fileBlock;
            // Needs a non-empty block. Generation puts at least one instruction in each, and
            // mutation only replaces or inserts.
            fileBlock.m_Address = layout.m_Instructions[f][b].front();
            fileBlock.m_Prime = 1;
            for (std::size_t i = 0; i < block.m_Instructions.size(); ++i) {
                const CSyntheticInstruction& instruction = block.m_Instructions[i];
                const CMnemonic& mnemonic = MNEMONICS[instruction.m_Mnemonic];
                CFlowGraphFileInstruction fileInstruction;
                fileInstruction.m_Address = layout.m_Instructions[f][b][i];
                fileInstruction.m_Prime = mnemonic.m_Prime;
                fileInstruction.m_Mnemonic = mnemonic.m_Text;
                fileInstruction.m_Bytes = instruction.m_Bytes;
                const auto callee = layout.m_FunctionAddress.find(instruction.m_Callee);
                if (callee != layout.m_FunctionAddress.end()) {
                    // A call to a dropped function keeps its mnemonic and bytes, but its target
                    // stays at the record's default.
                    fileInstruction.m_CallTarget = callee->second;
                }
                fileInstruction.m_StringReference = instruction.m_StringReference;
                fileInstruction.m_Text = mnemonic.m_Text;
                // The block's value is the product of its instructions' primes, so their order
                // doesn't matter: push, mov, ret gives 3 * 2 * 89 = 534, as does mov, push, ret.
                fileBlock.m_Prime *= mnemonic.m_Prime;
                fileBlock.m_Instructions.push_back(std::move(fileInstruction));
            }
            record.m_Blocks.push_back(std::move(fileBlock));
            for (const uint32_t successor : block.m_Successors) {
                // Successor indices become block start addresses here. Looking them up in the
                // finished layout lets an edge point to a block that hasn't been added to the
                // record yet.
                record.m_Edges.push_back({layout.m_Instructions[f][b].front(),
                                          layout.m_Instructions[f][successor].front(), 0});
            }
        }
        records.push_back(std::move(record));
    }
    return records;
}

void writeProgram(const CSyntheticProgram& program, const std::string& base) {
    writeCallGraphFile(base + ".callGraph", renderCallGraph(program));
    writeFlowGraphsFile(base + ".flowGraphs", renderFlowGraphs(program));
}
