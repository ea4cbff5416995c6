// The similarity assignment step: candidates, scores and the mutual-best
// selection, round after round.
#include "similarityassignment.h"

#include "addresslocality.h"
#include "callevidence.h"
#include "commoncount.h"
#include "functionfeatures.h"
#include "functionmatching.h"
#include "learnedpairscore.h"
#include "logging.h"
#include "matchcompletion.h"
#include "matchingcontext.h"
#include "modelcolumns.h"
#include "neighbourhoodmemo.h"
#include "pairevidencedump.h"
#include "parallel.h"
#include "ranking.h"

#include <algorithm>
#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>
#include <cstring>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

namespace {

// Tuned on the training programs of the accuracy benchmark
// (bench/accuracy/run.sh; docs/matching.md gives the measurements).
// Weight of the structural evidence against the content similarity.
constexpr double STRUCTURE_WEIGHT = 0.6;
// Share of the evidence that singles a pair out (call sites, call order,
// layout) in the structural evidence; the rest is the agreement of the
// matched callers and callees.
constexpr double SPECIFIC_SHARE = 0.5;
// A round accepts pairs at or above the threshold only; once a round accepts
// nothing, the threshold is lowered by one step, down to the floor: the
// matches made on strong evidence first make the structural evidence of the
// weaker pairs telling.
constexpr double FIRST_THRESHOLD = 0.8;
constexpr double THRESHOLD_STEP = 0.05;
constexpr double THRESHOLD_FLOOR = 0.35;
// An accepted pair is this far ahead of the runner-up of its row and of its
// column.
constexpr double MARGIN = 0.05;

// Neighbourhoods (and groups) up to this many pairs are scored whole; larger
// ones (hubs such as a dispatcher with hundreds of callees) give no
// candidates, which keeps a round linear in the size of the call graph.
constexpr std::size_t MAX_GROUP_PAIRS = 1024;
// Functions sharing an import set or a string set are paired only when the
// bucket is this small: a large bucket means the set says little.
constexpr std::size_t MAX_BUCKET_PAIRS = 64;
constexpr int MAX_ROUNDS = 64;
// The free functions of two corresponding address gaps are aligned in order
// on their content similarity less the bias (only pairs more alike than that
// are aligned); an aligned pair gets the vote, so that one function inserted
// or removed does not shift the ranks of all after it.
constexpr double ALIGNMENT_BIAS = 0.8;
constexpr double ALIGNED_VOTE = 0.5;

// The learned step's rounds start at this probability and lower it by the
// step down to its `threshold` attribute; its defaults were chosen on the
// training programs (docs/matching.md, "The learned pair score").
constexpr double LEARNED_FIRST_THRESHOLD = 0.95;
constexpr double LEARNED_THRESHOLD_STEP = 0.05;
constexpr double DEFAULT_LEARNED_THRESHOLD = 0.5;
constexpr double DEFAULT_LEARNED_MARGIN = 0.05;
// Candidates whose hand-weighted score is under this are not shown to the
// model (their probability is 0): on the training programs the learned step
// accepted no pair under 0.1.
constexpr double MIN_PREDICTED_HAND_SCORE = 0.1;

using CPair = std::pair<CFlowGraph*, CFlowGraph*>;

// The thresholds of the rounds and the margin of the mutual-best selection.
struct CSelection {
    double m_First;
    double m_Step;
    double m_Floor;
    double m_Margin;
};
constexpr CSelection HAND_SELECTION{FIRST_THRESHOLD, THRESHOLD_STEP, THRESHOLD_FLOOR, MARGIN};

// How a run of the step scores its candidates: by the hand-weighted sum, or
// (with a model) by the learned probability that the pair is right; the
// evidence goes to the dump where there is one.
struct CScoring {
    const CLearnedPairScore* m_Model = nullptr;
    CSelection m_Selection = HAND_SELECTION;
    CPairEvidenceDump* m_Dump = nullptr;

