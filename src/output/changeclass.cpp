// Change classes of matched functions; see changeclass.h.
#include "changeclass.h"

#include "diffview.h"
#include "flowgraph.h"
#include "parallel.h"
#include "sequencediff.h"

#include <algorithm>
#include <map>
#include <span>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <tuple>

namespace {

// Past this many differences between two streams of other structure, the
// changed instructions are counted as the larger of the two differing
// middles (after their common start and end): the count of a function
// rewritten at large is approximate, the cost bounded.
constexpr uint32_t MOST_COUNTED_DIFFERENCES = 200;

// Blocks (in address order), their instruction counts and mnemonics, and the
// edges between block positions agree.
bool sameStructure(const CFlowGraph& primary, const CFlowGraph& secondary) {
    // Comparing the counts first is cheap and also a precondition of the loop below, which uses
    // one block index on both graphs.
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
            // Only mnemonics are compared. Two functions that differ in nothing but operands pass
            // as equal here, and `compare` tells them apart later.
            if (left[i].getPrime() != right[i].getPrime()) {
                return false;
            }
        }
    }
    // The edges are sorted because the graphs may list them in different orders: (0,2),(0,1) and
    // (0,1),(0,2) must count as equal. Duplicates are kept, so parallel edges have to occur
    // equally often on both sides.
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

// Mnemonic primes as the stream of a function without texts.
std::vector<uint32_t> primeStream(const CFlowGraph& function) {
    std::vector<uint32_t> stream;
    stream.reserve(function.getInstructions().size());
    for (const CInstruction& instruction : function.getInstructions()) {
        stream.push_back(instruction.getPrime());
    }
    return stream;
}

// References at the same position of two functions of equal structure whose
// plain keys agree there: settled once both files are read.
struct CReferencePair {
    // The two addresses are the targets referred to, not the functions that refer. `m_Row` and
    // `m_Position` name the instruction to mark should the targets turn out not to correspond, and
    // `m_Function` selects the rule that decides this.
    uint64_t m_Primary = 0;
    uint64_t m_Secondary = 0;
    uint32_t m_Row = 0;
    uint32_t m_Position = 0;
    bool m_Function = false;
};

// For each address of one side, the address of the other side it is paired
// with most often (the smaller on a tie).
std::map<uint64_t, uint64_t> favourites(std::vector<std::pair<uint64_t, uint64_t>> pairs) {
    // Sorting puts the pairs of one address together and, among them, equal partners side by side,
    // so that each run can be counted in one pass. From (10,50), (10,60), (10,60) the partner of
    // 10 is 60, with two votes against one.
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
            // The strict comparison keeps the first run on a tie, and that is the smaller partner
            // because of the sort: (10,50), (10,60) gives 50. With the count starting at 0, the
            // first run is always taken, so every address in the input gets an entry.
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

} // namespace

