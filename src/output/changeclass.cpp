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
#include <thread>
#include <tuple>

namespace {

constexpr uint64_t NO_STREAM = std::numeric_limits<uint64_t>::max();
// Past this many differences between two streams of other structure, the
// changed instructions are counted as the larger of the two differing
// middles (after their common start and end): the count of a function
// rewritten at large is approximate, the cost bounded.
constexpr uint32_t MOST_COUNTED_DIFFERENCES = 200;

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

// Mnemonic primes as the stream of a function without texts.
std::vector<uint32_t> primeStream(const CFlowGraph& function) {
    std::vector<uint32_t> stream;
    stream.reserve(function.getInstructions().size());
    for (const CInstruction& instruction : function.getInstructions()) {
        stream.push_back(instruction.getPrime());
    }
    return stream;
}

// A reference at one position of a function that the key leaves open: 12
// bytes, as a large program holds millions of them.
struct CReference {
    uint32_t m_Position = 0;
    uint32_t m_AddressLow = 0;
    uint32_t m_AddressHigh : 31 = 0;
    uint32_t m_Function : 1 = 0; // else data

    static CReference of(uint32_t position, bool function, uint64_t address) {
        CReference reference;
        reference.m_Position = position;
        reference.m_AddressLow = static_cast<uint32_t>(address);
        reference.m_AddressHigh = static_cast<uint32_t>(address >> 32) & 0x7fffffffu;
        reference.m_Function = function ? 1 : 0;
        return reference;
    }
    uint64_t address() const { return (uint64_t{m_AddressHigh} << 32) | m_AddressLow; }
    bool isFunction() const { return m_Function != 0; }
};
static_assert(sizeof(CReference) == 12);

// One function's normalised stream: hashes of the plain keys, the references
// by position, the hash of the exact texts.
struct CStream {
    std::vector<uint32_t> m_Hashes;
    std::vector<CReference> m_References;
    uint64_t m_Exact = 0;
};

CStream streamOf(const CFunctionTexts& texts, const CFlowGraph& function,
                 const CSideSymbols& symbols) {
    CStream stream;
    const std::vector<CNormalisedInstruction> normalised =
        normaliseFunction(texts, function, symbols, false);
    stream.m_Hashes.reserve(normalised.size());
    for (std::size_t i = 0; i < normalised.size(); ++i) {
        stream.m_Hashes.push_back(keyHash(normalised[i].m_PlainKey));
        const uint32_t position = static_cast<uint32_t>(i);
        if (normalised[i].m_FunctionAddress != 0) {
            stream.m_References.push_back(
                CReference::of(position, true, normalised[i].m_FunctionAddress));
        }
        if (normalised[i].m_DataAddress != 0) {
            stream.m_References.push_back(
                CReference::of(position, false, normalised[i].m_DataAddress));
        }
    }
    stream.m_Exact = exactHash(texts);
    return stream;
}

// The hash of a function's code up to the functions it refers to.
uint64_t contentOf(const std::vector<uint32_t>& hashes) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (const uint32_t value : hashes) {
        hash = (hash ^ value) * 0x100000001b3ull;
    }
    return hash;
}

// References at the same position of two functions of equal structure whose
// plain keys agree there: settled once both files are read.
struct CReferencePair {
    uint64_t m_Primary = 0;
    uint64_t m_Secondary = 0;
    uint32_t m_Row = 0;
    uint32_t m_Position = 0;
    bool m_Function = false;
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

using CAddressMap = std::vector<std::pair<uint64_t, uint64_t>>;

const uint64_t* find(const CAddressMap& map, uint64_t address) {
    const auto found = std::lower_bound(map.begin(), map.end(), address,
                                        [](const std::pair<uint64_t, uint64_t>& entry,
                                           uint64_t value) { return entry.first < value; });
    return found != map.end() && found->first == address ? &found->second : nullptr;
}

// The streams of one side, one after another, by row.
struct CSideStreams {
    std::vector<uint32_t> m_Hashes;
    std::vector<uint64_t> m_Start; // NO_STREAM: none read
    std::vector<uint64_t> m_Exact;
    std::vector<CReference> m_References;
    std::vector<uint64_t> m_ReferenceStart;
    std::vector<uint64_t> m_ReferenceEnd;
    // Entry address -> content hash, of every function read.
    CAddressMap m_Content;

    explicit CSideStreams(std::size_t rows)
        : m_Start(rows, NO_STREAM), m_Exact(rows, 0), m_ReferenceStart(rows, 0),
          m_ReferenceEnd(rows, 0) {}