    bool needsEvidence() const { return m_Model != nullptr || m_Dump != nullptr; }
};

struct CCandidate {
    CFlowGraph* m_Primary;
    CFlowGraph* m_Secondary;
    double m_Score;
};

// Calls `visit` with the call graph vertex of every caller or callee of
// `function` that has a flow graph and is matched (`matched`) or free
// (eligible, with blocks), in the order of the calls, calls marked as
// duplicates left out. `index`, the matches by vertex of the function's call
// graph, tells which neighbours are matched, so that no flow graph of a
// matched neighbour is read.
template <typename Visit>
void forEachNeighbour(const CFlowGraph& function, bool callees, bool matched,
                      const CMatchesByVertex& index, Visit visit) {
    const CCallGraph& callGraph = *function.getCallGraph();
    const CCallGraph::Vertex vertex = callGraph.getVertex(function);
    if (vertex == CCallGraph::ms_InvalidVertex) {
        return;
    }
    const auto add = [&](const CCallGraph::Edge& edge, CCallGraph::Vertex other) {
        if (index.isMatched(other) != matched || callGraph.isDuplicate(edge)) {
            return;
        }
        if (matched) {
            // A matched function is attached to its vertex.
            visit(other);
            return;
        }
        const CFlowGraph* neighbour = callGraph.getFlowGraph(other);
        if (neighbour != nullptr && isEligible(*neighbour) && neighbour->getBasicBlockCount() > 0) {
            visit(other);
        }
    };
    callGraph.forEachCall(vertex, callees, add);
}

// The vertices forEachNeighbour visits, each once, ascending (that is, in
// address order). A function called from everywhere has thousands of
// callers: sorted rather than searched, to stay n log n.
std::vector<CCallGraph::Vertex> neighbourVertices(const CFlowGraph& function, bool callees,
                                                  bool matched, const CMatchesByVertex& index) {
    std::vector<CCallGraph::Vertex> vertices;
    forEachNeighbour(function, callees, matched, index,
                     [&](CCallGraph::Vertex vertex) { vertices.push_back(vertex); });
    std::sort(vertices.begin(), vertices.end());
    vertices.erase(std::unique(vertices.begin(), vertices.end()), vertices.end());
    return vertices;
}

// The free callers or callees of `function`, in address order.
std::vector<CFlowGraph*> freeNeighboursOf(const CFlowGraph& function, bool callees,
                                          const CMatchesByVertex& index) {
    const CCallGraph& callGraph = *function.getCallGraph();
    std::vector<CFlowGraph*> neighbours;
    for (const CCallGraph::Vertex vertex : neighbourVertices(function, callees, false, index)) {
        neighbours.push_back(callGraph.getFlowGraph(vertex));
    }
    return neighbours;
}

// The matches of the matched callers or callees of `function`.
std::vector<const CFunctionMatch*> neighbourMatchesOf(const CFlowGraph& function, bool callees,
                                                      const CMatchesByVertex& index) {
    std::vector<const CFunctionMatch*> matches;
    for (const CCallGraph::Vertex vertex : neighbourVertices(function, callees, true, index)) {
        matches.push_back(index.at(vertex));
    }
    return matches;
}

// The addresses of the matched callers or callees of `function`, each given
// as the address of the partner on the primary side's terms: for a primary
// function its neighbours' secondaries, for a secondary function its own
// neighbours. Sorted.
std::vector<uint64_t> matchedNeighbours(const CFlowGraph& function, bool primarySide, bool callees,
                                        const CMatchesByVertex& index) {
    const CCallGraph& callGraph = *function.getCallGraph();
    std::vector<uint64_t> addresses;
    for (const CCallGraph::Vertex vertex : neighbourVertices(function, callees, true, index)) {
        addresses.push_back(primarySide ? index.at(vertex)->getSecondaryAddress()
                                        : callGraph.getAddress(vertex));
    }
    std::sort(addresses.begin(), addresses.end());
    return addresses;
}

// The matched callees and callers of one function as matchedNeighbours gives
// them; they change only when matches are made, so a round takes them once
// per function.
struct CMatchedNeighbours {
    std::vector<uint64_t> m_Callees;
    std::vector<uint64_t> m_Callers;
};

CMatchedNeighbours matchedNeighboursOf(const CFlowGraph& function, bool primarySide,
                                       const CMatchesByVertex& index) {
    return {matchedNeighbours(function, primarySide, true, index),
            matchedNeighbours(function, primarySide, false, index)};
}

// Share of the matched callers and callees of the pair that are matched to
// each other, 0 when neither function has a matched neighbour.
double structuralAgreement(const CMatchedNeighbours& primary, const CMatchedNeighbours& secondary) {
    const std::size_t agreeing = commonCount(primary.m_Callees, secondary.m_Callees) +
                                 commonCount(primary.m_Callers, secondary.m_Callers);
    const std::size_t most = std::max(primary.m_Callees.size() + primary.m_Callers.size(),
                                      secondary.m_Callees.size() + secondary.m_Callers.size());
    return most == 0 ? 0.0 : static_cast<double>(agreeing) / static_cast<double>(most);
}

class CSimilarityScorer {
public:
    // The learned step's predictions so far, with the evidence each was
    // made from.
    struct CPrediction {
        CPairEvidence m_Evidence;
        float m_Probability;
    };
    using CPredictions = boost::unordered_flat_map<CPair, CPrediction>;
    CPredictions& predictions() { return m_Predictions; }

