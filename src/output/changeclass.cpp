// Change classes of matched functions; see changeclass.h.
#include "changeclass.h"

#include "diffview.h"
#include "flowgraph.h"
#include "instructionnormaliser.h"
#include "instructiontexts.h"
#include "sequencediff.h"

#include <algorithm>
#include <limits>
#include <map>
#include <span>
#include <stdexcept>
#include <tuple>

namespace {

constexpr uint64_t NO_STREAM = std::numeric_limits<uint64_t>::max();

// Blocks (in address order), their instruction counts and mnemonics, and the
// edges between block positions agree.
bool sameStructure(const CFlowGraph& primary, const CFlowGraph& secondary) {
    if (primary.getBasicBlockCount() != secondary.getBasicBlockCount() ||
        primary.getEdgeCount() != secondary.getEdgeCount()) {
        return false;
    }
    for (CFlowGraph::Vertex block = 0; block < primary.getBasicBlockCount(); ++block) {
        const auto left = primary.getInstructions(block);
        const auto right = secondary.getInstructions(block);
        if (left.size() != right.size()) {
            return false;
        }
        for (std::size_t i = 0; i < left.size(); ++i) {
            if (left[i].getPrime() != right[i].getPrime()) {
                return false;
            }
        }
    }
    const auto edgesOf = [](const CFlowGraph& function) {
        std::vector<std::pair<uint32_t, uint32_t>> edges;
        const auto [begin, end] = function.getEdges();
        for (auto edge = begin; edge != end; ++edge) {
            edges.emplace_back(function.getSource(*edge), function.getTarget(*edge));
        }
        std::sort(edges.begin(), edges.end());
        return edges;
    };
    return edgesOf(primary) == edgesOf(secondary);
}

// The record lists exactly the instructions the differ loaded.
bool agrees(const CFlowGraph& function, const CFunctionTexts& texts) {
    const std::span<const CInstruction> loaded = function.getInstructions();
    if (texts.m_Instructions.size() != loaded.size()) {
        return false;
    }
    for (std::size_t i = 0; i < loaded.size(); ++i) {
        if (texts.m_Instructions[i].m_Address != function.getInstructionAddress(loaded[i])) {
            return false;
        }
    }
    return true;
}

uint64_t exactHash(const CFunctionTexts& texts) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (const CInstructionText& instruction : texts.m_Instructions) {
        for (const char c : instruction.m_Text) {
            hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
        }
        hash = (hash ^ '\n') * 0x100000001b3ull;
    }
    return hash;
}

// Mnemonic primes as the stream of a function without texts.
std::vector<uint32_t> primeStream(const CFlowGraph& function) {
    std::vector<uint32_t> stream;
    stream.reserve(function.getInstructions().size());
    for (const CInstruction& instruction : function.getInstructions()) {
        stream.push_back(instruction.getPrime());
    }
    return stream;
}

// One function's normalised stream: hashes and the data addresses by position.
struct CStream {
    std::vector<uint32_t> m_Hashes;
    std::vector<std::pair<uint32_t, uint64_t>> m_Data;
    uint64_t m_Exact = 0;
};

CStream streamOf(const CFunctionTexts& texts, const CFlowGraph& function,
                 const CSideSymbols& symbols) {
    CStream stream;
    const std::vector<CNormalisedInstruction> normalised =
        normaliseFunction(texts, function, symbols, false);
    stream.m_Hashes.reserve(normalised.size());
    for (std::size_t i = 0; i < normalised.size(); ++i) {
        stream.m_Hashes.push_back(keyHash(normalised[i].m_Key));
        if (normalised[i].m_DataAddress != 0) {
            stream.m_Data.emplace_back(static_cast<uint32_t>(i), normalised[i].m_DataAddress);
        }
    }
    stream.m_Exact = exactHash(texts);
    return stream;
}

// A data reference at the same position of two functions of equal structure.
struct CDataPair {
    uint64_t m_Primary = 0;
    uint64_t m_Secondary = 0;
    uint32_t m_Row = 0;
    bool m_KeysEqual = false;
};

