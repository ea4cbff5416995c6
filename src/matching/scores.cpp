// Counts, similarity and confidence.
#include "scores.h"

#include "matchingconfiguration.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

namespace {

// Counts the functions, blocks, instructions and edges of a diff or of one match, and turns the
// counts into confidence and similarity. countFunctionsOf and countMatch fill maps keyed by
// captions, computeCountsOf merges them into the counts of the diff, and computeSimilarity and
// computePairSimilarity read them back through valueOf. A histogram of step names goes along, from
// which computeConfidence takes a weighted mean. scoreMatch takes a shorter way for one match: it
// counts into CPairCounts without maps and ends in the same pairSimilarityOf.
const char* const g_SideCaptions[2][4] = {
    {"functions (library)", "basicBlocks (library)", "instructions (library)", "edges (library)"},
    {"functions (non-library)", "basicBlocks (non-library)", "instructions (non-library)",
     "edges (non-library)"}};

// Per-side caption → diff caption, for the primary and the secondary side.
const char* const g_DiffCaptions[2][2][4] = {
    {{"functions primary (library)", "basicBlocks primary (library)",
      "instructions primary (library)", "flowGraph edges primary (library)"},
     {"functions primary (non-library)", "basicBlocks primary (non-library)",
      "instructions primary (non-library)", "flowGraph edges primary (non-library)"}},
    {{"functions secondary (library)", "basicBlocks secondary (library)",
      "instructions secondary (library)", "flowGraph edges secondary (library)"},
     {"functions secondary (non-library)", "basicBlocks secondary (non-library)",
      "instructions secondary (non-library)", "flowGraph edges secondary (non-library)"}}};

// computeSimilarity spells its captions out instead of using the tables. A text changed here has
// to change there too, or valueOf finds nothing and silently reads 0.
const char* const g_MatchCaptions[2][4] = {
    {"function matches (library)", "basicBlock matches (library)", "instruction matches (library)",
     "flowGraph edge matches (library)"},
    {"function matches (non-library)", "basicBlock matches (non-library)",
     "instruction matches (non-library)", "flowGraph edge matches (non-library)"}};

// The order is that of the columns in the three caption tables, and the loops from FUNCTIONS to
// EDGES rely on the values being consecutive.
enum { FUNCTIONS, BLOCKS, INSTRUCTIONS, EDGES };

// Index of the library (0) or non-library (1) captions.
int classOf(bool library) {
    return library ? 0 : 1;
}

// A new caption starts at 0, so callers can add to it at once. Histograms go through here too,
// with step names as the keys.
uint32_t& at(CCounts& counts, const char* caption) {
    return counts.try_emplace(caption, 0).first->second;
}

// Reads without inserting, so asking for an absent caption leaves the map as it was.
uint32_t valueOf(const CCounts& counts, const char* caption) {
    const auto found = counts.find(caption);
    return found != counts.end() ? found->second : 0;
}

// Library plus non-library value of one match caption kind.
uint32_t bothClasses(const CCounts& counts, const char* const captions[2][4], int kind) {
    return valueOf(counts, captions[0][kind]) + valueOf(counts, captions[1][kind]);
}

// Half the sum of two counts (summed in 32 bits), at least 1.
double halfSum(uint32_t a, uint32_t b) {
    // The floor keeps the divisions by this value defined: counts 4 and 6 give 5, while 0 and 0,
    // or 1 and 0, give 1.
    const double half = static_cast<double>(static_cast<uint32_t>(a + b)) * 0.5;
    return half > 1.0 ? half : 1.0;
}

// 1 − |a − b| / (b + (a + 1)): how close two MD indices are.
double mdIndexCloseness(double a, double b) {
    // Equal indices give 1; 1 and 3 give 1 - 2 / 5 = 0.6. The brackets fix the order of the
    // additions, which can decide the last bits of the result.
    return 1.0 - std::fabs(a - b) / (b + (a + 1.0));
}

template <typename Functions>
void countFunctionsOf(const Functions& functions, CCounts& counts) {
    // Both classes are set to 0 first, so a class without functions still has its captions and
    // values from an earlier count do not remain.
    for (int kind = FUNCTIONS; kind <= EDGES; ++kind) {
        at(counts, g_SideCaptions[0][kind]) = 0;
        at(counts, g_SideCaptions[1][kind]) = 0;
    }
    for (const CFlowGraph* function : functions) {
        const auto& captions = g_SideCaptions[classOf(function->isLibrary())];
        at(counts, captions[FUNCTIONS]) += 1;
        const uint32_t blocks = function->getBasicBlockCount();
        if (blocks > 0) {
            at(counts, captions[BLOCKS]) += blocks;
            // Summed per function before it goes into the map, which spares a caption lookup for
            // each block.
            uint32_t instructions = 0;
            for (CFlowGraph::Vertex vertex = 0; vertex < blocks; ++vertex) {
                instructions += function->getInstructionCount(vertex);
            }
            at(counts, captions[INSTRUCTIONS]) += instructions;
        }
        at(counts, captions[EDGES]) += function->getEdgeCount();
    }
}

template <typename Functions, typename Matches>
void computeCountsOf(const Functions& primary, const Functions& secondary, const Matches& matches,
                     CHistogram& histogram, CCounts& counts) {
    const Functions* sides[2] = {&primary, &secondary};
    for (int side = 0; side < 2; ++side) {
        // The per-side captions do not name the side, so each side needs a map of its own before
        // its values move to the diff captions.
        CCounts perSide;
        countFunctionsOf(*sides[side], perSide);
        for (int library = 0; library < 2; ++library) {
            for (int kind = FUNCTIONS; kind <= EDGES; ++kind) {
                at(counts, g_DiffCaptions[side][library][kind]) =
                    valueOf(perSide, g_SideCaptions[library][kind]);
            }
        }
    }
    for (int library = 0; library < 2; ++library) {
        for (int kind = FUNCTIONS; kind <= EDGES; ++kind) {
            at(counts, g_MatchCaptions[library][kind]) = 0;
        }
    }
    for (const CFunctionMatch* match : matches) {
        // countMatch sets the match captions to 0 before it counts. Given the diff's counts
        // directly, it would wipe the sums of the earlier matches. The histogram is only added to,
        // so it can be passed straight through.
        CCounts perMatch;
        countMatch(*match, perMatch, histogram);
        for (int library = 0; library < 2; ++library) {
            for (int kind = FUNCTIONS; kind <= EDGES; ++kind) {
                at(counts, g_MatchCaptions[library][kind]) +=
                    valueOf(perMatch, g_MatchCaptions[library][kind]);
            }
        }
    }
}

// The primary edges whose blocks are both matched and whose counterparts
// the secondary joins by an edge too.
uint32_t countEdgeMatches(const CFunctionMatch& match) {
    const CFlowGraph& primary = *match.getPrimary();
    const CFlowGraph& secondary = *match.getSecondary();
    uint32_t edgeMatches = 0;
    const auto [begin, end] = primary.getEdges();
    for (auto edge = begin; edge != end; ++edge) {
        const CBasicBlockMatch* source =
            primary.getBasicBlock(primary.getSource(*edge)).m_BasicBlockMatch;
        const CBasicBlockMatch* target =
            primary.getBasicBlock(primary.getTarget(*edge)).m_BasicBlockMatch;
        // An edge with an unmatched end has no counterpart to look for.
        if (source == nullptr || target == nullptr) {
            continue;
        }
        const CFlowGraph::Vertex from = secondary.findVertex(source->getSecondaryAddress());
        const CFlowGraph::Vertex to = secondary.findVertex(target->getSecondaryAddress());
        // findVertex answers with the block count when no block has the address; using that as a
        // vertex would reach past the last block.
        if (from == secondary.getBasicBlockCount() || to == secondary.getBasicBlockCount()) {
            continue;
        }
        const auto [outBegin, outEnd] = secondary.getOutEdges(from);
        // Adds at most 1 per primary edge, however many secondary edges join the two blocks. Two
        // primary edges between the same blocks would each count, even against a single secondary
        // edge.
        edgeMatches +=
            std::any_of(outBegin, outEnd,
                        [&](const CFlowGraph::Edge& out) { return secondary.getTarget(out) == to; })
                ? 1
                : 0;
    }
    return edgeMatches;
}

// The confidence of a weighted sum of step confidences over `total` matches.
double confidenceOf(double weighted, uint64_t total) {
    // Without matches the mean would be 0 / 0, a NaN that would spread into the similarity.
    if (total == 0) {
        return 0.0;
    }
    // A logistic curve around a mean of 0.5, which stays 0.5. It pushes other means outwards: 0.9
    // becomes about 0.98, and 0 becomes about 0.007, not quite 0.
    return 1.0 / (1.0 + std::exp(-10.0 * (weighted / static_cast<double>(total) - 0.5)));
}

// The counts that the similarity of one function pair rests on, of both
// classes together.
struct CPairCounts {
    uint32_t m_BlockMatches = 0;
    uint32_t m_PrimaryBlocks = 0;
    uint32_t m_SecondaryBlocks = 0;
    uint32_t m_InstructionMatches = 0;
    uint32_t m_PrimaryInstructions = 0;
    uint32_t m_SecondaryInstructions = 0;
    uint32_t m_EdgeMatches = 0;
    uint32_t m_PrimaryEdges = 0;
    uint32_t m_SecondaryEdges = 0;
};

// The mean of the MD index closeness and the weighted shares of matched edges, blocks and
// instructions, scaled by the confidence. A pair matched in full takes the early way out.
double pairSimilarityOf(const CFlowGraph& primary, const CFlowGraph& secondary,
                        const CPairCounts& c, double confidence) {
    // When all blocks and instructions are matched on both sides the result is exactly 1.0,
    // whatever the edges, the MD indices and the confidence say. Two functions without blocks and
    // instructions pass this test too, as all the counts are 0.
    if (c.m_BlockMatches == c.m_PrimaryBlocks && c.m_PrimaryBlocks == c.m_SecondaryBlocks &&
        c.m_InstructionMatches == c.m_PrimaryInstructions &&
        c.m_PrimaryInstructions == c.m_SecondaryInstructions) {
        return 1.0;
    }
    // With 4 edge matches of 5 and 5, 4 block matches of 4 and 6, and 30 instruction matches of 40
    // and 40, t is 0.44 + 0.24 + 0.1125 = 0.7925. A closeness of 0.6 and a confidence of 0.9 then
    // give about 0.627. Two functions without edges get nothing for the first term, so their t is
    // at most about 0.45.
    double t =
        0.55 * c.m_EdgeMatches / halfSum(c.m_PrimaryEdges, c.m_SecondaryEdges) +
        0.30 * c.m_BlockMatches / halfSum(c.m_PrimaryBlocks, c.m_SecondaryBlocks) +
        0.15 * c.m_InstructionMatches / halfSum(c.m_PrimaryInstructions, c.m_SecondaryInstructions);
    // The edge share can exceed 1: 2 edge matches over 2 primary edges and 1 secondary edge give 2
    // / 1.5.
    t = std::min(t, 1.0);
    return (mdIndexCloseness(primary.getMdIndex(), secondary.getMdIndex()) + t) * 0.5 * confidence;
}

// The instructions of a function as the counts sum them (32 bits).
uint32_t instructionCount(const CFlowGraph& function) {
    uint32_t instructions = 0;
    for (CFlowGraph::Vertex vertex = 0; vertex < function.getBasicBlockCount(); ++vertex) {
        instructions += function.getInstructionCount(vertex);
    }
    return instructions;
}

// The confidence of one match from the names of its steps: what
// computeConfidence gives for the match's histogram, summed in the same
// order (by name), without building the histogram.
double matchConfidence(const CFunctionMatch& match, const CMatchingConfiguration& configuration) {
    // The names are few (one a step) and mostly interned: counted by name
    // record first, and only those records sorted and compared.
    std::vector<std::pair<const std::string*, uint32_t>> counts;
    // Compares addresses, not text, and keeps pointers to the names, so the names must stay in
    // place until the sum is done.
    const auto count = [&](const std::string& name) {
        for (auto& [known, times] : counts) {
            if (known == &name) {
                ++times;
                return;
            }
        }
        counts.emplace_back(&name, 1);
    };
    // The step that matched the functions weighs as much as the step of a single block match, as
    // in countMatch's histogram.
    count(match.getAlgorithmName());
    for (const CBasicBlockMatch& blockMatch : match.getBasicBlockMatches()) {
        count(blockMatch.getAlgorithmName());
    }
    // Sorting by text brings equal names from different records together and fixes the order of
    // the floating-point sum; another order could change its last bits.
    std::sort(counts.begin(), counts.end(),
              [](const auto& left, const auto& right) { return *left.first < *right.first; });
    double weighted = 0.0;
    uint64_t total = 0;
    // The loop steps from one group of equal names to the next. A name counted twice in one record
    // and once in another is weighted once, with times = 3.
    for (std::size_t first = 0; first < counts.size();) {
        // Equal names in two records are one name.
        uint32_t times = counts[first].second;
        std::size_t last = first + 1;
        while (last < counts.size() && *counts[last].first == *counts[first].first) {
            times += counts[last].second;
            ++last;
        }
        // Multiplying the whole group at once, instead of adding record by record, keeps the
        // rounding the same as computeConfidence's.
        weighted += configuration.findConfidence(*counts[first].first) * static_cast<double>(times);
        total += times;
        first = last;
    }
    return confidenceOf(weighted, total);
}

// The set of matches as pointers, so that one match can be counted without
// copying it into a set of its own.
struct CMatchPointers {
    // Only a reference, so the set has to outlive the wrapper and stay unchanged while it is
    // walked.
    const CFunctionMatches& m_Matches;
    struct CIterator {
        CFunctionMatches::const_iterator m_Position;
        // Points into the set itself; this is what lets computeCountsOf loop over pointers.
        const CFunctionMatch* operator*() const { return &*m_Position; }
        CIterator& operator++() {
            ++m_Position;
            return *this;
        }
        bool operator!=(const CIterator& other) const { return m_Position != other.m_Position; }
    };
    CIterator begin() const { return {m_Matches.begin()}; }
    CIterator end() const { return {m_Matches.end()}; }
};

} // namespace