    // The hand-weighted score of the pair; with `evidence`, its parts as
    // well (the selection context, ROW_* and COLUMN_*, is the caller's).
    double score(CFlowGraph& primary, CFlowGraph& secondary, CPairEvidence* evidence = nullptr) {
        const CContentParts parts = contentParts(features(primary), features(secondary));
        const double content = contentSimilarity(parts);
        // Agreeing neighbours are shared by every sibling of a caller; the
        // call sites, the call order and the layout single one out.
        double votes = 0.0;
        if (const auto found = m_Votes.find(CPair(&primary, &secondary)); found != m_Votes.end()) {
            votes = std::min(1.0, found->second);
        }
        double specific = votes;
        const double locality = m_Locality != nullptr ? m_Locality->score(primary, secondary) : 0.0;
        specific = std::max(specific, locality);
        const bool aligned = m_Aligned.contains(CPair(&primary, &secondary));
        if (aligned) {
            specific = std::max(specific, ALIGNED_VOTE);
        }
        const CMatchedNeighbours& left = neighbours(primary, true);
        const CMatchedNeighbours& right = neighbours(secondary, false);
        const double agreement = structuralAgreement(left, right);
        const double structure = (1.0 - SPECIFIC_SHARE) * agreement + SPECIFIC_SHARE * specific;
        const double score = (1.0 - STRUCTURE_WEIGHT) * content + STRUCTURE_WEIGHT * structure;
        if (evidence != nullptr) {
            CPairEvidence& values = *evidence;
            values.fill(MODEL_MISSING);
            values[HAND_SCORE] = static_cast<float>(score);
            values[CONTENT] = static_cast<float>(content);
            fillContent(primary, secondary, parts, values);
            values[AGREEMENT] = static_cast<float>(agreement);
            values[CALL_VOTES] = static_cast<float>(votes);
            values[LOCALITY] = static_cast<float>(locality);
            values[ALIGNED] = aligned ? 1.0f : 0.0f;
            values[PRIMARY_MATCHED_NEIGHBOURS] =
                modelLogCount(left.m_Callees.size() + left.m_Callers.size());
            values[SECONDARY_MATCHED_NEIGHBOURS] =
                modelLogCount(right.m_Callees.size() + right.m_Callers.size());
        }
        return score;
    }

    // Folds the small callees of `function` into its features (see
    // FOLDED_CONTENT); before any score that reads the evidence.
    void fold(const CFlowGraph& function) {
        if (m_Folded.contains(&function)) {
            return;
        }
        const std::vector<const CFlowGraph*> callees = calleesToFold(function);
        // Every feature first: computing one may move the others.
        features(function);
        for (const CFlowGraph* callee : callees) {
            features(*callee);
        }
        std::vector<const CFunctionFeatures*> folded;
        for (const CFlowGraph* callee : callees) {
            folded.push_back(&m_Features.at(callee));
        }
        m_Folded.emplace(&function, foldFeatures(m_Features.at(&function), folded));
    }

    // The call-site votes of this round; their pairs are candidates too.
    void setVotes(CCallVotes votes) { m_Votes = std::move(votes); }
    void setLocality(const CAddressLocality* locality) { m_Locality = locality; }
    // The pairs that the alignment of the address gaps keeps in order.
    void setAligned(boost::unordered_flat_set<CPair> aligned) { m_Aligned = std::move(aligned); }
    const CCallVotes& getVotes() const { return m_Votes; }

    // Takes the matched neighbours of the functions of `candidates` as they
    // are now; until the next call, score reads them from here.
    template <typename Candidates>
    void takeNeighbours(const Candidates& candidates, const CMatchIndexes& indexes) {
        m_Neighbours[0].clear();
        m_Neighbours[1].clear();
        for (const auto& candidate : candidates) {
            for (const bool primary : {true, false}) {
                const CFlowGraph* function = primary ? candidate.m_Primary : candidate.m_Secondary;
                auto& known = m_Neighbours[primary ? 0 : 1];
                if (!known.contains(function)) {
                    known.emplace(function,
                                  matchedNeighboursOf(*function, primary, indexes.of(primary)));
                }
            }
        }
    }
    const CMatchedNeighbours& neighbours(const CFlowGraph& function, bool primary) const {
        return m_Neighbours[primary ? 0 : 1].at(&function);
    }

