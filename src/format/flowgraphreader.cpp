// Reading .flowGraphs files: the record reader and the driver that links
// every flow graph to its function.
#include "flowgraphreader.h"

#include "binaryinput.h"
#include "callgraph.h"
#include "diagnostics.h"
#include "gziperror.h"
#include "hex.h"
#include "inputcontent.h"
#include "inputfile.h"
#include "logging.h"
#include "progress.h"

#include <algorithm>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string_view>

namespace {

constexpr uint32_t bufferSize = 4096;
constexpr std::size_t MNEMONICSIZE = 32;
// Immediate operands: the longest operand text read for one, how many one
// instruction contributes, and how many a function keeps.
constexpr uint32_t MAXIMMEDIATETEXT = 24;
constexpr std::size_t MAXIMMEDIATES = 4;
constexpr std::size_t MAXCONSTANTS = 48;
// Smaller immediates (offsets, small counts, shifts) are everywhere: they are
// kept apart, as the set of small values (see CFlowGraph::getSmallConstants).
constexpr uint64_t MINCONSTANT = 0x100;
// 0 and 1 are in nearly every function.
constexpr uint64_t MINSMALLCONSTANT = 2;

// Whether `text` is an immediate operand ("0x1f00", "4096", "-0x80", "#0x100");
// stores its magnitude.
bool parseImmediate(std::string_view text, uint64_t& value) {
    if (!text.empty() && text.front() == '#') {
        text.remove_prefix(1);
    }
    if (!text.empty() && text.front() == '-') {
        text.remove_prefix(1);
    }
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty() || text.size() > 16) {
        return false;
    }
    uint64_t result = 0;
    for (const char c : text) {
        uint64_t digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<uint64_t>(c - '0');
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = static_cast<uint64_t>(c - 'a' + 10);
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = static_cast<uint64_t>(c - 'A' + 10);
        } else {
            return false;
        }
        result = result * static_cast<uint64_t>(base) + digit;
    }
    value = result;
    return true;
}

// Branches and calls carry code addresses as immediates, which move with
// every change of layout.
bool isBranch(std::string_view mnemonic) {
    static constexpr std::string_view prefixes[] = {"j", "call", "loop", "b", "cb", "tb"};
    for (const std::string_view prefix : prefixes) {
        // The comparison is case-sensitive and by prefix, so "jne" and "cbz" match, and "b" takes
        // every mnemonic starting with that letter. A mnemonic shorter than the prefix yields a
        // shorter substring and does not match it.
        if (mnemonic.substr(0, prefix.size()) == prefix) {
            return true;
        }
    }
    return false;
}

} // namespace

// Reads one record into a flow graph. Instruction bytes are hashed as they
// arrive, so no byte string is kept; counts from the record only bound loops,
// storage grows with the data actually read.
class CFlowGraphRecordReader {
public:
    // The record, the mnemonic table and the source name are held by reference and must outlive
    // the reader.
    CFlowGraphRecordReader(CFlowGraph::Record& record, std::streambuf& buffer,
                           CMnemonicTable& mnemonics, const std::string& source)
        : m_Record(record), m_Input(buffer), m_Mnemonics(mnemonics), m_Source(source) {}

    void read();

private:
    using Vertex = CFlowGraph::Vertex;

    std::string where() const {
        return ".flowGraphs record " +
               (m_HaveEntryPoint ? hex(m_Record.m_EntryPointAddress) : std::string("?")) + " in " +
               m_Source;
    }
    // Checked after every few fields; the message is only built on failure.
    // `what` is followed by `number` (in hex when `address`) when given.
    void requireComplete(const char* what, uint64_t number = 0, bool hasNumber = false,
                         bool address = false) const {
        // Reads do not report missing bytes themselves, so values read since the last check must
        // not be relied on before this one has passed.
        if (m_Input.isShort()) {
            std::string item = what;
            if (hasNumber) {
                item += " " + (address ? hex(number) : std::to_string(number));
            }
            throw std::runtime_error("truncated " + where() + ": " + item + " ends after " +
                                     std::to_string(m_Input.getOffset()) + " bytes of the record");
        }
    }
    void requireLength(uint32_t length, const char* what) const {
        // For the raw bytes this check is what keeps the read inside the local array of
        // readInstruction. The largest accepted length is 4095.
        if (length >= bufferSize) {
            throw std::runtime_error(where() + ": " + what + " " + std::to_string(length) +
                                     " is not below " + std::to_string(bufferSize) +
                                     " (temp < bufferSize)");
        }
    }
    void readBlocks(uint32_t blockCount, std::vector<BasicBlock>& blocks);
    void readInstruction(uint32_t& stringReferences, uint32_t& blockHash, uint32_t& functionHash);

