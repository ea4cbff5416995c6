// The function matching driver, the generic key matcher and call reference
// matching.
#include "functionmatching.h"

#include "basicblockmatching.h"
#include "logging.h"
#include "matchingconfiguration.h"
#include "parallel.h"
#include "progress.h"
#include "scores.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <limits>
#include <memory>
#include <vector>

bool isEligible(const CFlowGraph& function) {
    return function.getFunctionMatch() == nullptr &&
           (!function.isLibrary() || !function.isTrivial());
}

void completeFunctionMatch(CFunctionMatch& match, CMatchingContext& context) {
    if (context.m_DeferBlockMatching &&
        match.getPrimary()->getBasicBlockCount() + match.getSecondary()->getBasicBlockCount() >=
            context.m_MinDeferredBlocks) {
        context.m_PendingMatches.emplace_back(&match, context.getLatestSerial());
        return;
    }
    matchBasicBlocks(match, context);
    scoreMatch(match, context.m_Configuration);
}

void completePendingMatches(CMatchingContext& context) {
    // Fewer than this are not worth starting threads for.
    constexpr std::size_t MIN_PARALLEL = 16;
    std::vector<std::pair<CFunctionMatch*, uint32_t>> pending;
    pending.swap(context.m_PendingMatches);
    const unsigned threads = pending.size() < MIN_PARALLEL ? 1 : context.m_Threads;
    while (context.m_Workers.size() + 1 < threads) {
        context.m_Workers.push_back(std::make_unique<CMatchingContext>(
            context.m_PrimaryCallGraph, context.m_SecondaryCallGraph, context.m_PrimaryFunctions,
            context.m_SecondaryFunctions, context.m_Matches, context.m_Configuration));
    }
    const double ownBefore = basicBlockMatchingSeconds();
    const auto start = std::chrono::steady_clock::now();
    // Each match's blocks are its own, and the only thing block matching reads
    // of other matches is which functions were matched at the time (the call
    // reference key), so the matches can be done in any order.
    runInParallel(pending.size(), threads, [&](unsigned worker, std::size_t item) {
        CMatchingContext& own = worker == 0 ? context : *context.m_Workers[worker - 1];
        const auto [match, latest] = pending[item];
        own.m_LatestVisibleSerial = latest;
        matchBasicBlocks(*match, own);
        own.m_LatestVisibleSerial = std::numeric_limits<uint32_t>::max();
        scoreMatch(*match, context.m_Configuration);
    });
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    addBasicBlockMatchingSeconds(wall - (basicBlockMatchingSeconds() - ownBefore));
}

namespace {

// Fills `functions` with the unmatched callees (`callees`) or callers of
// `vertex` that have flow graphs; returns whether there are any, whether or
// not `functions` takes them. `matched`, when given, tells for every vertex of
// the call graph whether its function is matched, which spares reading the
// flow graphs of the matched ones. `pairable`, when given with `matched`,
// keeps out of `functions` the ones it does not contain, without reading
// their flow graphs either.
bool unmatchedNeighboursOf(const CCallGraph& callGraph, CCallGraph::Vertex vertex, bool callees,
                           CFlowGraphs& functions, const CMatchesByVertex* matched = nullptr,
                           const CPairableFunctions* pairable = nullptr,
                           CPairableFunctions::ESide side = CPairableFunctions::PRIMARY) {
    functions.clear();
    bool any = false;
    callGraph.forEachCall(
        vertex, callees, [&](const CCallGraph::Edge& edge, CCallGraph::Vertex other) {
            if ((matched != nullptr && matched->isMatched(other)) || callGraph.isDuplicate(edge)) {
                return;
            }
            CFlowGraph* neighbour = callGraph.getFlowGraph(other);
            if (neighbour == nullptr) {
                return;
            }
            if (matched != nullptr && pairable != nullptr && !pairable->contains(side, other)) {
                any = true;
                return;
            }
            if (neighbour->getFunctionMatch() == nullptr) {
                any = true;
                functions.insert(neighbour);
            }
        });
    return any;
}

} // namespace