void countFunctions(const CFlowGraphs& functions, CCounts& counts) {
    countFunctionsOf(functions, counts);
}

// Replaces the match captions in counts but adds to histogram: counts describes this match alone,
// while the histogram may gather many matches.
void countMatch(const CFunctionMatch& match, CCounts& counts, CHistogram& histogram) {
    const CFlowGraph& primary = *match.getPrimary();
    const CFlowGraph& secondary = *match.getSecondary();
    // One library function is enough to put the whole match in the library class, even when its
    // partner is not one.
    const auto& captions = g_MatchCaptions[classOf(primary.isLibrary() || secondary.isLibrary())];
    for (int library = 0; library < 2; ++library) {
        for (int kind = FUNCTIONS; kind <= EDGES; ++kind) {
            at(counts, g_MatchCaptions[library][kind]) = 0;
        }
    }
    // A match with 3 block matches adds 4 to the histogram in total: one for its own step and one
    // for each block's.
    at(histogram, match.getAlgorithmName().c_str()) += 1;
    at(counts, captions[FUNCTIONS]) += 1;
    at(counts, captions[BLOCKS]) += static_cast<uint32_t>(match.getBasicBlockMatches().size());
    for (const CBasicBlockMatch& blockMatch : match.getBasicBlockMatches()) {
        at(histogram, blockMatch.getAlgorithmName().c_str()) += 1;
        at(counts, captions[INSTRUCTIONS]) += blockMatch.getInstructionMatchCount();
    }
    at(counts, captions[EDGES]) += countEdgeMatches(match);
}