    const CFunctionFeatures& features(const CFlowGraph& function) {
        auto found = m_Features.find(&function);
        if (found == m_Features.end()) {
            found =
                m_Features
                    .emplace(&function, computeFunctionFeatures(function, *function.getCallGraph()))
                    .first;
        }
        return found->second;
    }

private:
    void fillContent(const CFlowGraph& primary, const CFlowGraph& secondary,
                     const CContentParts& parts, CPairEvidence& values) const {
        const CFunctionFeatures& left = m_Features.at(&primary);
        const CFunctionFeatures& right = m_Features.at(&secondary);
        values[MNEMONICS] = modelPart(parts.m_Mnemonics);
        values[BLOCK_RATIO] = modelPart(parts.m_Blocks);
        values[EDGE_RATIO] = modelPart(parts.m_Edges);
        values[INSTRUCTION_RATIO] = modelPart(parts.m_Instructions);
        values[CALL_RATIO] = modelPart(parts.m_Calls);
        values[LOOP_RATIO] = modelPart(parts.m_Loops);
        values[IMPORTS] = modelPart(parts.m_Imports);
        values[BLOCK_PRIMES] = modelPart(parts.m_BlockPrimes);
        values[CONSTANTS] = modelPart(parts.m_Constants);
        values[SMALL_CONSTANTS] = modelPart(parts.m_SmallConstants);
        values[STRINGS] = modelPart(parts.m_Strings);
        values[PRIMARY_BLOCKS] = modelLogCount(left.m_Blocks);
        values[SECONDARY_BLOCKS] = modelLogCount(right.m_Blocks);
        values[PRIMARY_INSTRUCTIONS] = modelLogCount(left.m_Instructions);
        values[SECONDARY_INSTRUCTIONS] = modelLogCount(right.m_Instructions);
        const auto leftFolded = m_Folded.find(&primary);
        const auto rightFolded = m_Folded.find(&secondary);
        if (leftFolded != m_Folded.end() && rightFolded != m_Folded.end()) {
            values[FOLDED_CONTENT] = static_cast<float>(
                std::max(featureSimilarity(leftFolded->second.m_Features, right),
                         featureSimilarity(left, rightFolded->second.m_Features)));
        }
    }