void unmatchedCallees(const CCallGraph& callGraph, uint64_t address, CFlowGraphs& functions) {
    unmatchedNeighboursOf(callGraph, callGraph.getVertex(address), true, functions);
}

void unmatchedCallers(const CCallGraph& callGraph, uint64_t address, CFlowGraphs& functions) {
    unmatchedNeighboursOf(callGraph, callGraph.getVertex(address), false, functions);
}

namespace {

// Per call graph vertex, the neighbourhoods that a sweep found without
// unmatched functions. Only a verification step takes matches back, so such a
// neighbourhood stays empty until then (reset), and later sweeps skip it
// instead of walking its calls again.
class CExhaustedNeighbourhoods {
public:
    static constexpr uint8_t CALLEES = 1;
    static constexpr uint8_t CALLERS = 2;

    // Over `callGraph`, the call graph of `side`, whose matched functions
    // `matched` knows when it covers `matches`.
    CExhaustedNeighbourhoods(const CCallGraph& callGraph, CPairableFunctions::ESide side,
                             const CMatchesByVertex& matched, const CFunctionMatches& matches)
        : m_CallGraph(callGraph), m_Side(side), m_Matched(matched), m_Matches(matches),
          m_Flags(callGraph.getVertexCount(), 0) {}

    // Fills `functions` with the unmatched callees (CALLEES) or callers
    // (CALLERS) of `function`; returns whether there are any.
    bool collect(const CFlowGraph& function, uint8_t direction, CFlowGraphs& functions) {
        const CCallGraph::Vertex vertex = m_CallGraph.getVertex(function);
        if (vertex >= m_Flags.size()) {
            // Not a function of this call graph: no memory to keep.
            const uint64_t address = function.getEntryPointAddress();
            direction == CALLEES ? unmatchedCallees(m_CallGraph, address, functions)
                                 : unmatchedCallers(m_CallGraph, address, functions);
            return !functions.empty();
        }
        return collectAt(vertex, direction, functions);
    }

    // As collect for the function of `vertex`, a vertex of the call graph;
    // with `pairable`, only the pairable ones, which the return value is
    // about then.
    bool collectAt(CCallGraph::Vertex vertex, uint8_t direction, CFlowGraphs& functions,
                   const CPairableFunctions* pairable = nullptr) {
        if (isExhausted(vertex, direction)) {
            functions.clear();
            return false;
        }
        const CMatchesByVertex* matched = m_Matched.covers(m_Matches) ? &m_Matched : nullptr;
        if (!unmatchedNeighboursOf(m_CallGraph, vertex, direction == CALLEES, functions, matched,
                                   pairable, m_Side)) {
            m_Flags[vertex] |= direction;
        }
        return !functions.empty();
    }

    // Whether a sweep found the neighbourhood empty since the last reset.
    bool isExhausted(CCallGraph::Vertex vertex, uint8_t direction) const {
        return (m_Flags[vertex] & direction) != 0;
    }