void computeCounts(const CFlowGraphs& primary, const CFlowGraphs& secondary,
                   const CFunctionMatches& matches, CHistogram& histogram, CCounts& counts) {
    computeCountsOf(primary, secondary, CMatchPointers{matches}, histogram, counts);
}

double computeConfidence(const CMatchingConfiguration& configuration, const CHistogram& histogram,
                         CConfidenceTable& table) {
    // The table is also a result for the caller: it ends up with the configured steps, used or
    // not, and the histogram's names. Entries already there under a configured name are
    // overwritten.
    for (const auto& [name, confidence] : configuration.getConfidences()) {
        table[name] = confidence;
    }
    double weighted = 0.0;
    uint64_t total = 0;
    for (const auto& [name, count] : histogram) {
        // A name without a configured confidence counts as 0.0.
        const double confidence = table.try_emplace(name, 0.0).first->second;
        weighted += confidence * static_cast<double>(count);
        // Names without a confidence still count here and so pull the mean down. A step of
        // confidence 1.0 used 3 times and one of 0.6 used once give 3.6 / 4 = 0.9.
        total += count;
    }
    return confidenceOf(weighted, total);
}

double computeSimilarity(const CMatchingConfiguration& configuration, const CCallGraph& primary,
                         const CCallGraph& secondary, const CHistogram& histogram,
                         const CCounts& counts) {
    const auto value = [&](const char* caption) { return valueOf(counts, caption); };
    // Only the non-library captions are read, so library functions do not move these shares. The
    // five weights add up to 1.
    double s = 0.35 * value("flowGraph edge matches (non-library)") /
               halfSum(value("flowGraph edges primary (non-library)"),
                       value("flowGraph edges secondary (non-library)"));
    s += 0.25 * value("basicBlock matches (non-library)") /
         halfSum(value("basicBlocks primary (non-library)"),
                 value("basicBlocks secondary (non-library)"));
    s += 0.10 * value("function matches (non-library)") /
         halfSum(value("functions primary (non-library)"),
                 value("functions secondary (non-library)"));
    s += 0.10 * value("instruction matches (non-library)") /
         halfSum(value("instructions primary (non-library)"),
                 value("instructions secondary (non-library)"));
    // These are the MD indices of the whole call graphs, library functions included, unlike the
    // shares above.
    s += 0.20 * mdIndexCloseness(primary.getMdIndex(), secondary.getMdIndex());
    s = std::min(s, 1.0);
    CConfidenceTable table;
    // The histogram is not split by class, so the steps of library matches take part in the
    // confidence. The table is dropped, as only the value is needed.
    return s * computeConfidence(configuration, histogram, table);
}