// Works in two stages around the reading of the texts. The constructor settles the matches of
// other structure from the model alone, which determines what `functionsToRead` asks for; `finish`
// then classifies the rest on the texts. `finish` moves the members out into the results, so it is
// the last call and can be made only once. The flow graphs, matches and texts are referred to, not
// copied, and must outlive the classifier.
class CChangeClasses::CClassifier {
public:
    // Compares the structures of the matches on up to `threads` threads.
    CClassifier(const CFlowGraphs& primaryFlowGraphs, const CFlowGraphs& secondaryFlowGraphs,
                const CFunctionMatches& matches, unsigned threads)
        : m_FlowGraphs{&primaryFlowGraphs, &secondaryFlowGraphs} {
        // Both maps lead to the primary entry address, which serves as the common name of a match.
        // A match of 0x1000 with 0x2000 gives 0x1000 -> 0x1000 on the primary side and 0x2000 ->
        // 0x1000 on the secondary, so two functions belong together when their lookups give the
        // same value.
        for (const CFunctionMatch& match : matches) {
            m_Rows.push_back(&match);
            m_Partner[0].emplace_back(match.getPrimaryAddress(), match.getPrimaryAddress());
            m_Partner[1].emplace_back(match.getSecondaryAddress(), match.getPrimaryAddress());
        }
        for (CAddressMap& partner : m_Partner) {
            std::sort(partner.begin(), partner.end());
        }
        m_Changes.resize(m_Rows.size());
        // A match of other structure is classified here, from the model:
        // its changes are counted on the mnemonics.
        m_SameStructure.resize(m_Rows.size(), 0);
        // Each call writes only the elements of its own row, and both vectors have their full size
        // beforehand, so the threads need no lock.
        runInParallel(m_Rows.size(), threads, [&](unsigned, std::size_t row) {
            const CFlowGraph& primary = *m_Rows[row]->getPrimary();
            const CFlowGraph& secondary = *m_Rows[row]->getSecondary();
            m_SameStructure[row] = sameStructure(primary, secondary) ? 1 : 0;
            if (m_SameStructure[row] == 0) {
                m_Changes[row] = {
                    EChangeClass::Structure,
                    countChanges(diffSequences(primeStream(primary), primeStream(secondary),
                                               MOST_COUNTED_DIFFERENCES))};
            }
        });
        // The functions of matches of other structure, whose texts are not
        // compared.
        for (uint32_t row = 0; row < m_Rows.size(); ++row) {
            // Collected after the parallel part, since appending to shared vectors from several
            // threads would be a race. The lists are then sorted for the binary search in
            // `ofOtherStructure`.
            if (!m_SameStructure[row]) {
                m_OtherStructure[0].push_back(m_Rows[row]->getPrimaryAddress());
                m_OtherStructure[1].push_back(m_Rows[row]->getSecondaryAddress());
            }
        }
        for (std::vector<uint64_t>& addresses : m_OtherStructure) {
            std::sort(addresses.begin(), addresses.end());
        }
    }

    // What a side's file is read for: every function with code but those of
    // matches of other structure (the matched ones are compared, all give
    // their content for the references to them), keeping the streams of
    // the matched ones.
    std::vector<const CFlowGraph*> functionsToRead(int side) const;
    std::vector<uint64_t> streamsToKeep(int side) const;
    // Compares the rows on the streams of both sides (read for this
    // classifier or ahead), settles the references and hands over the
    // results.
    void finish(CSideTexts* texts, CChangeClasses::CResults& results);

private:
    // Goes by function, not by row. Where a function takes part in several matches, one match of
    // other structure is enough to set its texts aside for all of them.
    bool ofOtherStructure(int side, uint64_t address) const {
        return std::binary_search(m_OtherStructure[side].begin(), m_OtherStructure[side].end(),
                                  address);
    }
    void compare(uint32_t row);
    // A match of equal structure: identical, moved or, where streams
    // differ, operands.
    void classify(uint32_t row, std::span<const uint32_t> primary,
                  std::span<const uint32_t> secondary, bool exactEqual);
    void markDiffering(uint32_t row, uint32_t position);
    bool functionsAgree(uint64_t primary, uint64_t secondary) const;

    const CFlowGraphs* m_FlowGraphs[2];
    // Null until `finish` sets it; `compare` relies on it. Points to an array of two, the primary
    // first.
    const CSideTexts* m_Texts = nullptr; // both sides
    std::vector<const CFunctionMatch*> m_Rows;
    // Entry address on a side -> primary entry address of its match.
    CAddressMap m_Partner[2];
    std::vector<uint64_t> m_OtherStructure[2];
    // Entry address -> content hash, of every function read but those of
    // matches of other structure.
    CAddressMap m_Content[2];
    std::vector<CFunctionChange> m_Changes;
    // Bytes rather than `std::vector<bool>`, whose neighbouring elements share storage and could
    // not be written from several threads at once.
    std::vector<uint8_t> m_SameStructure;
    std::vector<CReferencePair> m_Pairs;
    // Row -> positions of the differing instructions. A row without any has no entry. Matches of
    // other structure never get one, only their count in `m_Changes`.
    std::map<uint32_t, std::vector<uint32_t>> m_Differing;
};

