// Content features of a function and their similarity.
#include "functionfeatures.h"

#include "callgraph.h"
#include "commoncount.h"
#include "flowgraph.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

namespace {

// Weights of the parts of the content similarity, tuned on the training
// programs of the accuracy benchmark. The mnemonic sketch and the sizes are
// always there; the sets count only where either side has any.
constexpr double MNEMONIC_WEIGHT = 0.4;
// The weights need not add up to one, because contentSimilarity divides by the sum of those it
// used. Raising one therefore lowers the influence of the others.
constexpr double SIZE_WEIGHT = 0.3;
constexpr double IMPORT_WEIGHT = 0.3;
constexpr double STRING_WEIGHT = 0.3;
constexpr double BLOCK_PRIME_WEIGHT = 0.2;
constexpr double CONSTANT_WEIGHT = 0.4;
constexpr double SMALL_CONSTANT_WEIGHT = 0.5;

// Shorter blocks recur too often within and across functions to say much.
constexpr uint32_t MIN_BLOCK_INSTRUCTIONS = 3;

// The product wraps modulo 2^32 and the shift keeps its top five bits, a value from 0 to 31. Prime
// 2 gives 1013904242 and bucket 7, prime 3 gives 3668340011 and bucket 27. More than 32 buckets
// would need a smaller shift, or the added ones would stay empty.
std::size_t mnemonicBucket(uint32_t prime) {
    // Fibonacci hashing spreads the small, dense primes over the buckets.
    return static_cast<std::size_t>((prime * 2654435769u) >> 27) %
           CFunctionFeatures::MNEMONIC_BUCKETS;
}

// std::unique drops only adjacent repeats, so the sort has to come first. The ascending order is
// also what std::set_union in united() relies on.
void sortDistinct(std::vector<uint32_t>& values) {
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    values.shrink_to_fit();
}

// min/max of two counts, with one added to each so that small counts that
// differ by one are not called unlike.
double ratio(uint32_t left, uint32_t right) {
    // Counts 0 and 1 give 1/2, 10 and 11 give 11/12, and two zeros give 1 instead of a division by
    // zero. Adding in double keeps the largest count from wrapping.
    const double low = static_cast<double>(std::min(left, right)) + 1.0;
    const double high = static_cast<double>(std::max(left, right)) + 1.0;
    return low / high;
}

// Shared values over the size of the union. {1, 2, 3} and {2, 3, 4} share 2 of 4 values, which
// gives 0.5. Both sides must be free of repeats, or the union is counted too large.
double jaccard(std::span<const uint32_t> left, std::span<const uint32_t> right) {
    const std::size_t common = commonCount(left, right);
    const std::size_t all = left.size() + right.size() - common;
    return all == 0 ? 1.0 : static_cast<double>(common) / static_cast<double>(all);
}

// One minus the summed bucket differences over the summed counts. Buckets (3, 1) against (1, 1)
// differ by 2 of 6, which gives about 0.67. The difference can't exceed the total, so the result
// stays in [0, 1].
double mnemonicSimilarity(const CFunctionFeatures& left, const CFunctionFeatures& right) {
    uint64_t difference = 0;
    uint64_t total = 0;
    for (std::size_t bucket = 0; bucket < CFunctionFeatures::MNEMONIC_BUCKETS; ++bucket) {
        const uint32_t a = left.m_Mnemonics[bucket];
        const uint32_t b = right.m_Mnemonics[bucket];
        // The counts are unsigned, so the smaller is taken from the larger; a negative difference
        // would wrap to a huge value.
        difference += a > b ? a - b : b - a;
        total += a + b;
    }
    return total == 0 ? 1.0 : 1.0 - static_cast<double>(difference) / static_cast<double>(total);
}

} // namespace