    CFlowGraph::Record& m_Record;
    CBinaryInput m_Input;
    CMnemonicTable& m_Mnemonics;
    const std::string& m_Source;
    bool m_HaveEntryPoint = false;
};

void CFlowGraphRecordReader::read() {
    uint32_t version = 0;
    try {
        version = m_Input.read<uint32_t>();
    } catch (const std::ios_base::failure& error) {
        const std::string reason = describeGzipError(error);
        throw CEndOfFlowGraphs("damaged compressed data in " + m_Source + ": " + reason,
                               isGzipTrailerMismatch(error) ? reason : std::string());
    }
    if (m_Input.isShort()) {
        if (m_Input.getLastCount() == 0) {
            throw CEndOfFlowGraphs();
        }
        requireComplete("the version field");
    }
    if (version != 4) {
        throw std::runtime_error("wrong version .flowGraphs file");
    }
    m_Record.m_EntryPointAddress = m_Input.read<uint64_t>();
    const uint32_t blockCount = m_Input.read<uint32_t>();
    const uint32_t edgeCount = m_Input.read<uint32_t>();
    requireComplete("the record header");
    m_HaveEntryPoint = true;
    if (blockCount >= 0x7FFFFFFFu) {
        throw std::runtime_error(where() + ": block count " + std::to_string(blockCount) +
                                 " is too large");
    }

    std::vector<BasicBlock> blocks;
    readBlocks(blockCount, blocks);
    for (std::size_t i = 1; i < blocks.size(); ++i) {
        if (blocks[i].m_Address < blocks[i - 1].m_Address) {
            throw std::runtime_error("basicblocks not sorted by address!");
        }
    }

    // Edges whose ends are not block addresses of this record are dropped:
    // they must never be bound to a neighbouring block.
    const auto find = [&](uint64_t address) {
        const auto found = std::lower_bound(
            blocks.begin(), blocks.end(), address,
            [](const BasicBlock& block, uint64_t value) { return block.m_Address < value; });
        return found != blocks.end() && found->m_Address == address
                   ? static_cast<Vertex>(found - blocks.begin())
                   : static_cast<Vertex>(blocks.size());
    };
    std::vector<std::pair<Vertex, Vertex>> edgeEnds;
    for (uint32_t i = 0; i < edgeCount; ++i) {
        const uint64_t from = m_Input.read<uint64_t>();
        const uint64_t to = m_Input.read<uint64_t>();
        m_Input.skip(8);
        requireComplete("edge", i, true);
        const Vertex source = find(from);
        const Vertex target = find(to);
        if (source < blocks.size() && target < blocks.size()) {
            edgeEnds.emplace_back(source, target);
        }
    }

    m_Record.m_Graph = CFlowGraph::Graph(blocks, edgeEnds);
}

