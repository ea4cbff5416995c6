// Synthetic programs; see syntheticprogram.h.
#include "syntheticprogram.h"

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>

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

// The functions of a program one at a time, in address order.
class CFunctionSource {
public:
    virtual ~CFunctionSource() = default;
    // Puts the next function into `function`; false after the last.
    virtual bool next(CSyntheticFunction& function) = 0;
};

// The functions of generateProgram, made as they are asked for.
class CGeneratedFunctions : public CFunctionSource {
public:
    CGeneratedFunctions(uint32_t functionCount, uint64_t seed)
        : m_Random(seed), m_ImportCount(std::max<uint32_t>(1, functionCount / 20)) {
        m_OwnCount = functionCount > m_ImportCount ? functionCount - m_ImportCount : 0;
        for (uint32_t i = 0; i < functionCount; ++i) {
            m_Ids.push_back(i + 1);
        }
    }

    bool next(CSyntheticFunction& function) override {
        if (m_Index >= m_Ids.size()) {
            return false;
        }
        const uint32_t index = m_Index++;
        if (index < m_OwnCount) {
            function = makeFunction(m_Random, m_Ids[index], m_Ids);
            return true;
        }
        function = CSyntheticFunction();
        function.m_Id = m_Ids[index];
        function.m_Name = "libc.import_" + std::to_string(index - m_OwnCount);
        function.m_Library = true;
        return true;
    }

    const std::vector<uint32_t>& ids() const { return m_Ids; }
    uint32_t nextId() const { return static_cast<uint32_t>(m_Ids.size()) + 1; }

private:
    CRandom m_Random;
    uint32_t m_ImportCount;
    uint32_t m_OwnCount = 0;
    std::vector<uint32_t> m_Ids;
    uint32_t m_Index = 0;
};

// The functions of a program held in memory.
class CListedFunctions : public CFunctionSource {
public:
    explicit CListedFunctions(const std::vector<CSyntheticFunction>& functions)
        : m_Functions(functions) {}

    bool next(CSyntheticFunction& function) override {
        if (m_Index >= m_Functions.size()) {
            return false;
        }
        function = m_Functions[m_Index++];
        return true;
    }

private:
    const std::vector<CSyntheticFunction>& m_Functions;
    std::size_t m_Index = 0;
};

// The functions of mutateProgram over the functions of `source`, whose ids
// are `ids` and whose next free id is `nextId`.
class CMutatedFunctions : public CFunctionSource {
public:
    CMutatedFunctions(CFunctionSource& source, const std::vector<uint32_t>& ids, uint32_t nextId,
                      uint64_t seed, uint32_t changePercent)
        : m_Source(source), m_Ids(ids), m_NextId(nextId), m_Random(seed),
          m_ChangePercent(changePercent) {}

    bool next(CSyntheticFunction& function) override {
        if (m_Added) {
            function = std::move(*m_Added);
            m_Added.reset();
            return true;
        }
        while (m_Source.next(function)) {
            const bool hasBlocks = !function.m_Blocks.empty();
            if (hasBlocks && m_Random.percent(1)) {
                continue; // dropped; calls to it stay as calls to a missing function
            }
            if (hasBlocks && m_Random.percent(m_ChangePercent)) {
                change(function);
            }
            if (hasBlocks && m_Random.percent(1)) {
                m_Added = makeFunction(m_Random, m_NextId++, m_Ids);
            }
            return true;
        }
        return false;
    }

    uint32_t nextId() const { return m_NextId; }

private:
    void change(CSyntheticFunction& function) {
        CSyntheticBlock& block =
            function.m_Blocks[m_Random.below(static_cast<uint32_t>(function.m_Blocks.size()))];
        const uint32_t position =
            m_Random.below(static_cast<uint32_t>(block.m_Instructions.size()));
        if (m_Random.percent(50) && block.m_Instructions[position].m_Mnemonic < NOP) {
            block.m_Instructions[position] = bodyInstruction(m_Random);
        } else {
            block.m_Instructions.insert(block.m_Instructions.begin() + position,
                                        bodyInstruction(m_Random));
        }
    }

    CFunctionSource& m_Source;
    const std::vector<uint32_t>& m_Ids;
    uint32_t m_NextId;
    CRandom m_Random;
    uint32_t m_ChangePercent;
    // A function added after the last one given.
    std::optional<CSyntheticFunction> m_Added;
};

// Every function of a program, one after another; a walk can be taken again
// and gives the same functions.
using CProgramWalk = std::function<void(const std::function<void(const CSyntheticFunction&)>&)>;

void walkAll(CFunctionSource& source, const std::function<void(const CSyntheticFunction&)>& visit) {
    CSyntheticFunction function;
    while (source.next(function)) {
        visit(function);
    }
}