CFunctionFeatures computeFunctionFeatures(const CFlowGraph& function, const CCallGraph& callGraph) {
    CFunctionFeatures features;
    features.m_Blocks = function.getBasicBlockCount();
    features.m_Edges = function.getEdgeCount();
    features.m_Instructions = static_cast<uint32_t>(function.getInstructions().size());
    features.m_Calls = static_cast<uint32_t>(function.getCallTargets().size());
    features.m_Loops = function.getLoopCount();
    // This is a view into the flow graph's own storage, so the features must not be used after the
    // function is gone.
    features.m_Constants = function.getConstants();
    features.m_SmallConstants = function.getSmallConstants();
    for (const CInstruction& instruction : function.getInstructions()) {
        uint16_t& count = features.m_Mnemonics[mnemonicBucket(instruction.getPrime())];
        // Without this check a full counter would wrap to 0 and a very long function would look as
        // if it lacked the mnemonic.
        if (count < std::numeric_limits<uint16_t>::max()) {
            ++count;
        }
    }
    for (uint32_t block = 0; block < features.m_Blocks; ++block) {
        const uint32_t strings = function.getBasicBlock(block).m_StringReferences;
        // Blocks with the value 1 are left out, so a function without strings keeps an empty set
        // and the string part can drop out of the score.
        if (strings != 1) {
            features.m_Strings.push_back(strings);
        }
        if (function.getInstructionCount(block) >= MIN_BLOCK_INSTRUCTIONS) {
            const uint64_t prime = function.getPrime(block);
            // The cast alone would drop the upper half of the prime; the XOR lets both halves
            // count. 0x0000000100000002 becomes 3.
            features.m_BlockPrimes.push_back(static_cast<uint32_t>(prime ^ (prime >> 32)));
        }
    }
    sortDistinct(features.m_Strings);
    sortDistinct(features.m_BlockPrimes);
    const CCallGraph::Vertex vertex = callGraph.getVertex(function);
    // A function that is no vertex of the call graph simply keeps an empty import set.
    if (vertex != CCallGraph::ms_InvalidVertex) {
        const auto [begin, end] = callGraph.getOutEdges(vertex);
        for (auto edge = begin; edge != end; ++edge) {
            const CCallGraph::Vertex callee = callGraph.getTarget(*edge);
            if (callGraph.isLibrary(callee)) {
                features.m_Imports.push_back(sdbmHash(callGraph.getName(callee)));
            }
        }
        sortDistinct(features.m_Imports);
    }
    return features;
}

double featureSimilarity(const CFunctionFeatures& primary, const CFunctionFeatures& secondary) {
    return contentSimilarity(contentParts(primary, secondary));
}

// A weighted mean over the parts that are present. With mnemonics 0.5, sizes all 1 and no sets, it
// is 0.5 / 0.7, about 0.71; if imports are present but share nothing, it falls to 0.5 / 1.0. The
// first two weights always count, so the divisor is never zero.
double contentSimilarity(const CContentParts& parts) {
    const double sizes =
        (parts.m_Blocks + parts.m_Edges + parts.m_Instructions + parts.m_Calls + parts.m_Loops) /
        5.0;
    double sum = MNEMONIC_WEIGHT * parts.m_Mnemonics + SIZE_WEIGHT * sizes;
    double weight = MNEMONIC_WEIGHT + SIZE_WEIGHT;
    // The sets in this order; each only where either side has any.
    for (const auto& [value, share] : {std::pair{parts.m_Imports, IMPORT_WEIGHT},
                                       std::pair{parts.m_BlockPrimes, BLOCK_PRIME_WEIGHT},
                                       std::pair{parts.m_Constants, CONSTANT_WEIGHT},
                                       std::pair{parts.m_SmallConstants, SMALL_CONSTANT_WEIGHT},
                                       std::pair{parts.m_Strings, STRING_WEIGHT}}) {
        // Zero is a real disagreement and has to pull the score down; only the negative marker
        // means that there was nothing to compare.
        if (value >= 0.0) {
            sum += share * value;
            weight += share;
        }
    }
    return sum / weight;
}

CContentParts contentParts(const CFunctionFeatures& primary, const CFunctionFeatures& secondary) {
    CContentParts parts;
    parts.m_Mnemonics = mnemonicSimilarity(primary, secondary);
    parts.m_Blocks = ratio(primary.m_Blocks, secondary.m_Blocks);
    parts.m_Edges = ratio(primary.m_Edges, secondary.m_Edges);
    parts.m_Instructions = ratio(primary.m_Instructions, secondary.m_Instructions);
    parts.m_Calls = ratio(primary.m_Calls, secondary.m_Calls);
    parts.m_Loops = ratio(primary.m_Loops, secondary.m_Loops);
    // With a set on one side only, the part becomes 0, not -1: having imports where the other
    // function has none counts as a difference.
    if (!primary.m_Imports.empty() || !secondary.m_Imports.empty()) {
        parts.m_Imports = jaccard(primary.m_Imports, secondary.m_Imports);
    }
    if (!primary.m_BlockPrimes.empty() || !secondary.m_BlockPrimes.empty()) {
        parts.m_BlockPrimes = jaccard(primary.m_BlockPrimes, secondary.m_BlockPrimes);
    }
    if (!primary.m_Constants.empty() || !secondary.m_Constants.empty()) {
        parts.m_Constants = jaccard(primary.m_Constants, secondary.m_Constants);
    }
    if (!primary.m_SmallConstants.empty() || !secondary.m_SmallConstants.empty()) {
        parts.m_SmallConstants = primary.m_SmallConstants.jaccard(secondary.m_SmallConstants);
    }
    if (!primary.m_Strings.empty() || !secondary.m_Strings.empty()) {
        parts.m_Strings = jaccard(primary.m_Strings, secondary.m_Strings);
    }
    return parts;
}