std::vector<const CFlowGraph*> CChangeClasses::CClassifier::functionsToRead(int side) const {
    std::vector<const CFlowGraph*> functions;
    for (const CFlowGraph* function : *m_FlowGraphs[side]) {
        if (function->getBasicBlockCount() > 0 &&
            !ofOtherStructure(side, function->getEntryPointAddress())) {
            functions.push_back(function);
        }
    }
    return functions;
}

// `std::unique` drops only neighbouring duplicates, so the sort has to come first. A function that
// occurs in several matches is thus asked for once.
std::vector<uint64_t> CChangeClasses::CClassifier::streamsToKeep(int side) const {
    std::vector<uint64_t> addresses;
    for (const CFunctionMatch* match : m_Rows) {
        addresses.push_back(side == 0 ? match->getPrimaryAddress() : match->getSecondaryAddress());
    }
    std::sort(addresses.begin(), addresses.end());
    addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
    return addresses;
}

// Needs the streams in `m_Texts` and, through `classify`, writes the row's class. Its references
// are only collected here: whether they agree depends on the whole diff and is settled in
// `finish`.
void CChangeClasses::CClassifier::compare(uint32_t row) {
    if (m_SameStructure[row] == 0) {
        return; // classified already
    }
    const CFunctionMatch& match = *m_Rows[row];
    const uint64_t addresses[2] = {match.getPrimaryAddress(), match.getSecondaryAddress()};
    const CSideTexts::CKept* kept[2] = {nullptr, nullptr};
    for (int side = 0; side < 2; ++side) {
        // The check matters for texts read ahead, which may hold such a function after all.
        // Ignoring it there gives the same result as not having read it.
        if (!ofOtherStructure(side, addresses[side])) {
            kept[side] = m_Texts[side].kept(addresses[side]);
        }
    }
    // `sameStructure` has already found the mnemonics equal block by block, so what remains is the
    // choice between identical and moved. Equal entry addresses stand in for the exact comparison
    // that the texts would allow.
    if (kept[0] == nullptr || kept[1] == nullptr) {
        // Without texts: by the mnemonics alone.
        const std::vector<uint32_t> primary = primeStream(*match.getPrimary());
        const std::vector<uint32_t> secondary = primeStream(*match.getSecondary());
        classify(row, primary, secondary, match.getPrimaryAddress() == match.getSecondaryAddress());
        return;
    }
    const std::span<const uint32_t> primary = m_Texts[0].hashes(*kept[0]);
    const std::span<const uint32_t> secondary = m_Texts[1].hashes(*kept[1]);
    classify(row, primary, secondary, kept[0]->m_Exact == kept[1]->m_Exact);
    // References at the same positions, where the plain keys agree.
    const std::span<const CReference> references = m_Texts[0].references(*kept[0]);
    // Walks both reference lists in step, which requires each to be ordered by position and,
    // within a position, with functions before data (false sorts before true). With primary
    // references at 3 and 7 and a secondary one at 7, the one at 3 is skipped and the two at 7 are
    // paired if they are of the same kind. Where the instruction hashes differ no pair is made:
    // `classify` has marked that position already, and its targets would only distort the votes in
    // `favourites`.
    auto other = references.begin();
    for (const CReference& reference : m_Texts[1].references(*kept[1])) {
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

// May be called repeatedly for one position, from `classify` and again for each disagreeing
// reference of the instruction. The search keeps it from being counted twice, so the change count
// stays equal to the number of positions. Any mark turns the row into Operands, even if it was
// Identical before.
void CChangeClasses::CClassifier::markDiffering(uint32_t row, uint32_t position) {
    std::vector<uint32_t>& positions = m_Differing[row];
    if (std::find(positions.begin(), positions.end(), position) == positions.end()) {
        positions.push_back(position);
        CFunctionChange& change = m_Changes[row];
        ++change.m_ChangedInstructions;
        change.m_Class = EChangeClass::Operands;
    }
}

// The class is set before the loop because `markDiffering` overrides it; the other way round the
// result Operands would be lost. Streams 5,9,4 and 5,8,4 mark position 1 and end as Operands with
// one changed instruction. The loop runs over the primary's length, so the secondary stream must
// be at least as long.
void CChangeClasses::CClassifier::classify(uint32_t row, std::span<const uint32_t> primary,
                                           std::span<const uint32_t> secondary, bool exactEqual) {
    CFunctionChange& change = m_Changes[row];
    change.m_Class = exactEqual ? EChangeClass::Identical : EChangeClass::Moved;
    for (std::size_t i = 0; i < primary.size(); ++i) {
        if (primary[i] != secondary[i]) {
            markDiffering(row, static_cast<uint32_t>(i));
        }
    }
}

// When both functions are matched, only the matches count: they agree if they belong to the same
// one, whatever their content. If at least one is unmatched, the content hashes decide, and a
// function without a hash agrees with nothing.
bool CChangeClasses::CClassifier::functionsAgree(uint64_t primary, uint64_t secondary) const {
    const uint64_t* left = findAddress(m_Partner[0], primary);
    const uint64_t* right = findAddress(m_Partner[1], secondary);
    if (left != nullptr && right != nullptr) {
        return *left == *right;
    }
    // An unmatched function: the same code stands for the same function.
    const uint64_t* leftContent = findAddress(m_Content[0], primary);
    const uint64_t* rightContent = findAddress(m_Content[1], secondary);
    return leftContent != nullptr && rightContent != nullptr && *leftContent == *rightContent;
}

// The order is fixed. The contents have to be in place for `functionsAgree`, and every row must be
// compared before the votes are counted, since `favourites` needs the data references of the whole
// diff.
void CChangeClasses::CClassifier::finish(CSideTexts* texts, CChangeClasses::CResults& results) {
    m_Texts = texts;
    for (int side = 0; side < 2; ++side) {
        CAddressMap& content = texts[side].content();
        // Texts read ahead were requested without knowledge of the matches, so they can include
        // functions of other structure. Removing these here makes the result the same whichever
        // way the texts were read.
        content.erase(std::remove_if(content.begin(), content.end(),
                                     [&](const std::pair<uint64_t, uint64_t>& entry) {
                                         return ofOtherStructure(side, entry.first);
                                     }),
                      content.end());
        m_Content[side] = std::move(content);
    }
    for (uint32_t row = 0; row < m_Rows.size(); ++row) {
        compare(row);
    }
    // Data that moves moves for every function that refers to it: a
    // reference whose addresses are not each other's most frequent partner
    // throughout the diff points elsewhere.
    std::vector<std::pair<uint64_t, uint64_t>> forward;
    std::vector<std::pair<uint64_t, uint64_t>> backward;
    for (const CReferencePair& pair : m_Pairs) {
        // Only data votes. Function targets have matches or content to go by, see
        // `functionsAgree`.
        if (!pair.m_Function) {
            forward.emplace_back(pair.m_Primary, pair.m_Secondary);
            backward.emplace_back(pair.m_Secondary, pair.m_Primary);
        }
    }
    results.m_PrimaryData = favourites(std::move(forward));
    results.m_SecondaryData = favourites(std::move(backward));
    // A data pair must be the favourite in both directions. If 0x500 goes with 0x600 twice and
    // with 0x700 once, the reference to 0x700 disagrees and its instruction is marked. Likewise,
    // when two primary addresses go with one secondary address, only one of them can be its
    // favourite. The lookups with `at` cannot fail, as every data pair was entered in both
    // directions.
    for (const CReferencePair& pair : m_Pairs) {
        const bool agree = pair.m_Function
                               ? functionsAgree(pair.m_Primary, pair.m_Secondary)
                               : results.m_PrimaryData.at(pair.m_Primary) == pair.m_Secondary &&
                                     results.m_SecondaryData.at(pair.m_Secondary) == pair.m_Primary;
        if (!agree) {
            markDiffering(pair.m_Row, pair.m_Position);
        }
    }
    // References are settled after the plain comparison, so their positions were appended out of
    // order: 4, 9 and then 6 becomes 4, 6, 9.
    for (auto& [row, positions] : m_Differing) {
        std::sort(positions.begin(), positions.end());
    }
    results.m_Changes = std::move(m_Changes);
    results.m_Differing = std::move(m_Differing);
    results.m_Partner[0] = std::move(m_Partner[0]);
    results.m_Partner[1] = std::move(m_Partner[1]);
    results.m_Content[0] = std::move(m_Content[0]);
    results.m_Content[1] = std::move(m_Content[1]);
}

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
    // Reached only by a value outside the enumerators, which the language permits for an enum.
    return "structure";
}

// With 3 structure, 5 operands, 2 added, 1 removed, 80 identical and 10 moved the line reads "8
// functions changed (3 structure, 5 operands only), 2 added, 1 removed, 90 identical or moved".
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
    // Built before anything is read, because the reading asks it which functions and streams are
    // needed.
    CClassifier classifier(primaryFlowGraphs, secondaryFlowGraphs, matches, threads);
    CSideTexts texts[2];
    const auto read = [&](int side, bool decodeAhead) {
        texts[side].read(side == 0 ? primaryPath : secondaryPath,
                         side == 0 ? primaryCallGraph : secondaryCallGraph,
                         classifier.functionsToRead(side), classifier.streamsToKeep(side),
                         decodeAhead);
    };
    if (threads > 1) {
        // The secondary on a thread of its own; each side writes only its
        // own streams.
        std::exception_ptr error;
        // An exception that left the thread's function would end the program, so it is carried
        // over in `error` and thrown again after the join.
        std::thread secondary([&] {
            try {
                read(1, threads > 2);
            } catch (...) {
                error = std::current_exception();
            }
        });
        try {
            read(0, threads > 2);
        } catch (...) {
            // The thread must be joined before the stack unwinds: it uses local variables of this
            // constructor, and destroying a joinable `std::thread` terminates the program. If both
            // sides fail, the primary's exception is the one reported.
            secondary.join();
            throw;
        }
        secondary.join();
        if (error) {
            std::rethrow_exception(error);
        }
    } else {
        read(0, false);
        read(1, false);
    }
    settle(classifier, texts, primaryFlowGraphs, secondaryFlowGraphs, matches);
}