    // Keeps the stream of a row; its references only where they can
    // matter: a row of equal structure on both sides.
    void keep(uint32_t row, const CStream& stream, bool withReferences) {
        m_Start[row] = m_Hashes.size();
        m_Hashes.insert(m_Hashes.end(), stream.m_Hashes.begin(), stream.m_Hashes.end());
        m_Exact[row] = stream.m_Exact;
        m_ReferenceStart[row] = m_References.size();
        if (withReferences) {
            m_References.insert(m_References.end(), stream.m_References.begin(),
                                stream.m_References.end());
        }
        m_ReferenceEnd[row] = m_References.size();
    }
    std::span<const uint32_t> hashes(uint32_t row, std::size_t size) const {
        return {m_Hashes.data() + m_Start[row], size};
    }
    std::span<const CReference> references(uint32_t row) const {
        return {m_References.data() + m_ReferenceStart[row],
                m_References.data() + m_ReferenceEnd[row]};
    }
};

class CClassifier {
public:
    CClassifier(const CCallGraph& primaryCallGraph, const CCallGraph& secondaryCallGraph,
                const CFlowGraphs& primaryFlowGraphs, const CFlowGraphs& secondaryFlowGraphs,
                const CFunctionMatches& matches)
        : m_Symbols{CSideSymbols(primaryCallGraph, matches, true),
                    CSideSymbols(secondaryCallGraph, matches, false)},
          m_FlowGraphs{&primaryFlowGraphs, &secondaryFlowGraphs},
          m_Sides{CSideStreams(matches.size()), CSideStreams(matches.size())} {
        for (const CFunctionMatch& match : matches) {
            m_Rows.push_back(&match);
            m_Partner[0].emplace_back(match.getPrimaryAddress(), match.getPrimaryAddress());
            m_Partner[1].emplace_back(match.getSecondaryAddress(), match.getPrimaryAddress());
        }
        for (CAddressMap& partner : m_Partner) {
            std::sort(partner.begin(), partner.end());
        }
        m_Changes.resize(m_Rows.size());
        for (const CFunctionMatch* match : m_Rows) {
            m_SameStructure.push_back(sameStructure(*match->getPrimary(), *match->getSecondary()));
        }
    }

    // Reads one side's streams; returns the reason the file could not be
    // read to its end, or an empty string. The two sides may be read at
    // once on two threads.
    std::string readSide(bool primary, const std::string& path, bool decodeAhead);
    // Compares the rows, settles the references and hands over the results.
    void finish(CChangeClasses::CResults& results);

private:
    void compare(uint32_t row);
    void classify(uint32_t row, std::span<const uint32_t> primary,
                  std::span<const uint32_t> secondary, bool exactEqual);
    void markDiffering(uint32_t row, uint32_t position);
    bool functionsAgree(uint64_t primary, uint64_t secondary) const;