    // Forgets every empty neighbourhood.
    void reset() { std::fill(m_Flags.begin(), m_Flags.end(), 0); }

private:
    const CCallGraph& m_CallGraph;
    const CPairableFunctions::ESide m_Side;
    const CMatchesByVertex& m_Matched;
    const CFunctionMatches& m_Matches;
    std::vector<uint8_t> m_Flags;
};

// One neighbourhood sweep of `step`: first the callees, then the callers of
// every match. The walk follows the live match set, so a match stored behind
// the current position is visited in the same walk.
bool sweepNeighbourhoods(CMatchingContext& context, CMatchingStepRange steps,
                         CExhaustedNeighbourhoods& primaryExhausted,
                         CExhaustedNeighbourhoods& secondaryExhausted) {
    CMatchingStep& step = *steps.front();
    bool matched = false;
    CFlowGraphs primary;
    CFlowGraphs secondary;
    // Every match's secondary function is then a vertex of the secondary
    // call graph, the one the match keeps.
    const bool secondaryIndexed = context.completeMatchIndexes().m_Secondary != nullptr;
    CPairableFunctions* pairable = context.m_PairableFunctions.holds(context.m_RemovedMatches)
                                       ? &context.m_PairableFunctions
                                       : nullptr;
    for (const uint8_t direction :
         {CExhaustedNeighbourhoods::CALLEES, CExhaustedNeighbourhoods::CALLERS}) {
        // Both sides must have unmatched neighbours; the secondary is not
        // looked at when the primary has none.
        const auto visit = [&](const CFunctionMatch& match, bool primaryFree) {
            if (primaryFree &&
                (secondaryIndexed
                     ? secondaryExhausted.collectAt(match.getSecondaryVertex(), direction,
                                                    secondary, pairable)
                     : secondaryExhausted.collect(*match.getSecondary(), direction, secondary))) {
                matched |= step.findMatches(
                    {match.getPrimary(), match.getSecondary(), primary, secondary, context, steps});
            }
        };
        const CMatchesByVertex& byVertex = context.m_MatchesByPrimaryVertex;
        if (!byVertex.covers(context.m_Matches)) {
            for (auto match = context.m_Matches.begin(); match != context.m_Matches.end();
                 ++match) {
                visit(*match, primaryExhausted.collect(*match->getPrimary(), direction, primary));
            }
            continue;
        }
        // The same matches in the same order (see CMatchesByVertex), without
        // reading a match whose primary neighbourhood is known to be empty;
        // for a key step only those next to a function it can pair.
        const auto visitAt = [&](CCallGraph::Vertex vertex) {
            if (primaryExhausted.isExhausted(vertex, direction)) {
                return;
            }
            if (CFunctionMatch* match = byVertex.at(vertex)) {
                visit(*match, primaryExhausted.collectAt(vertex, direction, primary, pairable));
            }
        };
        const std::vector<CCallGraph::Vertex>* listed =
            pairable != nullptr
                ? pairable->primaryVerticesNextTo(direction == CExhaustedNeighbourhoods::CALLEES)
                : nullptr;
        if (listed != nullptr) {
            std::for_each(listed->begin(), listed->end(), visitAt);
        } else {
            for (CCallGraph::Vertex vertex = 0; vertex < byVertex.size(); ++vertex) {
                visitAt(vertex);
            }
        }
    }
    return matched;
}

// The record that the whole-program call of a step that keys functions alone
// notes the functions in, which its sweeps can still pair; null for any other
// call.
CPairableFunctions* pairableRecordOf(const CFunctionStepCall& call) {
    CMatchingContext& context = call.m_Context;
    const bool wholeProgram = call.m_PrimaryParent == nullptr &&
                              &call.m_PrimaryCandidates == &context.m_PrimaryFunctions &&
                              &call.m_SecondaryCandidates == &context.m_SecondaryFunctions;
    return wholeProgram && context.m_PairableFunctions.isRecording() ? &context.m_PairableFunctions
                                                                     : nullptr;
}

// Notes the functions of a key group with both sides in `pairable`, when
// given; a pair matched from its group needs no note.
template <typename Group>
void notePairable(CPairableFunctions* pairable, Group primaryGroup, Group secondaryGroup) {
    if (pairable == nullptr) {
        return;
    }
    for (const auto& entry : primaryGroup) {
        pairable->add(CPairableFunctions::PRIMARY, *entry.second);
    }
    for (const auto& entry : secondaryGroup) {
        pairable->add(CPairableFunctions::SECONDARY, *entry.second);
    }
}

template <typename Key>
bool findByKeyImpl(const CFunctionStepCall& call, const CFunctionKeyMap<Key>& primary,
                   const CFunctionKeyMap<Key>& secondary) {
    CMatchingContext& context = call.m_Context;
    const std::string& name = call.m_Remaining.front()->getName();
    const CMatchingStepRange rest = call.m_Remaining.subspan(1);
    const uint32_t mark = 1u << (rest.size() % 32);
    bool result = false;
    CPairableFunctions* pairable = pairableRecordOf(call);
    using Group = std::span<const typename CFunctionKeyMap<Key>::Entry>;
    forEachKeyGroup(primary, secondary, [&](Group primaryGroup, Group secondaryGroup) {
        if (secondaryGroup.empty()) {
            return;
        }
        if (primaryGroup.size() == 1 && secondaryGroup.size() == 1) {
            const auto [match, inserted] = addFunctionMatch(
                *primaryGroup.front().second, *secondaryGroup.front().second, name, context);
            if (inserted) {
                completeFunctionMatch(*match, context);
                result = true;
            } else {
                notePairable(pairable, primaryGroup, secondaryGroup);
            }
            return;
        }
        notePairable(pairable, primaryGroup, secondaryGroup);
        if (rest.empty()) {
            return;
        }
        // Drill down: the next step gets the functions it could not tell
        // apart, still in the same parent context.
        CFlowGraphs primarySubset;
        CFlowGraphs secondarySubset;
        for (const auto& [key, function] : primaryGroup) {
            primarySubset.insert(primarySubset.end(), function);
            function->setStepFlags(function->getStepFlags() | mark);
        }
        for (const auto& [key, function] : secondaryGroup) {
            secondarySubset.insert(secondarySubset.end(), function);
            function->setStepFlags(function->getStepFlags() | mark);
        }
        result |= rest.front()->findMatches({call.m_PrimaryParent, call.m_SecondaryParent,
                                             primarySubset, secondarySubset, context, rest});
    });
    return result;
}

// Where the call reference walk of one match stands.
struct CCallReferenceFrame {
    CFunctionMatch* m_Match;
    CBasicBlockMatches::const_iterator m_BlockMatch;
    std::size_t m_Call;
};

} // namespace