// For texts that are read already. `texts` points to two elements, the primary first, and their
// content maps are moved out in the process.
CChangeClasses::CChangeClasses(const CFlowGraphs& primaryFlowGraphs,
                               const CFlowGraphs& secondaryFlowGraphs,
                               const CFunctionMatches& matches, CSideTexts* texts,
                               unsigned threads) {
    CClassifier classifier(primaryFlowGraphs, secondaryFlowGraphs, matches, threads);
    settle(classifier, texts, primaryFlowGraphs, secondaryFlowGraphs, matches);
}

void CChangeClasses::settle(CClassifier& classifier, CSideTexts* texts,
                            const CFlowGraphs& primaryFlowGraphs,
                            const CFlowGraphs& secondaryFlowGraphs,
                            const CFunctionMatches& matches) {
    // A problem with the texts is recorded but does not stop the classification: functions without
    // kept streams are compared by their mnemonics. If both sides have one, the messages are
    // joined as "first; second".
    for (int side = 0; side < 2; ++side) {
        if (!texts[side].problem().empty()) {
            m_Problem += (m_Problem.empty() ? "" : "; ") + texts[side].problem();
        }
    }
    classifier.finish(texts, m_Results);
    for (const CFunctionChange& change : m_Results.m_Changes) {
        // The enumerator's value is the index into the counts, so a new change class needs a slot
        // there.
        ++m_Summary.m_Counts[static_cast<int>(change.m_Class)];
    }
    // Unmatched primary functions count as removed, unmatched secondary ones as added. Library
    // functions are left out of both.
    for (const CFlowGraph* function : unmatchedFunctions(primaryFlowGraphs, matches, true)) {
        m_Summary.m_Removed += function->isLibrary() ? 0 : 1;
    }
    for (const CFlowGraph* function : unmatchedFunctions(secondaryFlowGraphs, matches, false)) {
        m_Summary.m_Added += function->isLibrary() ? 0 : 1;
    }
}

