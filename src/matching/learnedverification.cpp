// The learned verification step; see learnedverification.h.
#include "learnedverification.h"

#include "commoncount.h"
#include "functionfeatures.h"
#include "functionmatching.h"
#include "learnedpairscore.h"
#include "matchcompletion.h"
#include "matchingcontext.h"
#include "modelcolumns.h"
#include "pairevidencedump.h"

#include <algorithm>
#include <boost/unordered/unordered_flat_map.hpp>
#include <vector>

namespace {

// Measured on the training programs of the accuracy benchmark
// (docs/matching.md, "Learned verification").
constexpr double DEFAULT_THRESHOLD = 0.3;
// The features of the functions of a diff, computed once each.
class CFeatureCache {
public:
    // The reference lasts only until the next function is added: the flat map stores its values in
    // its own table and moves them when it grows. Callers that need several functions at once have
    // to add them all first.
    const CFunctionFeatures& of(const CFlowGraph& function) {
        auto found = m_Features.find(&function);
        if (found == m_Features.end()) {
            found =
                m_Features
                    .emplace(&function, computeFunctionFeatures(function, *function.getCallGraph()))
                    .first;
        }
        return found->second;
    }

    // The function's features with its small callees folded in.
    CFoldedFeatures folded(const CFlowGraph& function) {
        const std::vector<const CFlowGraph*> callees = calleesToFold(function);
        // Every function is added before the first address is taken. Collecting pointers in the
        // same loop would leave the earlier ones dangling as soon as a later callee made the map
        // grow.
        of(function);
        for (const CFlowGraph* callee : callees) {
            of(*callee);
        }
        std::vector<const CFunctionFeatures*> features;
        for (const CFlowGraph* callee : callees) {
            features.push_back(&m_Features.at(callee));
        }
        return foldFeatures(m_Features.at(&function), features);
    }

private:
    boost::unordered_flat_map<const CFlowGraph*, CFunctionFeatures> m_Features;
};

// The matched callers and callees of `function` (the match itself left
// out), as the addresses of the secondary side: for a primary function its
// neighbours' partners, for a secondary function its neighbours. Sorted.
std::vector<uint64_t> matchedNeighbours(const CFlowGraph& function, bool primary,
                                        const CMatchesByVertex& index) {
    // Both sides give secondary addresses, so the lists of a match's two functions can be compared
    // directly: a neighbour counts as common when the primary neighbour's partner is itself a
    // neighbour of the secondary function.
    std::vector<uint64_t> addresses;
    const CCallGraph& callGraph = *function.getCallGraph();
    const CCallGraph::Vertex vertex = callGraph.getVertex(function);
    if (vertex == CCallGraph::ms_InvalidVertex) {
        return addresses;
    }
    for (const bool callees : {true, false}) {
        callGraph.forEachCall(
            vertex, callees, [&](const CCallGraph::Edge& edge, CCallGraph::Vertex other) {
                // Skips recursive calls, repeated calls between the same two functions, and
                // neighbours without a match, which have no partner to compare.
                if (other == vertex || callGraph.isDuplicate(edge) || !index.isMatched(other)) {
                    return;
                }
                // Callers and callees apart: a caller's address is kept odd.
                const uint64_t address =
                    primary ? index.at(other)->getSecondaryAddress() : callGraph.getAddress(other);
                // Address 0x401000 becomes 0x802000 as a callee and 0x802001 as a caller, so a
                // function that is both gives two entries, and a callee on one side never agrees
                // with a caller on the other.
                addresses.push_back(address * 2 + (callees ? 0 : 1));
            });
    }
    std::sort(addresses.begin(), addresses.end());
    addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
    return addresses;
}

CMatchEvidence evidenceOf(CFunctionMatch& match, CFeatureCache& cache,
                          const CMatchingContext& context) {
    const CMatchIndexes indexes = context.m_Store.getIndexes();
    CMatchEvidence values;
    // A std::array starts with indeterminate values. A column that is added to the enum but not
    // set below thus reaches the model as missing, not as garbage.
    values.fill(MODEL_MISSING);
    const CFlowGraph& primary = *match.getPrimary();
    const CFlowGraph& secondary = *match.getSecondary();
    values[MATCH_SIMILARITY] = static_cast<float>(match.getSimilarity());
    values[MATCH_CONFIDENCE] = static_cast<float>(match.getConfidence());
    values[MATCH_CALL_REFERENCE] =
        context.m_Store.getCallReferenceMatches().contains(&match) ? 1.0f : 0.0f;
    const std::size_t most = std::max(primary.getBasicBlockCount(), secondary.getBasicBlockCount());
    // Matched blocks over the block count of the larger function: 6 matched blocks of 8 and 10
    // give 0.6. The lower limit of 1 keeps two functions without blocks from dividing by zero.
    values[MATCH_BLOCK_SHARE] =
        static_cast<float>(static_cast<double>(match.getBasicBlockMatches().size()) /
                           static_cast<double>(std::max<std::size_t>(most, 1)));
    // Folding comes first because it adds both functions and their callees to the cache. The two
    // `of` calls after it then only look up, so `left` cannot be invalidated by fetching `right`.
    const CFoldedFeatures leftFolded = cache.folded(primary);
    const CFoldedFeatures rightFolded = cache.folded(secondary);
    const CFunctionFeatures& left = cache.of(primary);
    const CFunctionFeatures& right = cache.of(secondary);
    values[MATCH_CONTENT] = static_cast<float>(featureSimilarity(left, right));
    const CContentParts parts = contentParts(left, right);
    values[MATCH_MNEMONICS] = modelPart(parts.m_Mnemonics);
    values[MATCH_BLOCK_RATIO] = modelPart(parts.m_Blocks);
    values[MATCH_EDGE_RATIO] = modelPart(parts.m_Edges);
    values[MATCH_INSTRUCTION_RATIO] = modelPart(parts.m_Instructions);
    values[MATCH_CALL_RATIO] = modelPart(parts.m_Calls);
    values[MATCH_LOOP_RATIO] = modelPart(parts.m_Loops);
    values[MATCH_IMPORTS] = modelPart(parts.m_Imports);
    values[MATCH_BLOCK_PRIMES] = modelPart(parts.m_BlockPrimes);
    values[MATCH_CONSTANTS] = modelPart(parts.m_Constants);
    values[MATCH_SMALL_CONSTANTS] = modelPart(parts.m_SmallConstants);
    values[MATCH_STRINGS] = modelPart(parts.m_Strings);
    // Only one side is folded at a time, and the better result counts. This catches a small callee
    // whose code is part of the function on one side but still called on the other, whichever side
    // that is.
    values[MATCH_FOLDED_CONTENT] =
        static_cast<float>(std::max(featureSimilarity(leftFolded.m_Features, right),
                                    featureSimilarity(left, rightFolded.m_Features)));
    values[MATCH_PRIMARY_BLOCKS] = modelLogCount(left.m_Blocks);
    values[MATCH_SECONDARY_BLOCKS] = modelLogCount(right.m_Blocks);
    values[MATCH_PRIMARY_INSTRUCTIONS] = modelLogCount(left.m_Instructions);
    values[MATCH_SECONDARY_INSTRUCTIONS] = modelLogCount(right.m_Instructions);
    // The flag has to fit the index: the primary function is looked up among the primary vertices
    // and its neighbours are translated to their partners, while the secondary function's
    // neighbours already have secondary addresses.
    const std::vector<uint64_t> primaryNeighbours =
        matchedNeighbours(primary, true, indexes.m_Primary);
    const std::vector<uint64_t> secondaryNeighbours =
        matchedNeighbours(secondary, false, indexes.m_Secondary);
    const std::size_t neighbours = std::max(primaryNeighbours.size(), secondaryNeighbours.size());
    // The share is taken of the longer list: 3 and 4 neighbours with 2 in common give 2 / 4 = 0.5.
    // Without matched neighbours on either side the value is 0, not missing; the two counts below
    // let the model tell that from real disagreement.
    values[MATCH_AGREEMENT] =
        neighbours == 0 ? 0.0f
                        : static_cast<float>(static_cast<double>(commonCount(primaryNeighbours,
                                                                             secondaryNeighbours)) /
                                             static_cast<double>(neighbours));
    values[MATCH_PRIMARY_MATCHED_NEIGHBOURS] = modelLogCount(primaryNeighbours.size());
    values[MATCH_SECONDARY_MATCHED_NEIGHBOURS] = modelLogCount(secondaryNeighbours.size());
    return values;
}

} // namespace