// For each address of one side, the address of the other side it is paired
// with most often (the smaller on a tie).
std::map<uint64_t, uint64_t> favourites(std::vector<std::pair<uint64_t, uint64_t>> pairs) {
    std::sort(pairs.begin(), pairs.end());
    std::map<uint64_t, uint64_t> best;
    std::size_t i = 0;
    while (i < pairs.size()) {
        const uint64_t address = pairs[i].first;
        uint64_t chosen = 0;
        std::size_t chosenCount = 0;
        while (i < pairs.size() && pairs[i].first == address) {
            std::size_t j = i;
            while (j < pairs.size() && pairs[j] == pairs[i]) {
                ++j;
            }
            if (j - i > chosenCount) {
                chosenCount = j - i;
                chosen = pairs[i].second;
            }
            i = j;
        }
        best.emplace(address, chosen);
    }
    return best;
}

class CClassifier {
public:
    CClassifier(const CCallGraph& primaryCallGraph, const CCallGraph& secondaryCallGraph,
                const CFunctionMatches& matches)
        : m_PrimarySymbols(primaryCallGraph, matches, true),
          m_SecondarySymbols(secondaryCallGraph, matches, false) {
        for (const CFunctionMatch& match : matches) {
            m_Rows.push_back(&match);
        }
        m_Changes.resize(m_Rows.size());
        m_Done.assign(m_Rows.size(), false);
        m_Start.assign(m_Rows.size(), NO_STREAM);
        m_Exact.assign(m_Rows.size(), 0);
        m_DataStart.assign(m_Rows.size(), 0);
        m_DataEnd.assign(m_Rows.size(), 0);
    }

    // Reads one side; returns the reason the file could not be read to its
    // end, or an empty string.
    std::string readSide(bool primary, const std::string& path);
    // Classifies the rows no pass could, then settles the data references.
    std::vector<CFunctionChange> finish(CChangeClasses::CDataPartners& primaryData,
                                        CChangeClasses::CDataPartners& secondaryData);

private:
    std::vector<std::pair<uint64_t, uint32_t>> wantedOf(bool primary) const {
        std::vector<std::pair<uint64_t, uint32_t>> wanted;
        wanted.reserve(m_Rows.size());
        for (uint32_t row = 0; row < m_Rows.size(); ++row) {
            wanted.emplace_back(primary ? m_Rows[row]->getPrimaryAddress()
                                        : m_Rows[row]->getSecondaryAddress(),
                                row);
        }
        std::sort(wanted.begin(), wanted.end());
        return wanted;
    }
    void keepPrimary(uint32_t row, const CFunctionTexts& texts);
    void classifySecondary(uint32_t row, const CFunctionTexts& texts);
    void classify(uint32_t row, std::span<const uint32_t> primary,
                  std::span<const uint32_t> secondary, bool exactEqual);

    CSideSymbols m_PrimarySymbols;
    CSideSymbols m_SecondarySymbols;
    std::vector<const CFunctionMatch*> m_Rows;
    std::vector<CFunctionChange> m_Changes;
    std::vector<bool> m_Done;
    // The primary streams, one after another; NO_STREAM: none read.
    std::vector<uint32_t> m_Hashes;
    std::vector<uint64_t> m_Start;
    std::vector<uint64_t> m_Exact;
    std::vector<std::pair<uint32_t, uint64_t>> m_Data;
    std::vector<uint64_t> m_DataStart;
    std::vector<uint64_t> m_DataEnd;
    std::vector<CDataPair> m_DataPairs;
};

void CClassifier::keepPrimary(uint32_t row, const CFunctionTexts& texts) {
    const CFlowGraph& function = *m_Rows[row]->getPrimary();
    if (!agrees(function, texts)) {
        return;
    }
    const CStream stream = streamOf(texts, function, m_PrimarySymbols);
    m_Start[row] = m_Hashes.size();
    m_Hashes.insert(m_Hashes.end(), stream.m_Hashes.begin(), stream.m_Hashes.end());
    m_Exact[row] = stream.m_Exact;
    m_DataStart[row] = m_Data.size();
    m_Data.insert(m_Data.end(), stream.m_Data.begin(), stream.m_Data.end());
    m_DataEnd[row] = m_Data.size();
}