// More lenient than the check in `finish`: an address that took no part in the votes raises no
// objection, so two unknown addresses correspond. An address with a favourite corresponds to that
// one only.
bool CChangeClasses::dataCorresponds(uint64_t primary, uint64_t secondary) const {
    const auto forward = m_Results.m_PrimaryData.find(primary);
    const auto backward = m_Results.m_SecondaryData.find(secondary);
    return (forward == m_Results.m_PrimaryData.end() || forward->second == secondary) &&
           (backward == m_Results.m_SecondaryData.end() || backward->second == primary);
}

// The rule of `functionsAgree`, applied to the results because the classifier's maps have been
// moved there. The two must be changed together.
bool CChangeClasses::functionsCorrespond(uint64_t primary, uint64_t secondary) const {
    const uint64_t* left = findAddress(m_Results.m_Partner[0], primary);
    const uint64_t* right = findAddress(m_Results.m_Partner[1], secondary);
    if (left != nullptr && right != nullptr) {
        return *left == *right;
    }
    const uint64_t* leftContent = findAddress(m_Results.m_Content[0], primary);
    const uint64_t* rightContent = findAddress(m_Results.m_Content[1], secondary);
    return leftContent != nullptr && rightContent != nullptr && *leftContent == *rightContent;
}

// Rows without differences have no entry in the map. The static empty vector gives them something
// to refer to that outlives the call.
const std::vector<uint32_t>& CChangeClasses::differingPositions(std::size_t row) const {
    static const std::vector<uint32_t> none;
    const auto found = m_Results.m_Differing.find(static_cast<uint32_t>(row));
    return found != m_Results.m_Differing.end() ? found->second : none;
}