CMatchingStepLearnedVerification::CMatchingStepLearnedVerification(const CFunctionStepRow& row,
                                                                   pugi::xml_node config)
    : CMatchingStep(row, config), m_Threshold(readStepShare(config, "FunctionMatching", row.m_Name,
                                                            "threshold", DEFAULT_THRESHOLD)) {}

bool CMatchingStepLearnedVerification::findMatches(const CFunctionStepCall& call) {
    CMatchingContext& context = call.m_Context;
    // Both candidate sets have to be the whole program, since the step judges every stored match
    // and not just those among the candidates.
    if (!context.isWholeProgram(call.m_PrimaryCandidates, true) ||
        !context.isWholeProgram(call.m_SecondaryCandidates, false)) {
        // A group the step before could not tell apart: the next step's.
        return passToNextStep(call);
    }
    // The similarities and confidences are those of the block matches.
    completePendingMatches(context);
    std::vector<CFunctionMatch*> matches;
    for (const CFunctionMatch& match : context.m_Store.getMatches()) {
        // Matches with a function without blocks are not scored, so this step never takes them
        // back.
        if (match.getPrimary()->getBasicBlockCount() > 0 &&
            match.getSecondary()->getBasicBlockCount() > 0) {
            // The set hands out const records because its order depends on them. Dropping the
            // const is fine as long as the functions of a match, which alone order the set, stay
            // unchanged.
            matches.push_back(const_cast<CFunctionMatch*>(&match));
        }
    }
    // Returns before the model is asked for, so a diff with nothing to score does not load it.
    if (matches.empty()) {
        return false;
    }
    CFeatureCache cache;
    std::vector<CMatchEvidence> evidence;
    evidence.reserve(matches.size());
    for (CFunctionMatch* match : matches) {
        // All evidence is gathered while the match set is still complete. If matches were removed
        // along the way, later ones would lose neighbours and their agreement would depend on the
        // order of the walk.
        evidence.push_back(evidenceOf(*match, cache, context));
    }
    const std::vector<float> probabilities =
        CLearnedPairScore::builtInVerification().predict(evidence, context.m_Threads);
    const std::unique_ptr<CPairEvidenceDump> dump = CPairEvidenceDump::open(context);
    std::vector<CFunctionMatch*> unlikely;
    for (std::size_t i = 0; i < matches.size(); ++i) {
        if (dump != nullptr) {
            dump->match(matches[i]->getPrimaryAddress(), matches[i]->getSecondaryAddress(),
                        evidence[i], probabilities[i]);
        }
        // A probability equal to the threshold keeps the match: at 0.3, a match with 0.29 goes and
        // one with 0.31 stays.
        if (probabilities[i] < m_Threshold) {
            unlikely.push_back(matches[i]);
        }
    }
    for (CFunctionMatch* match : unlikely) {
        // Removal waits until the loop above has read and dumped every match, so no pointer in
        // `matches` is used after its match has left the store.
        context.m_Store.remove(*match);
    }
    // False even when matches were removed, as the step found no new ones.
    return false;
}