void CFlowGraphRecordReader::readBlocks(uint32_t blockCount, std::vector<BasicBlock>& blocks) {
    CFlowGraph::Record& fg = m_Record;
    // Carried across all blocks in file order, while the block hash restarts at 0 for each block.
    uint32_t functionHash = 0;
    for (uint32_t i = 0; i < blockCount; ++i) {
        BasicBlock block;
        block.m_Address = m_Input.read<uint64_t>();
        m_Input.skip(8);
        const uint64_t prime = m_Input.read<uint64_t>();
        const uint32_t instructionCount = m_Input.read<uint32_t>();
        requireComplete("block", i, true);
        // The start positions stored below are 32-bit, so the casts must not cut anything off.
        if (fg.m_Instructions.size() >= 0xFFFFFFFFu || fg.m_CallTargets.size() >= 0xFFFFFFFFu) {
            throw std::runtime_error(where() + ": too many instructions");
        }
        // Blocks store only where their instructions and call targets start. If block 0 has 3
        // instructions, block 1 starts at 3, so the order of both lists must not change.
        block.m_FirstInstruction = static_cast<uint32_t>(fg.m_Instructions.size());
        block.m_FirstCallTarget = static_cast<uint32_t>(fg.m_CallTargets.size());
        // 1 is the neutral factor: a block without string references leaves the function's product
        // unchanged.
        uint32_t stringReferences = 1;
        uint32_t blockHash = 0;
        for (uint32_t k = 0; k < instructionCount; ++k) {
            readInstruction(stringReferences, blockHash, functionHash);
        }
        block.m_Prime = prime;
        block.m_StringReferences = stringReferences;
        block.m_ByteHash = blockHash;
        block.m_BasicBlockMatch = nullptr;
        fg.m_Prime += prime;
        fg.m_StringReferences *= stringReferences;
        blocks.push_back(block);
    }
    fg.m_ByteHash = functionHash;
}

void CFlowGraphRecordReader::readInstruction(uint32_t& stringReferences, uint32_t& blockHash,
                                             uint32_t& functionHash) {
    const uint64_t address = m_Input.read<uint64_t>();
    const uint32_t operandCount = m_Input.read<uint32_t>();
    requireComplete("an instruction");
    uint64_t immediates[MAXIMMEDIATES];
    std::size_t immediateCount = 0;
    for (uint32_t k = 0; k < operandCount; ++k) {
        m_Input.skip(4);
        const uint32_t length = m_Input.read<uint32_t>();
        if (length <= MAXIMMEDIATETEXT && immediateCount < MAXIMMEDIATES) {
            char text[MAXIMMEDIATETEXT];
            m_Input.readBytes(text, length);
            if (!m_Input.isShort() &&
                parseImmediate(std::string_view(text, length), immediates[immediateCount])) {
                ++immediateCount;
            }
        } else {
            m_Input.skip(length);
        }
        requireComplete("an operand of the instruction at", address, true, true);
    }
    const uint32_t prime = m_Input.read<uint32_t>();
    char mnemonic[MNEMONICSIZE];
    m_Input.readBytes(mnemonic, sizeof mnemonic);
    const uint16_t byteCount = m_Input.read<uint16_t>();
    requireComplete("the instruction at", address, true, true);
    requireLength(byteCount, "raw byte count");
    unsigned char bytes[bufferSize];
    m_Input.readBytes(bytes, byteCount);
    const uint64_t callTarget = m_Input.read<uint64_t>();
    const uint32_t stringReference = m_Input.read<uint32_t>();
    const uint32_t textLength = m_Input.read<uint32_t>();
    requireComplete("the instruction at", address, true, true);
    requireLength(textLength, "text length");
    m_Input.skip(textLength);
    requireComplete("the text of the instruction at", address, true, true);

    blockHash = sdbmHash(bytes, byteCount, blockHash);
    functionHash = sdbmHash(bytes, byteCount, functionHash);
    if (callTarget != 0) {
        m_Record.m_CallTargets.push_back(callTarget);
    }
    if (stringReference != 0) {
        stringReferences = stringReferences * (stringReference + stringReferences);
    }
    const std::size_t mnemonicLength =
        static_cast<std::size_t>(std::find(mnemonic, mnemonic + MNEMONICSIZE, '\0') - mnemonic);
    if (immediateCount > 0 && callTarget == 0 &&
        !isBranch(std::string_view(mnemonic, mnemonicLength))) {
        // An instruction is taken whole while there is room.
        const bool room = m_Record.m_Constants.size() < MAXCONSTANTS;
        for (std::size_t k = 0; k < immediateCount; ++k) {
            const uint64_t value = immediates[k];
            if (value >= MINCONSTANT) {
                if (room) {
                    m_Record.m_Constants.push_back(
                        static_cast<uint32_t>((value ^ (value >> 32)) * 2654435761u));
                }
            } else if (value >= MINSMALLCONSTANT) {
                m_Record.m_SmallConstants.add(value);
            }
        }
    }
    m_Record.m_Instructions.emplace_back(m_Mnemonics, address,
                                         std::string_view(mnemonic, mnemonicLength), prime);
    m_Record.m_AddressHighs.push_back(static_cast<uint32_t>(address >> 32));
}