CChangeSource::CChangeSource(std::string primaryPath, std::string secondaryPath, unsigned threads)
    : m_PrimaryPath(std::move(primaryPath)), m_SecondaryPath(std::move(secondaryPath)),
      m_Threads(threads) {}

CChangeSource::~CChangeSource() = default;

void CChangeSource::readAhead(const CDiffSide& primary, const CDiffSide& secondary) {
    const std::lock_guard<std::mutex> lock(m_Mutex);
    // Reading ahead needs a second thread, and is pointless once the classes exist or a read is
    // under way. Calling this again is therefore harmless.
    if (m_Threads < 2 || m_Classes || m_Ahead) {
        return;
    }
    try {
        m_Ahead = std::make_unique<CTextsAhead>(primary.m_CallGraph, secondary.m_CallGraph,
                                                primary.m_FlowGraphs, secondary.m_FlowGraphs,
                                                m_PrimaryPath, m_SecondaryPath, m_Threads > 2);
    } catch (const std::system_error&) {
        // No thread to read on: the texts are read when the classes are
        // asked for.
    }
}

// Computes the classes on the first call and returns the same object afterwards, without looking
// at `diff` again, so one source serves one diff. The lock is held throughout: a concurrent caller
// waits for the result instead of computing it a second time. A failure is kept too, and every
// later call throws it again without another attempt.
const CChangeClasses& CChangeSource::get(const CFinishedDiff& diff) {
    const std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Error) {
        std::rethrow_exception(m_Error);
    }
    if (!m_Classes) {
        try {
            // Texts read ahead from other call graphs than those of this diff are dropped, and the
            // files are read as if nothing had been prepared.
            if (m_Ahead &&
                !m_Ahead->reads(diff.m_Primary.m_CallGraph, diff.m_Secondary.m_CallGraph)) {
                m_Ahead.reset();
            }
            if (m_Ahead) {
                // `m_Ahead` may be released only after the construction, which works on the texts
                // that `wait` hands out.
                m_Classes.emplace(diff.m_Primary.m_FlowGraphs, diff.m_Secondary.m_FlowGraphs,
                                  diff.m_Matches, m_Ahead->wait(), m_Threads);
                m_Ahead.reset();
            } else {
                m_Classes.emplace(diff.m_Primary.m_CallGraph, diff.m_Secondary.m_CallGraph,
                                  diff.m_Primary.m_FlowGraphs, diff.m_Secondary.m_FlowGraphs,
                                  diff.m_Matches, m_PrimaryPath, m_SecondaryPath, m_Threads);
            }
        } catch (...) {
            m_Ahead.reset();
            m_Error = std::current_exception();
            throw;
        }
    }
    return *m_Classes;
}