void CClassifier::classifySecondary(uint32_t row, const CFunctionTexts& texts) {
    const CFunctionMatch& match = *m_Rows[row];
    if (m_Start[row] == NO_STREAM || !agrees(*match.getSecondary(), texts)) {
        return;
    }
    const CStream stream = streamOf(texts, *match.getSecondary(), m_SecondarySymbols);
    const std::span<const uint32_t> primary(m_Hashes.data() + m_Start[row],
                                            match.getPrimary()->getInstructions().size());
    classify(row, primary, stream.m_Hashes, stream.m_Exact == m_Exact[row]);
    if (m_Changes[row].m_Class == EChangeClass::Structure) {
        return;
    }
    // Data references at the same positions, for the vote in finish().
    const uint64_t end = m_DataEnd[row];
    auto left = m_Data.begin() + static_cast<std::ptrdiff_t>(m_DataStart[row]);
    const auto leftEnd = m_Data.begin() + static_cast<std::ptrdiff_t>(end);
    for (const auto& [position, address] : stream.m_Data) {
        while (left != leftEnd && left->first < position) {
            ++left;
        }
        if (left != leftEnd && left->first == position) {
            m_DataPairs.push_back(
                {left->second, address, row, primary[position] == stream.m_Hashes[position]});
        }
    }
}

void CClassifier::classify(uint32_t row, std::span<const uint32_t> primary,
                           std::span<const uint32_t> secondary, bool exactEqual) {
    const CFunctionMatch& match = *m_Rows[row];
    CFunctionChange& change = m_Changes[row];
    m_Done[row] = true;
    if (!sameStructure(*match.getPrimary(), *match.getSecondary())) {
        change.m_Class = EChangeClass::Structure;
        change.m_ChangedInstructions = countChanges(diffSequences(primary, secondary));
        return;
    }
    uint32_t differing = 0;
    for (std::size_t i = 0; i < primary.size(); ++i) {
        differing += primary[i] != secondary[i] ? 1 : 0;
    }
    change.m_ChangedInstructions = differing;
    change.m_Class = differing > 0 ? EChangeClass::Operands
                     : exactEqual  ? EChangeClass::Identical
                                   : EChangeClass::Moved;
}

std::string CClassifier::readSide(bool primary, const std::string& path) {
    const std::vector<std::pair<uint64_t, uint32_t>> wanted = wantedOf(primary);
    std::vector<uint64_t> addresses;
    addresses.reserve(wanted.size());
    for (const auto& [address, row] : wanted) {
        addresses.push_back(address);
    }
    addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
    if (path.empty()) {
        return "no input file named";
    }
    try {
        readInstructionTexts(path, addresses, [&](const CFunctionTexts& texts) {
            auto found = std::lower_bound(wanted.begin(), wanted.end(),
                                          std::make_pair(texts.m_EntryPoint, uint32_t{0}));
            for (; found != wanted.end() && found->first == texts.m_EntryPoint; ++found) {
                if (primary) {
                    keepPrimary(found->second, texts);
                } else {
                    classifySecondary(found->second, texts);
                }
            }
        });
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& error) {
        return error.what();
    }
    return std::string();
}