std::unique_ptr<CFlowGraph> readFlowGraphRecord(std::istream& stream, CCallGraph* callGraph,
                                                CMnemonicTable& mnemonics,
                                                const std::string& source) {
    CFlowGraph::Record record;
    CFlowGraphRecordReader reader(record, *stream.rdbuf(), mnemonics, source);
    try {
        reader.read();
    } catch (const std::ios_base::failure& error) {
        throw std::runtime_error("damaged compressed data in " + source + ": " +
                                 describeGzipError(error));
    }
    return std::make_unique<CFlowGraph>(callGraph, std::move(record));
}

namespace {

// Inserts `flowGraph` into the set; false when one with its address is there.
// Records mostly come in address order, so the end is tried first as the
// place: that costs one comparison instead of a search from the root.
bool insertFlowGraph(CFlowGraphs& flowGraphs, CFlowGraph* flowGraph) {
    const std::size_t before = flowGraphs.size();
    flowGraphs.insert(flowGraphs.end(), flowGraph);
    return flowGraphs.size() > before;
}

// The message for a file of which no flow graph could be used, which then
// fails the read. It starts with the reader's own text and says which file it
// was and, for a file that reads well, that it belongs to another program.
std::string describeUnusableFile(const std::exception& error, const CEndOfFlowGraphs* end,
                                 const std::string& source, uint64_t records) {
    std::string message = error.what();
    if (end != nullptr && end->isClean()) {
        return message + ": " + source +
               (records == 0 ? " holds no flow graph"
                             : " holds " + std::to_string(records) +
                                   " flow graphs and none is of a function in the call graph "
                                   "(are the two files of different programs?)");
    }
    if (end != nullptr) {
        return message + ": " + end->getReason();
    }
    // Messages such as "wrong version .flowGraphs file" do not name the input, so it is added
    // here; those built with where() already do.
    if (message.find(source) == std::string::npos) {
        message += " (" + source + ", record " + std::to_string(records) + ")";
    }
    return message;
}

// The warning for a read that stopped early. Functions without a record are
// no damage, so how many lack a flow graph is told beside how many records
// were read.
std::string describeDamage(const CFlowGraphsDamage& damage) {
    const auto count = [](std::size_t number, const char* one, const char* many) {
        return std::to_string(number) + (number == 1 ? one : many);
    };
    const std::string read =
        count(damage.m_ReadFunctions, " function has a flow graph", " functions have a flow graph");
    if (damage.m_TrailerMismatch) {
        return damage.m_Source + " is damaged: " + damage.m_Reason + "; the " +
               count(damage.m_Record, " record before it was read (",
                     " records before it were read (") +
               read + "), but any of them may be wrong (the results cannot be trusted)";
    }
    return "reading " + damage.m_Source + " stopped at record " + std::to_string(damage.m_Record) +
           ": " + damage.m_Reason + "; " +
           count(damage.m_Record, " record was read (", " records were read (") + read + ", " +
           count(damage.m_EmptyFunctions, " has none", " have none") + ": results are incomplete)";
}

// Reads records until the data ends or a record cannot be read; attaches
// every flow graph to its function. Returns what stopped an early end.
std::optional<CFlowGraphsDamage> readRecords(std::istream& input, const std::string& source,
                                             CCallGraph& callGraph, CFlowGraphs& flowGraphs,
                                             CMnemonicTable& mnemonics) {
    CProgress progress("reading " + source, callGraph.getVertexCount());
    for (uint64_t record = 0;; ++record) {
        progress.update(record);
        std::unique_ptr<CFlowGraph> flowGraph;
        try {
            flowGraph = readFlowGraphRecord(input, &callGraph, mnemonics, source);
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const CInternalError&) {
            throw;
        } catch (const std::exception& error) {
            const auto* end = dynamic_cast<const CEndOfFlowGraphs*>(&error);
            if (flowGraphs.empty()) {
                throw std::runtime_error(describeUnusableFile(error, end, source, record));
            }
            if (end != nullptr && end->isClean()) {
                return std::nullopt;
            }
            CFlowGraphsDamage damage;
            damage.m_Source = source;
            damage.m_Record = record;
            damage.m_Reason = end != nullptr ? end->getReason() : std::string(error.what());
            damage.m_TrailerMismatch = end != nullptr && end->isTrailerMismatch();
            if (damage.m_TrailerMismatch) {
                damage.m_Reason = end->getTrailerMismatch();
                CLogMessage().stream()
                    << logLinePrefix << "warning: " << source << " is damaged: " << damage.m_Reason
                    << "; the " << record << " records before it may be wrong" << logLineSuffix;
            } else {
                CLogMessage().stream()
                    << logLinePrefix << "warning: reading " << source << " stopped at record "
                    << record << ": " << damage.m_Reason
                    << "; the remaining functions get empty flow graphs" << logLineSuffix;
            }
            return damage;
        }
        flowGraph->computeLoops();
        const CCallGraph::Vertex v = callGraph.getVertex(flowGraph->getEntryPointAddress());
        if (v != CCallGraph::ms_InvalidVertex && callGraph.getFlowGraph(v) == nullptr) {
            CFlowGraph* const attached = flowGraph.get();
            requireCondition(insertFlowGraph(flowGraphs, attached),
                             "flowGraphs.insert( flowGraph )");
            flowGraph.release();
            callGraph.attachFlowGraph(attached);
        }
    }
}

} // namespace