constexpr uint64_t FIRST_ADDRESS = 0x401000;
constexpr const char* EXE_HASH = "00112233445566778899aabbccddeeff";

uint64_t nextFunctionAddress(uint64_t address) {
    return (address + 16) & ~uint64_t(15);
}

// The address of every function by id, 0 for none.
std::vector<uint64_t> layOutFunctions(const CProgramWalk& walk) {
    std::vector<uint64_t> addresses;
    uint64_t address = FIRST_ADDRESS;
    walk([&](const CSyntheticFunction& function) {
        if (function.m_Id >= addresses.size()) {
            addresses.resize(std::max<std::size_t>(function.m_Id + 1, addresses.size() * 2));
        }
        addresses[function.m_Id] = address;
        for (const CSyntheticBlock& block : function.m_Blocks) {
            for (const CSyntheticInstruction& instruction : block.m_Instructions) {
                address += instruction.m_Bytes.size();
            }
        }
        address = nextFunctionAddress(address);
    });
    return addresses;
}

// Renders one function at `address`: its vertex and calls into `callGraph`,
// its flow graph record (when it has blocks) into `record`; returns the
// address after it.
uint64_t renderFunction(const CSyntheticFunction& function, uint64_t address,
                        const std::vector<uint64_t>& addresses, CCallGraphFile& callGraph,
                        std::optional<CFlowGraphFileRecord>& record) {
    const auto addressOf = [&](uint32_t id) -> uint64_t {
        return id < addresses.size() ? addresses[id] : 0;
    };
    CCallGraphFileVertex vertex;
    vertex.m_Address = address;
    vertex.m_Type = function.m_Library ? 2 : 0;
    vertex.m_Flags = (function.m_Library ? 0x08 : 0) | (function.m_Name.empty() ? 0 : 0x10);
    vertex.m_Name =
        function.m_Name.empty() || function.m_Library ? function.m_Name : "sym." + function.m_Name;
    callGraph.m_Vertices.push_back(vertex);
    record.reset();
    if (!function.m_Blocks.empty()) {
        record.emplace();
        record->m_EntryPoint = address;
    }
    std::vector<uint64_t> blockAddresses;
    for (const CSyntheticBlock& block : function.m_Blocks) {
        blockAddresses.push_back(address);
        CFlowGraphFileBlock fileBlock;
        fileBlock.m_Address = address;
        fileBlock.m_Prime = 1;
        for (const CSyntheticInstruction& instruction : block.m_Instructions) {
            const CMnemonic& mnemonic = MNEMONICS[instruction.m_Mnemonic];
            CFlowGraphFileInstruction fileInstruction;
            fileInstruction.m_Address = address;
            fileInstruction.m_Prime = mnemonic.m_Prime;
            fileInstruction.m_Mnemonic = mnemonic.m_Text;
            fileInstruction.m_Bytes = instruction.m_Bytes;
            if (const uint64_t callee = addressOf(instruction.m_Callee); callee != 0) {
                fileInstruction.m_CallTarget = callee;
                callGraph.m_Edges.push_back({vertex.m_Address, address, callee});
            }
            fileInstruction.m_StringReference = instruction.m_StringReference;
            fileInstruction.m_Text = mnemonic.m_Text;
            fileBlock.m_Prime *= mnemonic.m_Prime;
            fileBlock.m_Instructions.push_back(std::move(fileInstruction));
            address += instruction.m_Bytes.size();
        }
        record->m_Blocks.push_back(std::move(fileBlock));
    }
    for (std::size_t b = 0; b < function.m_Blocks.size(); ++b) {
        for (const uint32_t successor : function.m_Blocks[b].m_Successors) {
            record->m_Edges.push_back({blockAddresses[b], blockAddresses[successor], 0});
        }
    }
    return nextFunctionAddress(address);
}

// Renders the program of `walk` (taken twice: once for the addresses);
// `record` is told each flow graph record as it is made.
CCallGraphFile renderWalk(const CProgramWalk& walk, const std::string& exeName,
                          const std::function<void(CFlowGraphFileRecord&)>& record) {
    const std::vector<uint64_t> addresses = layOutFunctions(walk);
    CCallGraphFile callGraph;
    callGraph.m_ExeFilename = exeName;
    callGraph.m_ExeHash = EXE_HASH;
    uint64_t address = FIRST_ADDRESS;
    std::optional<CFlowGraphFileRecord> rendered;
    walk([&](const CSyntheticFunction& function) {
        address = renderFunction(function, address, addresses, callGraph, rendered);
        if (rendered) {
            record(*rendered);
        }
    });
    return callGraph;
}