std::vector<CFunctionChange> CClassifier::finish(CChangeClasses::CDataPartners& primaryBest,
                                                 CChangeClasses::CDataPartners& secondaryBest) {
    for (uint32_t row = 0; row < m_Rows.size(); ++row) {
        if (!m_Done[row]) {
            const CFunctionMatch& match = *m_Rows[row];
            const std::vector<uint32_t> primary = primeStream(*match.getPrimary());
            const std::vector<uint32_t> secondary = primeStream(*match.getSecondary());
            classify(row, primary, secondary,
                     match.getPrimaryAddress() == match.getSecondaryAddress());
        }
    }
    // Data that moves moves for every function that refers to it: a
    // reference whose addresses are not each other's most frequent partner
    // throughout the diff points elsewhere.
    std::vector<std::pair<uint64_t, uint64_t>> forward;
    std::vector<std::pair<uint64_t, uint64_t>> backward;
    forward.reserve(m_DataPairs.size());
    backward.reserve(m_DataPairs.size());
    for (const CDataPair& pair : m_DataPairs) {
        forward.emplace_back(pair.m_Primary, pair.m_Secondary);
        backward.emplace_back(pair.m_Secondary, pair.m_Primary);
    }
    primaryBest = favourites(std::move(forward));
    secondaryBest = favourites(std::move(backward));
    for (const CDataPair& pair : m_DataPairs) {
        const bool corresponds = primaryBest.at(pair.m_Primary) == pair.m_Secondary &&
                                 secondaryBest.at(pair.m_Secondary) == pair.m_Primary;
        if (!corresponds && pair.m_KeysEqual) {
            CFunctionChange& change = m_Changes[pair.m_Row];
            ++change.m_ChangedInstructions;
            change.m_Class = EChangeClass::Operands;
        }
    }
    return std::move(m_Changes);
}

} // namespace

const char* changeClassName(EChangeClass change) {
    switch (change) {
    case EChangeClass::Identical:
        return "identical";
    case EChangeClass::Moved:
        return "moved";
    case EChangeClass::Operands:
        return "operands";
    case EChangeClass::Structure:
        return "structure";
    }
    return "structure";
}

std::string CChangeSummary::line() const {
    const uint32_t structure = count(EChangeClass::Structure);
    const uint32_t operands = count(EChangeClass::Operands);
    return std::to_string(structure + operands) + " functions changed (" +
           std::to_string(structure) + " structure, " + std::to_string(operands) +
           " operands only), " + std::to_string(m_Added) + " added, " + std::to_string(m_Removed) +
           " removed, " +
           std::to_string(count(EChangeClass::Identical) + count(EChangeClass::Moved)) +
           " identical or moved";
}

CChangeClasses::CChangeClasses(const CCallGraph& primaryCallGraph,
                               const CCallGraph& secondaryCallGraph,
                               const CFlowGraphs& primaryFlowGraphs,
                               const CFlowGraphs& secondaryFlowGraphs,
                               const CFunctionMatches& matches, const std::string& primaryPath,
                               const std::string& secondaryPath) {
    {
        CClassifier classifier(primaryCallGraph, secondaryCallGraph, matches);
        const std::string problems[2] = {classifier.readSide(true, primaryPath),
                                         classifier.readSide(false, secondaryPath)};
        for (const std::string& problem : problems) {
            if (!problem.empty()) {
                m_Problem += (m_Problem.empty() ? "" : "; ") + problem;
            }
        }
        m_Changes = classifier.finish(m_PrimaryData, m_SecondaryData);
    }
    for (const CFunctionChange& change : m_Changes) {
        ++m_Summary.m_Counts[static_cast<int>(change.m_Class)];
    }
    for (const CFlowGraph* function : unmatchedFunctions(primaryFlowGraphs, matches, true)) {
        m_Summary.m_Removed += function->isLibrary() ? 0 : 1;
    }
    for (const CFlowGraph* function : unmatchedFunctions(secondaryFlowGraphs, matches, false)) {
        m_Summary.m_Added += function->isLibrary() ? 0 : 1;
    }
}

bool CChangeClasses::dataCorresponds(uint64_t primary, uint64_t secondary) const {
    const auto forward = m_PrimaryData.find(primary);
    const auto backward = m_SecondaryData.find(secondary);
    return (forward == m_PrimaryData.end() || forward->second == secondary) &&
           (backward == m_SecondaryData.end() || backward->second == primary);
}

const CChangeClasses& CChangeSource::get(const CFinishedDiff& diff) {
    const std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Error) {
        std::rethrow_exception(m_Error);
    }
    if (!m_Classes) {
        try {
            m_Classes.emplace(diff.m_Primary.m_CallGraph, diff.m_Secondary.m_CallGraph,
                              diff.m_Primary.m_FlowGraphs, diff.m_Secondary.m_FlowGraphs,
                              diff.m_Matches, m_PrimaryPath, m_SecondaryPath);
        } catch (...) {
            m_Error = std::current_exception();
            throw;
        }
    }
    return *m_Classes;
}
