// The diff being matched: both executables, their candidate sets, the match
// set being filled and the per-diff state of the matching steps.
#pragma once

#include "callgraph.h"
#include "edgemdindexcache.h"
#include "flowgraphs.h"
#include "functionmatch.h"
#include "functionsinorder.h"
#include "matchesbyvertex.h"
#include "pairablefunctions.h"

#include <boost/unordered/unordered_flat_set.hpp>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class CMatchingConfiguration;

class CMatchingContext {
public:
    // A context over the given executables and match set (which the caller
    // owns), matching with the steps of `configuration`.
    CMatchingContext(CCallGraph& primaryCallGraph, CCallGraph& secondaryCallGraph,
                     CFlowGraphs& primaryFunctions, CFlowGraphs& secondaryFunctions,
                     CFunctionMatches& matches, const CMatchingConfiguration& configuration)
        : m_PrimaryCallGraph(primaryCallGraph), m_SecondaryCallGraph(secondaryCallGraph),
          m_PrimaryFunctions(primaryFunctions), m_SecondaryFunctions(secondaryFunctions),
          m_Matches(matches), m_Configuration(configuration),
          m_CallReferenceAlgorithm(callReferenceAlgorithmOf(configuration)) {}

    CMatchingContext(const CMatchingContext&) = delete;
    CMatchingContext& operator=(const CMatchingContext&) = delete;

    // Drill-down bits of the blocks of the pair being basic-block matched.
    // They are kept here rather than in the blocks' flag words, so that no
    // list length can reach the loop-entry bit and no mark outlives the diff.
    // A pair's blocks are matched in one go, so only the marks of the latest
    // pair are kept: a graph of a third function starts afresh with zero bits
    // for both sides of its pair.
    uint32_t getBlockMarks(const CFlowGraph& graph, CFlowGraph::Vertex vertex);
    void addBlockMark(const CFlowGraph& graph, CFlowGraph::Vertex vertex, uint32_t bits);
    // Forgets all block marks; called when a pair's block matching starts.
    void resetBlockMarks();
    // MD indices of the edges and blocks of the pair being basic-block
    // matched (reset with the block marks).
    CEdgeMdIndexCache& edgeMdIndices() { return m_EdgeMdIndices; }
    // The indexes of the match set by vertex that hold every match of it.
    CMatchIndexes completeMatchIndexes() const {
        return {m_MatchesByPrimaryVertex.covers(m_Matches) ? &m_MatchesByPrimaryVertex : nullptr,
                m_MatchesBySecondaryVertex.covers(m_Matches) ? &m_MatchesBySecondaryVertex
                                                             : nullptr};
    }
    // The functions of the primary or the secondary side as a flat array in
    // the order of their set, built when first asked. Function matching
    // releases both when it ends; the sets must not change meanwhile.
    const CFunctionsInOrder& functionsInOrder(bool primary);
    void releaseFunctionsInOrder();
    // Serial number of the latest stored match (0 before the first).
    uint32_t getLatestSerial() const { return m_NextSerial - 1; }