    boost::unordered_flat_map<const CFlowGraph*, CFunctionFeatures> m_Features;
    boost::unordered_flat_map<const CFlowGraph*, CFoldedFeatures> m_Folded;
    CPredictions m_Predictions;
    boost::unordered_flat_map<const CFlowGraph*, CMatchedNeighbours> m_Neighbours[2];
    CCallVotes m_Votes;
    boost::unordered_flat_set<CPair> m_Aligned;
    const CAddressLocality* m_Locality = nullptr;
};

bool byAddresses(const CCandidate& left, const CCandidate& right) {
    return std::make_pair(left.m_Primary->getEntryPointAddress(),
                          left.m_Secondary->getEntryPointAddress()) <
           std::make_pair(right.m_Primary->getEntryPointAddress(),
                          right.m_Secondary->getEntryPointAddress());
}

// The candidates that are the clear best of their row and column, in
// primary address order. `candidates` must be in address order.
std::vector<CPair> selectMutualBest(const std::vector<CCandidate>& candidates, double threshold,
                                    double margin) {
    boost::unordered_flat_map<const CFlowGraph*, CRanking<const CFlowGraph*>> rows;
    boost::unordered_flat_map<const CFlowGraph*, CRanking<const CFlowGraph*>> columns;
    for (const CCandidate& candidate : candidates) {
        rows[candidate.m_Primary].offer(candidate.m_Score, candidate.m_Secondary);
        columns[candidate.m_Secondary].offer(candidate.m_Score, candidate.m_Primary);
    }
    std::vector<CPair> accepted;
    for (const CCandidate& candidate : candidates) {
        const auto& row = rows[candidate.m_Primary];
        const auto& column = columns[candidate.m_Secondary];
        if (candidate.m_Score >= threshold && row.m_Partner == candidate.m_Secondary &&
            column.m_Partner == candidate.m_Primary && candidate.m_Score - row.m_Second >= margin &&
            candidate.m_Score - column.m_Second >= margin) {
            accepted.emplace_back(candidate.m_Primary, candidate.m_Secondary);
        }
    }
    return accepted;
}

std::vector<CFlowGraph*> eligibleOf(const CFlowGraphs& functions) {
    std::vector<CFlowGraph*> eligible;
    for (CFlowGraph* function : functions) {
        if (isEligible(*function) && function->getBasicBlockCount() > 0) {
            eligible.push_back(function);
        }
    }
    return eligible;
}

void addAllPairs(const std::vector<CFlowGraph*>& primary, const std::vector<CFlowGraph*>& secondary,
                 std::size_t limit, boost::unordered_flat_set<CPair>& pairs) {
    if (primary.empty() || secondary.empty() || primary.size() * secondary.size() > limit) {
        return;
    }
    for (CFlowGraph* left : primary) {
        for (CFlowGraph* right : secondary) {
            pairs.emplace(left, right);
        }
    }
}

// The matches next to at least one free primary function, in match order:
// those that call one (first) and those that one calls (second). Only their
// neighbourhoods can give candidates.
std::pair<std::vector<const CFunctionMatch*>, std::vector<const CFunctionMatch*>>
matchesNextToFree(const std::vector<CFlowGraph*>& freePrimary, const CMatchIndexes& indexes,
                  CNeighbourhoodMemo& memo) {
    boost::unordered_flat_set<const CFunctionMatch*> callers;
    boost::unordered_flat_set<const CFunctionMatch*> callees;
    for (const CFlowGraph* function : freePrimary) {
        for (const bool calling : {false, true}) {
            const CNeighbourhoodMemo::CMatches& matches =
                memo.neighbourMatches(*function, calling, [&] {
                    return neighbourMatchesOf(*function, calling, indexes.m_Primary);
                });
            (calling ? callees : callers).insert(matches.begin(), matches.end());
        }
    }
    const auto inOrder = [](const boost::unordered_flat_set<const CFunctionMatch*>& set) {
        std::vector<const CFunctionMatch*> matches(set.begin(), set.end());
        std::sort(matches.begin(), matches.end(),
                  [](const CFunctionMatch* left, const CFunctionMatch* right) {
                      return left->getSerial() < right->getSerial();
                  });
        return matches;
    };
    return {inOrder(callers), inOrder(callees)};
}

// Candidate pairs from the neighbourhoods of the matches: the free callees
// of matched callers, and the free callers of matched callees.
void addNeighbourhoodPairs(const std::vector<const CFunctionMatch*>& callers,
                           const std::vector<const CFunctionMatch*>& callees,
                           const CMatchIndexes& indexes, CNeighbourhoodMemo& memo,
                           boost::unordered_flat_set<CPair>& pairs) {
    for (const bool calling : {true, false}) {
        for (const CFunctionMatch* match : calling ? callers : callees) {
            const auto& primary = memo.freeNeighbours(*match, true, calling, [&] {
                return freeNeighboursOf(*match->getPrimary(), calling, indexes.m_Primary);
            });
            const auto& secondary = memo.freeNeighbours(*match, false, calling, [&] {
                return freeNeighboursOf(*match->getSecondary(), calling, indexes.m_Secondary);
            });
            addAllPairs(primary, secondary, MAX_GROUP_PAIRS, pairs);
        }
    }
}

// The call votes of the matches `callers`, merged.
CCallVotes callVotes(const std::vector<const CFunctionMatch*>& callers,
                     const CMatchIndexes& indexes, CNeighbourhoodMemo& memo) {
    CCallVotes votes;
    for (const CFunctionMatch* match : callers) {
        mergeCallVotes(memo.votes(*match, [&] { return callVotesOf(*match, indexes); }), votes);
    }
    return votes;
}

// Candidate pairs among functions that call the same set of imports, or
// reference the same set of strings.
void addBucketPairs(const std::vector<CFlowGraph*>& primary,
                    const std::vector<CFlowGraph*>& secondary, CSimilarityScorer& scorer,
                    boost::unordered_flat_set<CPair>& pairs) {
    // (key, side, position): sorted, each bucket is a run of one key, its
    // primary functions first, each side in the order given.
    using CEntry = std::tuple<uint64_t, int, uint32_t>;
    std::vector<CEntry> entries;
    std::vector<CFlowGraph*> left;
    std::vector<CFlowGraph*> right;
    for (const bool imports : {true, false}) {
        entries.clear();
        const auto keyOf = [&](const CFlowGraph& function) {
            const CFunctionFeatures& features = scorer.features(function);
            return hashOfSet(imports ? features.m_Imports : features.m_Strings);
        };
        for (const int side : {0, 1}) {
            const std::vector<CFlowGraph*>& functions = side == 0 ? primary : secondary;
            for (std::size_t i = 0; i < functions.size(); ++i) {
                if (const uint64_t key = keyOf(*functions[i]); key != 0) {
                    entries.emplace_back(key, side, static_cast<uint32_t>(i));
                }
            }
        }
        std::sort(entries.begin(), entries.end());
        for (std::size_t first = 0; first < entries.size();) {
            left.clear();
            right.clear();
            std::size_t last = first;
            for (;
                 last < entries.size() && std::get<0>(entries[last]) == std::get<0>(entries[first]);
                 ++last) {
                const auto [key, side, position] = entries[last];
                (side == 0 ? left : right)
                    .push_back(side == 0 ? primary[position] : secondary[position]);
            }
            addAllPairs(left, right, MAX_BUCKET_PAIRS, pairs);
            first = last;
        }
    }
}

// The selection context of each candidate's hand-weighted score: how many
// candidates its row and its column have, and how far it is ahead of the
// best other one of each (negative when behind; missing when alone).
void addSelectionContext(const std::vector<CCandidate>& candidates,
                         std::vector<CPairEvidence>& evidence) {
    struct CLine {
        CRanking<std::size_t> m_Ranking;
        uint32_t m_Count = 0;
    };
    boost::unordered_flat_map<const CFlowGraph*, CLine> rows;
    boost::unordered_flat_map<const CFlowGraph*, CLine> columns;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        for (CLine* line : {&rows[candidates[i].m_Primary], &columns[candidates[i].m_Secondary]}) {
            line->m_Ranking.offer(candidates[i].m_Score, i);
            ++line->m_Count;
        }
    }
    const auto margin = [](const CLine& line, std::size_t i, double score) {
        if (line.m_Count < 2) {
            return MODEL_MISSING;
        }
        const double other =
            line.m_Ranking.m_Partner == i ? line.m_Ranking.m_Second : line.m_Ranking.m_Best;
        return static_cast<float>(score - other);
    };
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const CLine& row = rows[candidates[i].m_Primary];
        const CLine& column = columns[candidates[i].m_Secondary];
        evidence[i][ROW_CANDIDATES] = modelLogCount(row.m_Count);
        evidence[i][COLUMN_CANDIDATES] = modelLogCount(column.m_Count);
        evidence[i][ROW_MARGIN] = margin(row, i, candidates[i].m_Score);
        evidence[i][COLUMN_MARGIN] = margin(column, i, candidates[i].m_Score);
    }
}