std::optional<CFlowGraphsDamage> readFlowGraphs(std::istream& stream, bool decompress,
                                                const std::string& source, CCallGraph& callGraph,
                                                CFlowGraphs& flowGraphs, CMnemonicTable& mnemonics,
                                                bool decodeAhead) {
    flowGraphs.clear();
    CInputContent content(stream, decompress, decodeAhead);
    std::istream input(&content.buffer());
    std::optional<CFlowGraphsDamage> damage =
        readRecords(input, source, callGraph, flowGraphs, mnemonics);

    std::size_t emptyFunctions = 0;
    for (CCallGraph::Vertex v = 0; v < callGraph.getVertexCount(); ++v) {
        if (callGraph.getFlowGraph(v) != nullptr) {
            continue;
        }
        auto flowGraph = std::make_unique<CFlowGraph>(&callGraph, callGraph.getAddress(v));
        CFlowGraph* const attached = flowGraph.get();
        requireCondition(insertFlowGraph(flowGraphs, attached), "flowGraphs.insert( flowGraph )");
        flowGraph.release();
        callGraph.attachFlowGraph(attached);
        callGraph.markLibrary(v);
        ++emptyFunctions;
    }
    if (damage) {
        damage->m_EmptyFunctions = emptyFunctions;
        damage->m_ReadFunctions = flowGraphs.size() - emptyFunctions;
        reportWarning(describeDamage(*damage));
    }
    return damage;
}

std::optional<CFlowGraphsDamage> readFlowGraphs(const std::string& basePath, CCallGraph& callGraph,
                                                CFlowGraphs& flowGraphs,
                                                CMnemonicTable& mnemonics) {
    return readFlowGraphsFile(basePath + ".flowGraphs", callGraph, flowGraphs, mnemonics);
}

std::optional<CFlowGraphsDamage> readFlowGraphsFile(const std::string& path, CCallGraph& callGraph,
                                                    CFlowGraphs& flowGraphs,
                                                    CMnemonicTable& mnemonics, bool decodeAhead) {
    std::ifstream file;
    openInputFile(path, file);
    if (const std::string notGzip = describeIfNotGzip(path); !notGzip.empty()) {
        throw std::runtime_error("end of file reached: " + path + " " + notGzip);
    }
    return readFlowGraphs(file, true, path, callGraph, flowGraphs, mnemonics, decodeAhead);
}