bool findByKey(const CFunctionStepCall& call, const CFunctionKeyMap<double>& primary,
               const CFunctionKeyMap<double>& secondary) {
    return findByKeyImpl(call, primary, secondary);
}

bool findByKey(const CFunctionStepCall& call, const CFunctionKeyMap<uint64_t>& primary,
               const CFunctionKeyMap<uint64_t>& secondary) {
    return findByKeyImpl(call, primary, secondary);
}

void matchCallReferences(CFunctionMatch& match, CMatchingContext& context) {
    const std::string& name = callReferenceMatchingName();
    const CCallGraph& primaryCallGraph = context.m_PrimaryCallGraph;
    const CCallGraph& secondaryCallGraph = context.m_SecondaryCallGraph;
    // Depth first like a recursion, but on an explicit stack: a chain of
    // calls can be as long as the program has functions.
    // Every new match is stored through addFunctionMatch, so an index that
    // covers the set now keeps covering it.
    const CMatchesByVertex* primaryMatched = context.completeMatchIndexes().m_Primary;
    std::vector<CCallReferenceFrame> stack;
    stack.push_back({&match, match.getBasicBlockMatches().begin(), 0});
    while (!stack.empty()) {
        CCallReferenceFrame& frame = stack.back();
        const CFlowGraph& primary = *frame.m_Match->getPrimary();
        const CFlowGraph& secondary = *frame.m_Match->getSecondary();
        if (frame.m_BlockMatch == frame.m_Match->getBasicBlockMatches().end()) {
            CFunctionMatch* done = frame.m_Match;
            stack.pop_back();
            if (!stack.empty()) {
                scoreMatch(*done, context.m_Configuration);
            }
            continue;
        }
        const CFlowGraph::Vertex primaryBlock =
            primary.getVertex(frame.m_BlockMatch->getPrimaryAddress());
        const CFlowGraph::Vertex secondaryBlock =
            secondary.getVertex(frame.m_BlockMatch->getSecondaryAddress());
        const std::span<const uint64_t> primaryTargets = primary.getCallTargets(primaryBlock);
        const std::span<const uint64_t> secondaryTargets = secondary.getCallTargets(secondaryBlock);
        if (primaryTargets.empty() || primaryTargets.size() != secondaryTargets.size() ||
            frame.m_Call >= primaryTargets.size()) {
            ++frame.m_BlockMatch;
            frame.m_Call = 0;
            continue;
        }
        const std::size_t call = frame.m_Call++;
        const CCallGraph::Vertex primaryVertex =
            primaryCallGraph.getCalleeVertex(primary, primaryBlock, call);
        if (primaryVertex == CCallGraph::ms_InvalidVertex) {
            continue;
        }
        // A callee that is the primary function of a match is done.
        if (primaryMatched != nullptr && primaryMatched->isMatched(primaryVertex)) {
            continue;
        }
        CFlowGraph* primaryCallee = primaryCallGraph.getFlowGraph(primaryVertex);
        if (primaryCallee != nullptr && primaryCallee->getFunctionMatch() != nullptr) {
            continue;
        }
        const CCallGraph::Vertex secondaryVertex =
            secondaryCallGraph.getCalleeVertex(secondary, secondaryBlock, call);
        if (secondaryVertex == CCallGraph::ms_InvalidVertex) {
            continue;
        }
        CFlowGraph* secondaryCallee = secondaryCallGraph.getFlowGraph(secondaryVertex);
        if (primaryCallee == nullptr || secondaryCallee == nullptr) {
            continue;
        }
        const auto [added, inserted] =
            addFunctionMatch(*primaryCallee, *secondaryCallee, name, context);
        if (inserted) {
            matchBasicBlocks(*added, context);
            stack.push_back({added, added->getBasicBlockMatches().begin(), 0});
        }
    }
}