std::vector<CCandidate> scoreAll(const boost::unordered_flat_set<CPair>& pairs,
                                 CSimilarityScorer& scorer, const CMatchingContext& context,
                                 const CScoring& scoring) {
    std::vector<CCandidate> candidates;
    candidates.reserve(pairs.size());
    for (const CPair& pair : pairs) {
        candidates.push_back({pair.first, pair.second, 0.0});
    }
    // Sorted before scoring, so that everything after depends on the pairs
    // only, never on the hash order.
    std::sort(candidates.begin(), candidates.end(), byAddresses);
    // Every function's features are computed first: scoring then only reads
    // (the features, the matches, the votes, the layout), so the candidates
    // can be scored on several threads, each score its pair's own.
    for (const CCandidate& candidate : candidates) {
        scorer.features(*candidate.m_Primary);
        scorer.features(*candidate.m_Secondary);
        if (scoring.needsEvidence()) {
            scorer.fold(*candidate.m_Primary);
            scorer.fold(*candidate.m_Secondary);
        }
    }
    std::vector<CPairEvidence> evidence(scoring.needsEvidence() ? candidates.size() : 0);
    scorer.takeNeighbours(candidates, context.m_Store.getIndexes());
    constexpr std::size_t CHUNK = 64;
    runInParallel((candidates.size() + CHUNK - 1) / CHUNK, context.m_Threads,
                  [&](unsigned, std::size_t chunk) {
                      const std::size_t end = std::min(candidates.size(), (chunk + 1) * CHUNK);
                      for (std::size_t i = chunk * CHUNK; i < end; ++i) {
                          candidates[i].m_Score =
                              scorer.score(*candidates[i].m_Primary, *candidates[i].m_Secondary,
                                           evidence.empty() ? nullptr : &evidence[i]);
                      }
                  });
    if (evidence.empty()) {
        return candidates;
    }
    addSelectionContext(candidates, evidence);
    if (scoring.m_Dump != nullptr) {
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            scoring.m_Dump->candidate(candidates[i].m_Primary->getEntryPointAddress(),
                                      candidates[i].m_Secondary->getEntryPointAddress(),
                                      evidence[i]);
        }
    }
    if (scoring.m_Model != nullptr) {
        // Pairs that hardly agree in anything are left at 0 unpredicted:
        // most candidates are such, and none of them was ever accepted on
        // the training programs.
        // A pair whose evidence is what it was in an earlier round keeps
        // its prediction: most of a round's pairs are far from its new
        // matches.
        CSimilarityScorer::CPredictions& known = scorer.predictions();
        std::vector<CPairEvidence> telling;
        std::vector<std::size_t> positions;
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            const bool shown = candidates[i].m_Score >= MIN_PREDICTED_HAND_SCORE;
            candidates[i].m_Score = 0.0;
            if (!shown) {
                continue;
            }
            const auto found =
                known.find(CPair(candidates[i].m_Primary, candidates[i].m_Secondary));
            if (found != known.end() &&
                std::memcmp(found->second.m_Evidence.data(), evidence[i].data(),
                            sizeof(CPairEvidence)) == 0) {
                candidates[i].m_Score = found->second.m_Probability;
            } else {
                telling.push_back(evidence[i]);
                positions.push_back(i);
            }
        }
        const std::vector<float> probabilities =
            scoring.m_Model->predict(telling, context.m_Threads);
        for (std::size_t i = 0; i < positions.size(); ++i) {
            CCandidate& candidate = candidates[positions[i]];
            candidate.m_Score = probabilities[i];
            known[CPair(candidate.m_Primary, candidate.m_Secondary)] = {telling[i],
                                                                        probabilities[i]};
        }
    }
    return candidates;
}

