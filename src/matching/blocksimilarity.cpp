// The block similarity step; see blocksimilarity.h.
#include "blocksimilarity.h"

#include "commoncount.h"
#include "flowgraph.h"
#include "functionmatch.h"
#include "matchingconfiguration.h"
#include "matchingcontext.h"
#include "ranking.h"

#include <algorithm>
#include <vector>

namespace {

// Chosen on the training programs of the accuracy benchmark
// (docs/matching.md, "Leftover blocks").
constexpr double CONTENT_WEIGHT = 0.5;
// Each half of the score is at most 1 and weighs 0.5, so identical content with no agreeing
// neighbour reaches only 0.5 and stays below this limit. A match needs support from both content
// and position.
constexpr double THRESHOLD = 0.6;
// The lead a best score needs over the runner-up: 0.80 against 0.78 is too close and stores
// nothing.
constexpr double MARGIN = 0.05;
// Candidate sets beyond this many pairs are not scored: a round stays
// bounded per call, and large sets are split by the sweeps.
constexpr std::size_t MAX_PAIRS = 4096;
// Longer blocks are compared by their first instructions only.
constexpr std::size_t MAX_COMPARED_INSTRUCTIONS = 64;

// What stays the same about a candidate over all rounds; whether it is matched is read from the
// graph each time.
struct CBlock {
    uint64_t m_Address;
    CFlowGraph::Vertex m_Vertex;
    std::vector<uint32_t> m_Primes; // sorted
};

std::vector<CBlock> blocksOf(const CFlowGraph& graph, const CBlockAddresses& addresses) {
    std::vector<CBlock> blocks;
    blocks.reserve(addresses.size());
    CFlowGraph::Vertex hint = 0;
    for (const uint64_t address : addresses) {
        hint = graph.getVertex(address, hint);
        CBlock block{address, hint, {}};
        const auto instructions = graph.getInstructions(hint);
        const std::size_t count = std::min(instructions.size(), MAX_COMPARED_INSTRUCTIONS);
        for (std::size_t i = 0; i < count; ++i) {
            block.m_Primes.push_back(instructions[i].getPrime());
        }
        // Sorted for commonCount; as a result, the order of the compared instructions has no
        // effect on the similarity.
        std::sort(block.m_Primes.begin(), block.m_Primes.end());
        blocks.push_back(std::move(block));
    }
    return blocks;
}

// Twice the shared primes over the primes of both blocks, from 0 to 1: blocks of 4 and 6
// instructions with 3 in common give 2 * 3 / 10 = 0.6.
double contentSimilarity(const CBlock& primary, const CBlock& secondary) {
    const std::size_t total = primary.m_Primes.size() + secondary.m_Primes.size();
    // Two blocks without instructions score 0 instead of dividing by zero.
    if (total == 0) {
        return 0.0;
    }
    const std::size_t common = commonCount(primary.m_Primes, secondary.m_Primes);
    return 2.0 * static_cast<double>(common) / static_cast<double>(total);
}

// The addresses of the matched neighbours (predecessors or successors) of a
// block, on the secondary side's terms: a primary block's neighbours give
// their partners' addresses. Sorted.
std::vector<uint64_t> matchedNeighbours(const CFlowGraph& graph, CFlowGraph::Vertex vertex,
                                        bool successors, bool primarySide) {
    std::vector<uint64_t> addresses;
    const auto add = [&](CFlowGraph::Vertex neighbour) {
        const CBasicBlockMatch* match = graph.getBasicBlock(neighbour).m_BasicBlockMatch;
        if (match != nullptr) {
            addresses.push_back(primarySide ? match->getSecondaryAddress()
                                            : graph.getAddress(neighbour));
        }
    };
    if (successors) {
        const auto [begin, end] = graph.getOutEdges(vertex);
        for (auto edge = begin; edge != end; ++edge) {
            add(graph.getTarget(*edge));
        }
    } else {
        const auto [begin, end] = graph.getInEdges(vertex);
        for (auto edge = begin; edge != end; ++edge) {
            add(graph.getSource(*edge));
        }
    }
    std::sort(addresses.begin(), addresses.end());
    // Several edges to the same neighbour count as one.
    addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
    return addresses;
}

// Where a block sits among the matched blocks: its matched predecessors and
// successors, on the secondary side's terms (see matchedNeighbours).
struct CPlace {
    std::vector<uint64_t> m_Predecessors;
    std::vector<uint64_t> m_Successors;
};

CPlace placeOf(const CFlowGraph& graph, const CBlock& block, bool primarySide) {
    return {matchedNeighbours(graph, block.m_Vertex, false, primarySide),
            matchedNeighbours(graph, block.m_Vertex, true, primarySide)};
}

// Divides the agreeing neighbours by the larger neighbour count, so extra matched neighbours on
// one side lower the result: 3 against 2 with 2 agreeing gives 2 / 3. Without matched neighbours
// on either side it is 0.
double positionSimilarity(const CPlace& primary, const CPlace& secondary) {
    const std::size_t agreeing = commonCount(primary.m_Predecessors, secondary.m_Predecessors) +
                                 commonCount(primary.m_Successors, secondary.m_Successors);
    const std::size_t most =
        std::max(primary.m_Predecessors.size() + primary.m_Successors.size(),
                 secondary.m_Predecessors.size() + secondary.m_Successors.size());
    return most == 0 ? 0.0 : static_cast<double>(agreeing) / static_cast<double>(most);
}

// One round over the still unmatched candidates: scores every pair and
// stores the clear mutual best ones. Returns whether it stored any.
bool matchRound(const CBasicBlockStepCall& call, const std::vector<CBlock>& primary,
                const std::vector<CBlock>& secondary, const std::string* name) {
    const CFlowGraph& primaryGraph = call.m_Primary;
    const CFlowGraph& secondaryGraph = call.m_Secondary;
    const auto isFree = [](const CFlowGraph& graph, const CBlock& block) {
        return graph.getBasicBlock(block.m_Vertex).m_BasicBlockMatch == nullptr;
    };
    // The places change only between rounds: taken once per block.
    std::vector<CPlace> secondaryPlaces(secondary.size());
    // Secondary blocks that are already matched keep an empty place, which the scoring loop does
    // not read.
    for (std::size_t j = 0; j < secondary.size(); ++j) {
        if (isFree(secondaryGraph, secondary[j])) {
            secondaryPlaces[j] = placeOf(secondaryGraph, secondary[j], false);
        }
    }
    std::vector<CRanking<std::size_t>> rows(primary.size());
    std::vector<CRanking<std::size_t>> columns(secondary.size());
    for (std::size_t i = 0; i < primary.size(); ++i) {
        if (!isFree(primaryGraph, primary[i])) {
            continue;
        }
        const CPlace place = placeOf(primaryGraph, primary[i], true);
        for (std::size_t j = 0; j < secondary.size(); ++j) {
            if (!isFree(secondaryGraph, secondary[j])) {
                continue;
            }
            const double score =
                CONTENT_WEIGHT * contentSimilarity(primary[i], secondary[j]) +
                (1.0 - CONTENT_WEIGHT) * positionSimilarity(place, secondaryPlaces[j]);
            // The score enters the rankings of both blocks, so that the loop below can tell
            // whether the preference is mutual. Nothing is stored until all pairs are scored, so
            // no match of this round influences its scores.
            rows[i].offer(score, j);
            columns[j].offer(score, i);
        }
    }
    bool matched = false;
    for (std::size_t i = 0; i < primary.size(); ++i) {
        const auto& row = rows[i];
        // Rows of primary blocks that were already matched received no offers; they have to drop
        // out here, before the partner index is used.
        if (row.m_Best < THRESHOLD || row.m_Best - row.m_Second < MARGIN) {
            continue;
        }
        const std::size_t j = row.m_Partner;
        const auto& column = columns[j];
        // The column needs no threshold test: if its partner is i, its best score is the one this
        // row has just passed with. Since a column names one partner, no secondary block is taken
        // twice in a round.
        if (column.m_Partner != i || column.m_Best - column.m_Second < MARGIN) {
            continue;
        }
        matched |=
            call.m_Match.addBasicBlockMatch(primary[i].m_Address, secondary[j].m_Address, name)
                .second;
    }
    return matched;
}

} // namespace

// Collects the block contents once, then repeats rounds, because each new match can raise the
// position score of the blocks next to it. Blocks without a clear partner stay unmatched: this
// step sets no marks and calls no remaining step.
bool CMatchingStepBlockSimilarity::findMatches(const CBasicBlockStepCall& call) {
    const CBlockAddresses& primaryCandidates = call.m_PrimaryCandidates;
    const CBlockAddresses& secondaryCandidates = call.m_SecondaryCandidates;
    // 64 by 64 candidates make 4096 pairs and are scored; 65 by 64 make 4160 and are not.
    if (primaryCandidates.empty() || secondaryCandidates.empty() ||
        primaryCandidates.size() * secondaryCandidates.size() > MAX_PAIRS) {
        return false;
    }
    const std::string* name = call.m_Context.m_Configuration.internAlgorithmName(getName());
    const std::vector<CBlock> primary = blocksOf(call.m_Primary, primaryCandidates);
    const std::vector<CBlock> secondary = blocksOf(call.m_Secondary, secondaryCandidates);
    bool matched = false;
    // The loop ends because a round that returns true has stored at least one match, which leaves
    // fewer free blocks for the next.
    while (matchRound(call, primary, secondary, name)) {
        matched = true;
    }
    return matched;
}