namespace {

void matchFunctionSteps(CMatchingContext& context) {
    const CMatchingStepList& steps = context.m_Configuration.getFunctionSteps();
    CExhaustedNeighbourhoods primaryExhausted(context.m_PrimaryCallGraph,
                                              CPairableFunctions::PRIMARY,
                                              context.m_MatchesByPrimaryVertex, context.m_Matches);
    CExhaustedNeighbourhoods secondaryExhausted(
        context.m_SecondaryCallGraph, CPairableFunctions::SECONDARY,
        context.m_MatchesBySecondaryVertex, context.m_Matches);
    CProgress progress("matching functions, step", steps.size());
    for (std::size_t first = 0; first < steps.size(); ++first) {
        progress.update(first + 1);
        const CMatchingStepRange remaining = CMatchingStepRange(steps).subspan(first);
        CMatchingStep& step = *remaining.front();
        context.m_NewMatches.clear();
        // The line is finished after the step has run; it is written whole,
        // since other diffs may be logging on other threads meanwhile.
        CLogMessage line;
        line.stream() << logLinePrefix << " " << step.getName();

        const uint32_t removedBefore = context.m_RemovedMatches;
        if (step.keysFunctionsAlone()) {
            context.m_PairableFunctions.start(context.m_PrimaryCallGraph,
                                              context.m_SecondaryCallGraph, removedBefore);
        }
        step.findMatches({nullptr, nullptr, context.m_PrimaryFunctions,
                          context.m_SecondaryFunctions, context, remaining});
        if (context.m_RemovedMatches != removedBefore) {
            // Neighbourhoods emptied by the matches taken back have free
            // functions again.
            primaryExhausted.reset();
            secondaryExhausted.reset();
        }
        while (step.sweepsNeighbourhoods() &&
               sweepNeighbourhoods(context, remaining, primaryExhausted, secondaryExhausted)) {
        }
        context.m_PairableFunctions.stop();
        completePendingMatches(context);

        // Matches made by call reference matching are appended but not
        // walked again: their calls have been followed already.
        const std::size_t made = context.m_NewMatches.size();
        for (std::size_t index = 0; index < made; ++index) {
            matchCallReferences(*context.m_NewMatches[index], context);
        }
        line.stream() << " " << context.m_NewMatches.size() << "/" << context.m_Matches.size()
                      << logLineSuffix;
    }
}

} // namespace

void matchFunctions(CMatchingContext& context) {
    // Deferring ends with this call, also when a step throws; the indexes of
    // the matches by vertex are for the steps, and the results are written
    // without them.
    struct CDeferral {
        CMatchingContext& m_Context;
        ~CDeferral() {
            m_Context.m_DeferBlockMatching = false;
            m_Context.m_PendingMatches.clear();
            m_Context.m_MatchesByPrimaryVertex.release();
            m_Context.m_MatchesBySecondaryVertex.release();
            m_Context.releaseFunctionsInOrder();
        }
    } deferral{context};
    context.m_DeferBlockMatching = context.m_Threads > 1;
    matchFunctionSteps(context);
}