// The score of each accepted pair, in the order of `accepted` (both in
// address order).
std::vector<double> scoresOf(const std::vector<CPair>& accepted,
                             const std::vector<CCandidate>& candidates) {
    std::vector<double> scores;
    auto candidate = candidates.begin();
    for (const CPair& pair : accepted) {
        while (candidate->m_Primary != pair.first || candidate->m_Secondary != pair.second) {
            ++candidate;
        }
        scores.push_back(candidate->m_Score);
    }
    return scores;
}

// Stores the accepted pairs of `candidates`; with a model, each match's
// confidence is its calibrated probability.
bool storeMatches(const std::vector<CPair>& accepted, const std::vector<CCandidate>& candidates,
                  const std::string& name, const CScoring& scoring, CMatchingContext& context) {
    bool matched = false;
    const std::vector<double> scores = scoresOf(accepted, candidates);
    for (std::size_t i = 0; i < accepted.size(); ++i) {
        const CPair& pair = accepted[i];
        if (scoring.m_Dump != nullptr) {
            scoring.m_Dump->accepted(pair.first->getEntryPointAddress(),
                                     pair.second->getEntryPointAddress(), scores[i]);
        }
        const auto [match, inserted] = context.m_Store.add(*pair.first, *pair.second, name);
        if (inserted && scoring.m_Model != nullptr) {
            match->setModelConfidence(scoring.m_Model->calibrated(scores[i]));
        }
        if (inserted) {
            completeFunctionMatch(*match, context);
            matched = true;
        }
    }
    return matched;
}

// Every candidate of the whole program, scored, in address order.
std::vector<CCandidate> scoreWholeProgram(CAddressLocality& locality, CSimilarityScorer& scorer,
                                          CNeighbourhoodMemo& memo, const CMatchingContext& context,
                                          const CScoring& scoring) {
    locality.refresh();
    const std::vector<CFlowGraph*> freePrimary = locality.freePrimary();
    const std::vector<CFlowGraph*> freeSecondary = locality.freeSecondary();
    if (freePrimary.empty() || freeSecondary.empty()) {
        return {};
    }
    const CMatchIndexes indexes = context.m_Store.getIndexes();
    const auto [callers, callees] = matchesNextToFree(freePrimary, indexes, memo);
    boost::unordered_flat_set<CPair> pairs;
    scorer.setVotes(callVotes(callers, indexes, memo));
    for (const auto& vote : scorer.getVotes()) {
        pairs.insert(vote.first);
    }
    addNeighbourhoodPairs(callers, callees, indexes, memo, pairs);
    locality.addCandidates(MAX_BUCKET_PAIRS, pairs);
    const std::vector<CPair> aligned =
        locality.alignGaps(MAX_BUCKET_PAIRS, ALIGNMENT_BIAS,
                           [&](const CFlowGraph& primary, const CFlowGraph& secondary) {
                               // Computing one function's features may move those of the other:
                               // both are computed before either is read.
                               scorer.features(primary);
                               const CFunctionFeatures& right = scorer.features(secondary);
                               return featureSimilarity(scorer.features(primary), right);
                           });
    scorer.setAligned({aligned.begin(), aligned.end()});
    addBucketPairs(freePrimary, freeSecondary, scorer, pairs);
    scorer.setLocality(&locality);
    std::vector<CCandidate> candidates = scoreAll(pairs, scorer, context, scoring);
    scorer.setLocality(nullptr);
    return candidates;
}