namespace {

// Both inputs must be sorted. The result is sorted and distinct again, so foldFeatures can pass it
// back in for the next callee.
std::vector<uint32_t> united(std::span<const uint32_t> left, std::span<const uint32_t> right) {
    std::vector<uint32_t> values;
    values.reserve(left.size() + right.size());
    std::set_union(left.begin(), left.end(), right.begin(), right.end(),
                   std::back_inserter(values));
    return values;
}

// Callers have to widen to 64 bits before they add, since a 32-bit sum would already have wrapped
// before it got here.
uint32_t saturated(uint64_t value) {
    return static_cast<uint32_t>(std::min<uint64_t>(value, std::numeric_limits<uint32_t>::max()));
}

} // namespace

std::vector<const CFlowGraph*> calleesToFold(const CFlowGraph& function) {
    constexpr uint32_t MAX_FOLDED_BLOCKS = 16;
    constexpr std::size_t MAX_FOLDED_CALLEES = 16;
    const CCallGraph& callGraph = *function.getCallGraph();
    std::vector<const CFlowGraph*> callees;
    const CCallGraph::Vertex vertex = callGraph.getVertex(function);
    if (vertex == CCallGraph::ms_InvalidVertex) {
        return callees;
    }
    callGraph.forEachCall(
        vertex, true, [&](const CCallGraph::Edge& edge, CCallGraph::Vertex other) {
            const CFlowGraph* callee = callGraph.getFlowGraph(other);
            // The walk goes on after the list is full, so this size test makes the remaining calls
            // do nothing. A function calling itself is skipped, as folding it in would count its
            // own content twice.
            if (callees.size() < MAX_FOLDED_CALLEES && !callGraph.isDuplicate(edge) &&
                callee != nullptr && callee != &function && !callGraph.isLibrary(other) &&
                callee->getBasicBlockCount() > 0 &&
                callee->getBasicBlockCount() <= MAX_FOLDED_BLOCKS &&
                std::find(callees.begin(), callees.end(), callee) == callees.end()) {
                callees.push_back(callee);
            }
        });
    return callees;
}

CFoldedFeatures foldFeatures(const CFunctionFeatures& function,
                             std::span<const CFunctionFeatures* const> callees) {
    // The constants are copied into a vector of their own because the features hold only a view,
    // which can't grow.
    CFoldedFeatures folded{function, {function.m_Constants.begin(), function.m_Constants.end()}};
    CFunctionFeatures& into = folded.m_Features;
    for (const CFunctionFeatures* callee : callees) {
        into.m_Blocks = saturated(uint64_t{into.m_Blocks} + callee->m_Blocks);
        into.m_Edges = saturated(uint64_t{into.m_Edges} + callee->m_Edges);
        into.m_Instructions = saturated(uint64_t{into.m_Instructions} + callee->m_Instructions);
        into.m_Calls = saturated(uint64_t{into.m_Calls} + callee->m_Calls);
        into.m_Loops = static_cast<uint16_t>(
            std::min<uint32_t>(uint32_t{into.m_Loops} + callee->m_Loops, 65535u));
        for (std::size_t bucket = 0; bucket < CFunctionFeatures::MNEMONIC_BUCKETS; ++bucket) {
            into.m_Mnemonics[bucket] = static_cast<uint16_t>(std::min<uint32_t>(
                uint32_t{into.m_Mnemonics[bucket]} + callee->m_Mnemonics[bucket], 65535u));
        }
        into.m_Imports = united(into.m_Imports, callee->m_Imports);
        into.m_Strings = united(into.m_Strings, callee->m_Strings);
        into.m_BlockPrimes = united(into.m_BlockPrimes, callee->m_BlockPrimes);
        folded.m_Constants = united(folded.m_Constants, callee->m_Constants);
    }
    // The view is set only after the loop, since each union replaces the vector's buffer and would
    // leave an earlier view dangling. A copy of the result would still view the original's vector,
    // so hand it on by moving.
    into.m_Constants = folded.m_Constants;
    return folded;
}

// The result depends on the order of the values, so equal sets hash alike only when both are
// sorted. The added constant makes the set {0} differ from the empty one.
uint64_t hashOfSet(const std::vector<uint32_t>& values) {
    uint64_t hash = 0;
    for (const uint32_t value : values) {
        hash = (hash ^ value) * 0x100000001b3ull + 0x9e3779b97f4a7c15ull;
    }
    return hash;
}