double computePairSimilarity(const CMatchingConfiguration& configuration, const CFlowGraph& primary,
                             const CFlowGraph& secondary, const CHistogram& histogram,
                             const CCounts& counts) {
    const auto primaryCaptions = g_DiffCaptions[0];
    const auto secondaryCaptions = g_DiffCaptions[1];
    CPairCounts pair;
    // Both classes are added because the two functions can differ in class: with a library primary
    // and a non-library secondary, the match and the primary are counted under library and the
    // secondary under non-library.
    pair.m_BlockMatches = bothClasses(counts, g_MatchCaptions, BLOCKS);
    pair.m_PrimaryBlocks = bothClasses(counts, primaryCaptions, BLOCKS);
    pair.m_SecondaryBlocks = bothClasses(counts, secondaryCaptions, BLOCKS);
    pair.m_InstructionMatches = bothClasses(counts, g_MatchCaptions, INSTRUCTIONS);
    pair.m_PrimaryInstructions = bothClasses(counts, primaryCaptions, INSTRUCTIONS);
    pair.m_SecondaryInstructions = bothClasses(counts, secondaryCaptions, INSTRUCTIONS);
    pair.m_EdgeMatches = bothClasses(counts, g_MatchCaptions, EDGES);
    pair.m_PrimaryEdges = bothClasses(counts, primaryCaptions, EDGES);
    pair.m_SecondaryEdges = bothClasses(counts, secondaryCaptions, EDGES);
    CConfidenceTable table;
    return pairSimilarityOf(primary, secondary, pair,
                            computeConfidence(configuration, histogram, table));
}