bool matchWholeProgram(const std::string& name, CMatchingContext& context,
                       const CScoring& scoring) {
    CSimilarityScorer scorer;
    CAddressLocality locality(context);
    CNeighbourhoodMemo memo;
    bool matched = false;
    const CSelection& selection = scoring.m_Selection;
    double threshold = selection.m_First;
    // The call-site votes read the block matches of the matches made so far.
    completePendingMatches(context);
    std::vector<CCandidate> candidates =
        scoreWholeProgram(locality, scorer, memo, context, scoring);
    for (int round = 0; round < MAX_ROUNDS && !candidates.empty(); ++round) {
        const std::size_t before = context.m_Store.getStepMatches().size();
        if (scoring.m_Dump != nullptr) {
            scoring.m_Dump->round(round, threshold);
        }
        if (storeMatches(selectMutualBest(candidates, threshold, selection.m_Margin), candidates,
                         name, scoring, context)) {
            matched = true;
            completePendingMatches(context);
            memo.forgetAround(std::span(context.m_Store.getStepMatches()).subspan(before));
            candidates = scoreWholeProgram(locality, scorer, memo, context, scoring);
        } else if (threshold - selection.m_Step >= selection.m_Floor - 1e-9) {
            // Nothing changed: the same scores, a lower bar.
            threshold -= selection.m_Step;
        } else {
            break;
        }
    }
    return matched;
}

} // namespace

// The step over the whole program or over the group of `call`.
bool findSimilarityMatches(const CFunctionStepCall& call, const std::string& name,
                           CScoring scoring) {
    CMatchingContext& context = call.m_Context;
    if (context.isWholeProgram(call.m_PrimaryCandidates, true) &&
        context.isWholeProgram(call.m_SecondaryCandidates, false)) {
        // Only the whole-program runs are written for training: the groups
        // are few and small.
        const std::unique_ptr<CPairEvidenceDump> dump = CPairEvidenceDump::open(context);
        scoring.m_Dump = dump.get();
        return matchWholeProgram(name, context, scoring);
    }
    boost::unordered_flat_set<CPair> pairs;
    addAllPairs(eligibleOf(call.m_PrimaryCandidates), eligibleOf(call.m_SecondaryCandidates),
                MAX_GROUP_PAIRS, pairs);
    if (pairs.empty()) {
        return false;
    }
    CSimilarityScorer scorer;
    const std::vector<CCandidate> candidates = scoreAll(pairs, scorer, context, scoring);
    return storeMatches(
        selectMutualBest(candidates, scoring.m_Selection.m_Floor, scoring.m_Selection.m_Margin),
        candidates, name, scoring, context);
}

bool CMatchingStepSimilarity::findMatches(const CFunctionStepCall& call) {
    return findSimilarityMatches(call, getName(), {});
}

CMatchingStepLearnedSimilarity::CMatchingStepLearnedSimilarity(const CFunctionStepRow& row,
                                                               pugi::xml_node config)
    : CMatchingStep(row, config),
      m_Threshold(readStepShare(config, "FunctionMatching", row.m_Name, "threshold",
                                DEFAULT_LEARNED_THRESHOLD)),
      m_Margin(readStepShare(config, "FunctionMatching", row.m_Name, "margin",
                             DEFAULT_LEARNED_MARGIN)) {}

bool CMatchingStepLearnedSimilarity::findMatches(const CFunctionStepCall& call) {
    CScoring scoring;
    scoring.m_Model = &CLearnedPairScore::builtIn();
    if (call.m_Context.isWholeProgram(call.m_PrimaryCandidates, true)) {
        // Which model made the matches, once per diff.
        CLogMessage().stream() << logLinePrefix << "learned pair score model "
                               << scoring.m_Model->getVersion() << logLineSuffix;
    }
    scoring.m_Selection = {std::max(LEARNED_FIRST_THRESHOLD, m_Threshold), LEARNED_THRESHOLD_STEP,
                           m_Threshold, m_Margin};
    return findSimilarityMatches(call, getName(), scoring);
}
