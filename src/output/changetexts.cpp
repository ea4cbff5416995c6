// The streams the change classes compare; see changetexts.h.
#include "changetexts.h"

#include "diffview.h"
#include "flowgraph.h"
#include "functionmatch.h"
#include "instructionnormaliser.h"
#include "instructiontexts.h"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <system_error>

namespace {

// The hash of the instructions exactly as the record has them: mnemonics and
// operands (the text where the record gives no operands).
uint64_t exactHash(const CFunctionTexts& texts) {
    uint64_t hash = 0xcbf29ce484222325ull;
    const auto add = [&hash](std::string_view text, char separator) {
        for (const char c : text) {
            hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
        }
        hash = (hash ^ static_cast<unsigned char>(separator)) * 0x100000001b3ull;
    };
    for (const CInstructionText& instruction : texts.m_Instructions) {
        add(instruction.m_Mnemonic, ' ');
        for (const std::string& operand : instruction.m_Operands) {
            add(operand, ',');
        }
        add(instruction.m_Text, '\n');
    }
    return hash;
}

// A hash of what two functions of equal structure share: the block count,
// the edge count and each block's mnemonic primes.
uint64_t structureKey(const CFlowGraph& function) {
    uint64_t hash = 0xcbf29ce484222325ull;
    const auto add = [&hash](uint64_t value) { hash = (hash ^ value) * 0x100000001b3ull; };
    add(function.getBasicBlockCount());
    add(function.getEdgeCount());
    for (CFlowGraph::Vertex block = 0; block < function.getBasicBlockCount(); ++block) {
        const std::span<const CInstruction> instructions = function.getInstructions(block);
        add(instructions.size());
        for (const CInstruction& instruction : instructions) {
            add(instruction.getPrime());
        }
    }
    return hash;
}

} // namespace

const uint64_t* findAddress(const CAddressMap& map, uint64_t address) {
    const auto found = std::lower_bound(map.begin(), map.end(), address,
                                        [](const std::pair<uint64_t, uint64_t>& entry,
                                           uint64_t value) { return entry.first < value; });
    return found != map.end() && found->first == address ? &found->second : nullptr;
}

uint64_t contentOf(std::span<const uint32_t> hashes) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (const uint32_t value : hashes) {
        hash = (hash ^ value) * 0x100000001b3ull;
    }
    return hash;
}

const CSideTexts::CKept* CSideTexts::kept(uint64_t address) const {
    const auto found = std::lower_bound(
        m_Kept.begin(), m_Kept.end(), address,
        [](const CKept& entry, uint64_t value) { return entry.m_Address < value; });
    return found != m_Kept.end() && found->m_Address == address ? &*found : nullptr;
}

void CSideTexts::read(const std::string& path, const CCallGraph& callGraph,
                      const std::vector<const CFlowGraph*>& functions,
                      const std::vector<uint64_t>& keep, bool decodeAhead,
                      const std::atomic<bool>* stop) {
    if (path.empty()) {
        m_Problem = "no input file named";
        return;
    }
    // The plain keys do not depend on the matches.
    static const CFunctionMatches noMatches;
    const CSideSymbols symbols(callGraph, noMatches, true);
    std::vector<uint64_t> addresses;
    addresses.reserve(functions.size());
    for (const CFlowGraph* function : functions) {
        addresses.push_back(function->getEntryPointAddress());
    }
    // Room for what is kept, so that the arrays do not grow past it.
    std::size_t keptInstructions = 0;
    for (const CFlowGraph* function : functions) {
        if (std::binary_search(keep.begin(), keep.end(), function->getEntryPointAddress())) {
            keptInstructions += function->getInstructions().size();
        }
    }
    m_Hashes.reserve(keptInstructions);
    m_Kept.reserve(keep.size());
    m_Content.reserve(functions.size());
    std::vector<CPlainKey> normalised;
    std::vector<uint32_t> hashes;
    try {
        readInstructionTexts(
            path, addresses,
            [&](const CFunctionTexts& texts) {
                if (stop != nullptr && stop->load(std::memory_order_relaxed)) {
                    throw CTextReadingStopped();
                }
                const CFlowGraph& function = *functions[static_cast<std::size_t>(
                    std::lower_bound(addresses.begin(), addresses.end(), texts.m_EntryPoint) -
                    addresses.begin())];
                if (!textsAgree(function, texts)) {
                    return;
                }
                plainKeys(texts, function, symbols, normalised);
                hashes.clear();
                for (const CPlainKey& instruction : normalised) {
                    hashes.push_back(instruction.m_Hash);
                }
                m_Content.emplace_back(texts.m_EntryPoint, contentOf(hashes));
                if (!std::binary_search(keep.begin(), keep.end(), texts.m_EntryPoint)) {
                    return;
                }
                CKept kept;
                kept.m_Address = texts.m_EntryPoint;
                kept.m_Exact = exactHash(texts);
                kept.m_Start = m_Hashes.size();
                kept.m_Size = static_cast<uint32_t>(hashes.size());
                m_Hashes.insert(m_Hashes.end(), hashes.begin(), hashes.end());
                kept.m_ReferenceStart = m_References.size();
                for (std::size_t i = 0; i < normalised.size(); ++i) {
                    const uint32_t position = static_cast<uint32_t>(i);
                    if (normalised[i].m_FunctionAddress != 0) {
                        m_References.push_back(
                            CReference::of(position, true, normalised[i].m_FunctionAddress));
                    }
                    if (normalised[i].m_DataAddress != 0) {
                        m_References.push_back(
                            CReference::of(position, false, normalised[i].m_DataAddress));
                    }
                }
                kept.m_ReferenceCount =
                    static_cast<uint32_t>(m_References.size() - kept.m_ReferenceStart);
                m_Kept.push_back(kept);
            },
            false, decodeAhead);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& error) {
        m_Problem = error.what();
    }
    std::sort(m_Content.begin(), m_Content.end());
    std::sort(m_Kept.begin(), m_Kept.end(), [](const CKept& left, const CKept& right) {
        return left.m_Address < right.m_Address;
    });
    m_References.shrink_to_fit();
}