    CSideSymbols m_Symbols[2];
    const CFlowGraphs* m_FlowGraphs[2];
    CSideStreams m_Sides[2];
    std::vector<const CFunctionMatch*> m_Rows;
    // Entry address on a side -> primary entry address of its match.
    CAddressMap m_Partner[2];
    std::vector<CFunctionChange> m_Changes;
    std::vector<bool> m_SameStructure;
    std::vector<CReferencePair> m_Pairs;
    std::map<uint32_t, std::vector<uint32_t>> m_Differing;
};

void CClassifier::compare(uint32_t row) {
    const CFunctionMatch& match = *m_Rows[row];
    const CSideStreams& left = m_Sides[0];
    const CSideStreams& right = m_Sides[1];
    if (left.m_Start[row] == NO_STREAM || right.m_Start[row] == NO_STREAM) {
        // Without texts: by the mnemonics alone.
        const std::vector<uint32_t> primary = primeStream(*match.getPrimary());
        const std::vector<uint32_t> secondary = primeStream(*match.getSecondary());
        classify(row, primary, secondary, match.getPrimaryAddress() == match.getSecondaryAddress());
        return;
    }
    const std::span<const uint32_t> primary =
        left.hashes(row, match.getPrimary()->getInstructions().size());
    const std::span<const uint32_t> secondary =
        right.hashes(row, match.getSecondary()->getInstructions().size());
    classify(row, primary, secondary, left.m_Exact[row] == right.m_Exact[row]);
    if (m_Changes[row].m_Class == EChangeClass::Structure) {
        return;
    }
    // References at the same positions, where the plain keys agree.
    const std::span<const CReference> references = left.references(row);
    auto other = references.begin();
    for (const CReference& reference : right.references(row)) {
        while (other != references.end() &&
               std::make_pair(other->m_Position, !other->isFunction()) <
                   std::make_pair(reference.m_Position, !reference.isFunction())) {
            ++other;
        }
        if (other != references.end() && other->m_Position == reference.m_Position &&
            other->isFunction() == reference.isFunction() &&
            primary[reference.m_Position] == secondary[reference.m_Position]) {
            m_Pairs.push_back({other->address(), reference.address(), row, reference.m_Position,
                               reference.isFunction()});
        }
    }
}

void CClassifier::markDiffering(uint32_t row, uint32_t position) {
    std::vector<uint32_t>& positions = m_Differing[row];
    if (std::find(positions.begin(), positions.end(), position) == positions.end()) {
        positions.push_back(position);
        CFunctionChange& change = m_Changes[row];
        ++change.m_ChangedInstructions;
        change.m_Class = EChangeClass::Operands;
    }
}

void CClassifier::classify(uint32_t row, std::span<const uint32_t> primary,
                           std::span<const uint32_t> secondary, bool exactEqual) {
    CFunctionChange& change = m_Changes[row];
    if (!m_SameStructure[row]) {
        change.m_Class = EChangeClass::Structure;
        change.m_ChangedInstructions =
            countChanges(diffSequences(primary, secondary, MOST_COUNTED_DIFFERENCES));
        return;
    }
    change.m_Class = exactEqual ? EChangeClass::Identical : EChangeClass::Moved;
    for (std::size_t i = 0; i < primary.size(); ++i) {
        if (primary[i] != secondary[i]) {
            markDiffering(row, static_cast<uint32_t>(i));
        }
    }
}

std::string CClassifier::readSide(bool primary, const std::string& path, bool decodeAhead) {
    const int side = primary ? 0 : 1;
    CSideStreams& streams = m_Sides[side];
    std::vector<std::pair<uint64_t, uint32_t>> rowOf;
    for (uint32_t row = 0; row < m_Rows.size(); ++row) {
        rowOf.emplace_back(
            primary ? m_Rows[row]->getPrimaryAddress() : m_Rows[row]->getSecondaryAddress(), row);
    }
    std::sort(rowOf.begin(), rowOf.end());
    // Every function with code but those of matches of other structure,
    // whose class the model already tells (their changes are counted by
    // mnemonics): the matched ones are compared, all give their content for
    // the references to them.
    std::vector<uint64_t> otherStructure;
    for (uint32_t row = 0; row < m_Rows.size(); ++row) {
        if (!m_SameStructure[row]) {
            otherStructure.push_back(primary ? m_Rows[row]->getPrimaryAddress()
                                             : m_Rows[row]->getSecondaryAddress());
        }
    }
    std::sort(otherStructure.begin(), otherStructure.end());
    std::vector<uint64_t> addresses;
    std::map<uint64_t, const CFlowGraph*> functions;
    for (const CFlowGraph* function : *m_FlowGraphs[side]) {
        if (function->getBasicBlockCount() > 0 &&
            !std::binary_search(otherStructure.begin(), otherStructure.end(),
                                function->getEntryPointAddress())) {
            addresses.push_back(function->getEntryPointAddress());
            functions.emplace(function->getEntryPointAddress(), function);
        }
    }
    std::string failure = path.empty() ? "no input file named" : "";
    try {
        if (!path.empty()) {
            readInstructionTexts(
                path, addresses,
                [&](const CFunctionTexts& texts) {
                    const CFlowGraph& function = *functions.at(texts.m_EntryPoint);
                    if (!textsAgree(function, texts)) {
                        return;
                    }
                    const CStream stream = streamOf(texts, function, m_Symbols[side]);
                    streams.m_Content.emplace_back(texts.m_EntryPoint, contentOf(stream.m_Hashes));
                    auto found = std::lower_bound(rowOf.begin(), rowOf.end(),
                                                  std::make_pair(texts.m_EntryPoint, uint32_t{0}));
                    for (; found != rowOf.end() && found->first == texts.m_EntryPoint; ++found) {
                        streams.keep(found->second, stream, m_SameStructure[found->second]);
                    }
                },
                false, decodeAhead);
        }
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& error) {
        failure = error.what();
    }
    std::sort(streams.m_Content.begin(), streams.m_Content.end());
    return failure;
}

bool CClassifier::functionsAgree(uint64_t primary, uint64_t secondary) const {
    const uint64_t* left = find(m_Partner[0], primary);
    const uint64_t* right = find(m_Partner[1], secondary);
    if (left != nullptr && right != nullptr) {
        return *left == *right;
    }
    // An unmatched function: the same code stands for the same function.
    const uint64_t* leftContent = find(m_Sides[0].m_Content, primary);
    const uint64_t* rightContent = find(m_Sides[1].m_Content, secondary);
    return leftContent != nullptr && rightContent != nullptr && *leftContent == *rightContent;
}

void CClassifier::finish(CChangeClasses::CResults& results) {
    for (uint32_t row = 0; row < m_Rows.size(); ++row) {
        compare(row);
    }
    // Data that moves moves for every function that refers to it: a
    // reference whose addresses are not each other's most frequent partner
    // throughout the diff points elsewhere.
    std::vector<std::pair<uint64_t, uint64_t>> forward;
    std::vector<std::pair<uint64_t, uint64_t>> backward;
    for (const CReferencePair& pair : m_Pairs) {
        if (!pair.m_Function) {
            forward.emplace_back(pair.m_Primary, pair.m_Secondary);
            backward.emplace_back(pair.m_Secondary, pair.m_Primary);
        }
    }
    results.m_PrimaryData = favourites(std::move(forward));
    results.m_SecondaryData = favourites(std::move(backward));
    for (const CReferencePair& pair : m_Pairs) {
        const bool agree = pair.m_Function
                               ? functionsAgree(pair.m_Primary, pair.m_Secondary)
                               : results.m_PrimaryData.at(pair.m_Primary) == pair.m_Secondary &&
                                     results.m_SecondaryData.at(pair.m_Secondary) == pair.m_Primary;
        if (!agree) {
            markDiffering(pair.m_Row, pair.m_Position);
        }
    }
    for (auto& [row, positions] : m_Differing) {
        std::sort(positions.begin(), positions.end());
    }
    results.m_Changes = std::move(m_Changes);
    results.m_Differing = std::move(m_Differing);
    results.m_Partner[0] = std::move(m_Partner[0]);
    results.m_Partner[1] = std::move(m_Partner[1]);
    results.m_Content[0] = std::move(m_Sides[0].m_Content);
    results.m_Content[1] = std::move(m_Sides[1].m_Content);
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
                               const std::string& secondaryPath, unsigned threads) {
    {
        CClassifier classifier(primaryCallGraph, secondaryCallGraph, primaryFlowGraphs,
                               secondaryFlowGraphs, matches);
        std::string problems[2];
        if (threads > 1) {
            // The secondary on a thread of its own; each side writes only
            // its own streams.
            std::exception_ptr error;
            std::thread secondary([&] {
                try {
                    problems[1] = classifier.readSide(false, secondaryPath, threads > 2);
                } catch (...) {
                    error = std::current_exception();
                }
            });
            try {
                problems[0] = classifier.readSide(true, primaryPath, threads > 2);
            } catch (...) {
                secondary.join();
                throw;
            }
            secondary.join();
            if (error) {
                std::rethrow_exception(error);
            }
        } else {
            problems[0] = classifier.readSide(true, primaryPath, false);
            problems[1] = classifier.readSide(false, secondaryPath, false);
        }
        for (const std::string& problem : problems) {
            if (!problem.empty()) {
                m_Problem += (m_Problem.empty() ? "" : "; ") + problem;
            }
        }
        classifier.finish(m_Results);
    }
    for (const CFunctionChange& change : m_Results.m_Changes) {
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
    const auto forward = m_Results.m_PrimaryData.find(primary);
    const auto backward = m_Results.m_SecondaryData.find(secondary);
    return (forward == m_Results.m_PrimaryData.end() || forward->second == secondary) &&
           (backward == m_Results.m_SecondaryData.end() || backward->second == primary);
}

bool CChangeClasses::functionsCorrespond(uint64_t primary, uint64_t secondary) const {
    const uint64_t* left = find(m_Results.m_Partner[0], primary);
    const uint64_t* right = find(m_Results.m_Partner[1], secondary);
    if (left != nullptr && right != nullptr) {
        return *left == *right;
    }
    const uint64_t* leftContent = find(m_Results.m_Content[0], primary);
    const uint64_t* rightContent = find(m_Results.m_Content[1], secondary);
    return leftContent != nullptr && rightContent != nullptr && *leftContent == *rightContent;
}

const std::vector<uint32_t>& CChangeClasses::differingPositions(std::size_t row) const {
    static const std::vector<uint32_t> none;
    const auto found = m_Results.m_Differing.find(static_cast<uint32_t>(row));
    return found != m_Results.m_Differing.end() ? found->second : none;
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
                              diff.m_Matches, m_PrimaryPath, m_SecondaryPath, m_Threads);
        } catch (...) {
            m_Error = std::current_exception();
            throw;
        }
    }
    return *m_Classes;
}