// Stores both scores in the match. They rest on its present block matches, so a match whose blocks
// change has to be scored again.
void scoreMatch(CFunctionMatch& match, const CMatchingConfiguration& configuration) {
    // The figures computePairSimilarity reads from the counts of this one
    // pair, counted directly: every match is scored, some more than once.
    const CFlowGraph& primary = *match.getPrimary();
    const CFlowGraph& secondary = *match.getSecondary();
    CPairCounts pair;
    pair.m_BlockMatches = static_cast<uint32_t>(match.getBasicBlockMatches().size());
    pair.m_PrimaryBlocks = primary.getBasicBlockCount();
    pair.m_SecondaryBlocks = secondary.getBasicBlockCount();
    for (const CBasicBlockMatch& blockMatch : match.getBasicBlockMatches()) {
        pair.m_InstructionMatches += blockMatch.getInstructionMatchCount();
    }
    pair.m_PrimaryInstructions = instructionCount(primary);
    pair.m_SecondaryInstructions = instructionCount(secondary);
    pair.m_EdgeMatches = countEdgeMatches(match);
    pair.m_PrimaryEdges = primary.getEdgeCount();
    pair.m_SecondaryEdges = secondary.getEdgeCount();
    // A negative model confidence means that there is none, and the step names decide. A model
    // confidence of 0.0 is a real value and is used.
    const double confidence = match.getModelConfidence() >= 0.0
                                  ? match.getModelConfidence()
                                  : matchConfidence(match, configuration);
    match.setConfidence(confidence);
    // Uses the confidence just stored, so the two agree. For a pair matched in full the similarity
    // is 1.0 even when that confidence is low.
    match.setSimilarity(pairSimilarityOf(primary, secondary, pair, confidence));
}