CTextsAhead::CTextsAhead(const CCallGraph& primaryCallGraph, const CCallGraph& secondaryCallGraph,
                         const CFlowGraphs& primaryFlowGraphs,
                         const CFlowGraphs& secondaryFlowGraphs, const std::string& primaryPath,
                         const std::string& secondaryPath, bool twoReaders)
    : m_CallGraphs{&primaryCallGraph, &secondaryCallGraph},
      m_FlowGraphs{&primaryFlowGraphs, &secondaryFlowGraphs}, m_Paths{primaryPath, secondaryPath} {
    m_Thread = std::thread(&CTextsAhead::run, this, twoReaders);
}

CTextsAhead::~CTextsAhead() {
    m_Stop = true;
    if (m_Thread.joinable()) {
        m_Thread.join();
    }
}

CSideTexts* CTextsAhead::wait() {
    if (m_Thread.joinable()) {
        m_Thread.join();
    }
    for (const std::exception_ptr& error : m_Errors) {
        if (error) {
            std::rethrow_exception(error);
        }
    }
    return m_Texts;
}

void CTextsAhead::run(bool twoReaders) {
    try {
        for (int side = 0; side < 2; ++side) {
            for (const CFlowGraph* function : *m_FlowGraphs[side]) {
                if (function->getBasicBlockCount() > 0) {
                    m_Keys[side].push_back(structureKey(*function));
                }
            }
            std::sort(m_Keys[side].begin(), m_Keys[side].end());
            m_Keys[side].erase(std::unique(m_Keys[side].begin(), m_Keys[side].end()),
                               m_Keys[side].end());
        }
    } catch (...) {
        m_Errors[0] = std::current_exception();
        return;
    }
    std::thread secondary;
    if (twoReaders) {
        try {
            secondary = std::thread(&CTextsAhead::readSide, this, 1, true);
        } catch (const std::system_error&) {
            // No second thread: both sides on this one.
        }
    }
    readSide(0, twoReaders);
    if (secondary.joinable()) {
        secondary.join();
    } else {
        readSide(1, twoReaders);
    }
}

void CTextsAhead::readSide(int side, bool decodeAhead) {
    try {
        if (m_Stop) {
            return;
        }
        const std::vector<uint64_t>& others = m_Keys[1 - side];
        std::vector<const CFlowGraph*> functions;
        std::vector<uint64_t> keep;
        for (const CFlowGraph* function : *m_FlowGraphs[side]) {
            if (function->getBasicBlockCount() == 0) {
                continue;
            }
            functions.push_back(function);
            if (std::binary_search(others.begin(), others.end(), structureKey(*function))) {
                keep.push_back(function->getEntryPointAddress());
            }
        }
        m_Texts[side].read(m_Paths[side], *m_CallGraphs[side], functions, keep, decodeAhead,
                           &m_Stop);
    } catch (const CTextReadingStopped&) {
    } catch (...) {
        m_Errors[side] = std::current_exception();
    }
}