// Writes the flow graph records as they are made, the call graph at the end.
void writeWalk(const CProgramWalk& walk, const std::string& exeName, const std::string& base) {
    CFlowGraphsFileWriter flowGraphs(base + ".flowGraphs");
    const CCallGraphFile callGraph =
        renderWalk(walk, exeName, [&](CFlowGraphFileRecord& record) { flowGraphs.write(record); });
    flowGraphs.finish();
    writeCallGraphFile(base + ".callGraph", callGraph);
}

CProgramWalk walkOf(const CSyntheticProgram& program) {
    return [&program](const std::function<void(const CSyntheticFunction&)>& visit) {
        for (const CSyntheticFunction& function : program.m_Functions) {
            visit(function);
        }
    };
}

std::vector<uint32_t> idsOf(const CSyntheticProgram& program) {
    std::vector<uint32_t> ids;
    for (const CSyntheticFunction& function : program.m_Functions) {
        ids.push_back(function.m_Id);
    }
    return ids;
}

} // namespace

CSyntheticProgram generateProgram(uint32_t functionCount, uint64_t seed,
                                  const std::string& exeName) {
    CGeneratedFunctions functions(functionCount, seed);
    CSyntheticProgram program;
    program.m_ExeName = exeName;
    walkAll(functions,
            [&](const CSyntheticFunction& function) { program.m_Functions.push_back(function); });
    program.m_NextId = functions.nextId();
    return program;
}

CSyntheticProgram mutateProgram(const CSyntheticProgram& program, uint64_t seed,
                                uint32_t changePercent) {
    const std::vector<uint32_t> ids = idsOf(program);
    CListedFunctions original(program.m_Functions);
    CMutatedFunctions functions(original, ids, program.m_NextId, seed, changePercent);
    CSyntheticProgram result;
    result.m_ExeName = program.m_ExeName;
    walkAll(functions,
            [&](const CSyntheticFunction& function) { result.m_Functions.push_back(function); });
    result.m_NextId = functions.nextId();
    return result;
}

CSyntheticProgram cloneFunctions(const CSyntheticProgram& program, uint64_t seed,
                                 uint32_t percent) {
    CRandom random(seed);
    CSyntheticProgram result;
    result.m_ExeName = program.m_ExeName;
    result.m_NextId = program.m_NextId;
    std::map<uint32_t, uint32_t> twins; // original id → twin id
    std::set<uint32_t> paired;
    for (const CSyntheticFunction& function : program.m_Functions) {
        result.m_Functions.push_back(function);
        if (function.m_Blocks.empty() || !random.percent(percent)) {
            continue;
        }
        result.m_Functions.back().m_Name.clear();
        CSyntheticFunction twin = result.m_Functions.back();
        twin.m_Id = result.m_NextId++;
        twins[function.m_Id] = twin.m_Id;
        paired.insert({function.m_Id, twin.m_Id});
        result.m_Functions.push_back(std::move(twin));
    }
    std::set<uint32_t> redirected; // originals whose last call went to the twin
    for (CSyntheticFunction& function : result.m_Functions) {
        if (paired.contains(function.m_Id)) {
            continue;
        }
        for (CSyntheticBlock& block : function.m_Blocks) {
            for (CSyntheticInstruction& instruction : block.m_Instructions) {
                const auto twin = twins.find(instruction.m_Callee);
                if (twin == twins.end()) {
                    continue;
                }
                if (redirected.erase(instruction.m_Callee) == 0) {
                    redirected.insert(instruction.m_Callee);
                    instruction.m_Callee = twin->second;
                }
            }
        }
    }
    return result;
}

CCallGraphFile renderCallGraph(const CSyntheticProgram& program) {
    return renderWalk(walkOf(program), program.m_ExeName, [](CFlowGraphFileRecord&) {});
}

std::vector<CFlowGraphFileRecord> renderFlowGraphs(const CSyntheticProgram& program) {
    std::vector<CFlowGraphFileRecord> records;
    renderWalk(walkOf(program), program.m_ExeName,
               [&](CFlowGraphFileRecord& record) { records.push_back(std::move(record)); });
    return records;
}

void writeProgram(const CSyntheticProgram& program, const std::string& base) {
    writeWalk(walkOf(program), program.m_ExeName, base);
}

void writeGeneratedProgram(uint32_t functionCount, uint64_t seed, const std::string& exeName,
                           const std::optional<uint64_t>& mutateSeed, uint32_t changePercent,
                           const std::string& base) {
    writeWalk(
        [&](const std::function<void(const CSyntheticFunction&)>& visit) {
            CGeneratedFunctions generated(functionCount, seed);
            if (!mutateSeed) {
                walkAll(generated, visit);
                return;
            }
            CMutatedFunctions mutated(generated, generated.ids(), generated.nextId(), *mutateSeed,
                                      changePercent);
            walkAll(mutated, visit);
        },
        exeName, base);
}