    CCallGraph& m_PrimaryCallGraph;
    CCallGraph& m_SecondaryCallGraph;
    CFlowGraphs& m_PrimaryFunctions;
    CFlowGraphs& m_SecondaryFunctions;
    CFunctionMatches& m_Matches;
    // The same matches by the vertex of their primary and of their
    // secondary function, kept up to date by addFunctionMatch and
    // removeFunctionMatch.
    CMatchesByVertex m_MatchesByPrimaryVertex{m_PrimaryCallGraph, CMatchesByVertex::ESide::PRIMARY};
    CMatchesByVertex m_MatchesBySecondaryVertex{m_SecondaryCallGraph,
                                                CMatchesByVertex::ESide::SECONDARY};
    // While a key step that keys functions alone runs, the functions its
    // whole-program call found in key groups of both sides.
    CPairableFunctions m_PairableFunctions;
    // Matches created during the function step now running, in creation
    // order.
    std::vector<CFunctionMatch*> m_NewMatches;
    const CMatchingConfiguration& m_Configuration;
    // Threads the steps may use for work whose results do not depend on how
    // it is divided (the same bytes at any count); 1 when the diff runs
    // beside others, as in batch mode.
    unsigned m_Threads = 1;
    // While set, completeFunctionMatch leaves the basic block matching of a
    // new match for the next completePendingMatches, which runs them on
    // m_Threads threads. Set by matchFunctions when it may use more than one.
    bool m_DeferBlockMatching = false;
    // Pairs with fewer blocks (both sides together) are matched right away
    // all the same: their blocks are in the cache at that moment, and later,
    // on two threads, they would mostly wait for memory and for the
    // allocator's lock (synthetic 10^5 functions: block matching took 0.75 s
    // right away, 1.5 s deferred, 2.1 s deferred on two threads).
    uint32_t m_MinDeferredBlocks = 64;
    // Matches stored but not yet basic-block matched, in the order of
    // completeFunctionMatch, each with the serial number of the latest match
    // stored at that time. Their block matches, similarity and confidence
    // are missing until completePendingMatches: code that reads those of the
    // matches made so far calls it first.
    std::vector<std::pair<CFunctionMatch*, uint32_t>> m_PendingMatches;
    // Basic block matching takes function matches with a higher serial
    // number as not made yet: a pending match's blocks are matched as they
    // would have been when completeFunctionMatch was called.
    uint32_t m_LatestVisibleSerial = std::numeric_limits<uint32_t>::max();
    // Matches taken back by removeFunctionMatch during the diff.
    uint32_t m_RemovedMatches = 0;
    // The stored matches made under the name of call reference matching
    // (callReferenceMatchingName), which a verification step reads without
    // walking the whole set.
    boost::unordered_flat_set<CFunctionMatch*> m_CallReferenceMatches;
    // Contexts of the other threads of completePendingMatches (block marks
    // and edge MD indices are per thread); made when first needed.
    std::vector<std::unique_ptr<CMatchingContext>> m_Workers;

private:
    friend std::pair<CFunctionMatch*, bool> addFunctionMatch(CFlowGraph&, CFlowGraph&,
                                                             const std::string&, CMatchingContext&);

    std::vector<uint32_t>& marksOf(const CFlowGraph& graph);

    // The interned name of call reference matching in `configuration`, null
    // when the configuration does not know it.
    static const std::string* callReferenceAlgorithmOf(const CMatchingConfiguration& configuration);

    const std::string* m_CallReferenceAlgorithm;
    // Serial number of the next stored function match: 1, 2, 3, …
    uint32_t m_NextSerial = 1;
    CFunctionsInOrder m_FunctionsInOrder[2];
    const CFlowGraph* m_MarkedGraphs[2] = {nullptr, nullptr};
    std::vector<uint32_t> m_BlockMarks[2];
    CEdgeMdIndexCache m_EdgeMdIndices;
};

// The name of call reference matching, which follows every step.
const std::string& callReferenceMatchingName();

// Stores a match of `primary` with `secondary` made by the step `name` (an
// empty name stores a record without name). Nothing is stored when either
// function is already matched or the pair is present: returns (null, false).
// On success both functions link to the record, it gets the next serial
// number and is appended to `m_NewMatches`. The caller runs the basic block
// matching and scoring that follow.
std::pair<CFunctionMatch*, bool> addFunctionMatch(CFlowGraph& primary, CFlowGraph& secondary,
                                                  const std::string& name,
                                                  CMatchingContext& context);

// Takes back a stored match that is not pending (`m_PendingMatches`): its
// blocks and both functions are unlinked, it leaves `m_NewMatches` and the
// match set, and `match` is destroyed. Only steps that run between others
// may call it, never while a step walks the match set.
void removeFunctionMatch(CFunctionMatch& match, CMatchingContext& context);

// Clears the function drill-down marks (`m_StepFlags`) of every flow graph of
// the set. Called with `resetMatches` when loaded executables are reused for
// another diff, so that a diff does not depend on the diffs before it.
void resetStepFlags(const CFlowGraphs& functions);
