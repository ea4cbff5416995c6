// The diff being matched: both executables, the configuration, the match
// store and what the function steps keep while they run.
#pragma once

#include "blockmatchingscratch.h"
#include "callgraph.h"
#include "flowgraphs.h"
#include "functionmatch.h"
#include "functionsinorder.h"
#include "matchstore.h"
#include "pairablefunctions.h"

#include <cstdint>
#include <utility>
#include <vector>

class CMatchingConfiguration;

// Function matches stored but not yet basic-block matched, for
// completePendingMatches to run on several threads.
struct CPendingMatches {
    // While set, completeFunctionMatch leaves the basic block matching of a
    // new match for the next completePendingMatches, which runs them on the
    // diff's threads. Set by matchFunctions when it may use more than one.
    bool m_Defer = false;
    // Pairs with fewer blocks (both sides together) are matched right away
    // all the same: their blocks are in the cache at that moment, and later,
    // on two threads, they would mostly wait for memory and for the
    // allocator's lock (synthetic 10^5 functions: block matching took 0.75 s
    // right away, 1.5 s deferred, 2.1 s deferred on two threads).
    uint32_t m_MinBlocks = 64;
    // In the order of completeFunctionMatch, each with the serial number of
    // the latest match stored at that time. Their block matches, similarity
    // and confidence are missing until completePendingMatches: code that
    // reads those of the matches made so far calls it first.
    std::vector<std::pair<CFunctionMatch*, uint32_t>> m_Matches;
    // The block matching state of the other threads of
    // completePendingMatches; made when first needed.
    std::vector<CBlockMatchingScratch> m_OtherThreads;
};

class CMatchingContext {
public:
    // A context over the given executables and the empty match set
    // `matches` (which the caller owns and the store fills), matching with
    // the steps of `configuration`.
    CMatchingContext(CCallGraph& primaryCallGraph, CCallGraph& secondaryCallGraph,
                     CFlowGraphs& primaryFunctions, CFlowGraphs& secondaryFunctions,
                     CFunctionMatches& matches, const CMatchingConfiguration& configuration)
        : m_PrimaryCallGraph(primaryCallGraph), m_SecondaryCallGraph(secondaryCallGraph),
          m_PrimaryFunctions(primaryFunctions), m_SecondaryFunctions(secondaryFunctions),
          m_Configuration(configuration),
          m_Store(primaryCallGraph, secondaryCallGraph, matches, configuration) {}

    CMatchingContext(const CMatchingContext&) = delete;
    CMatchingContext& operator=(const CMatchingContext&) = delete;

    // Whether `candidates` are all the functions of the primary (or the
    // secondary) side: the whole-program call of a step.
    bool isWholeProgram(const CFlowGraphs& candidates, bool primary) const {
        return &candidates == (primary ? &m_PrimaryFunctions : &m_SecondaryFunctions);
    }
    // The functions of the primary or the secondary side as a flat array in
    // the order of their set, built when first asked. Function matching
    // releases both when it ends; the sets must not change meanwhile.
    const CFunctionsInOrder& functionsInOrder(bool primary);
    void releaseFunctionsInOrder();

    // The diff's inputs.
    CCallGraph& m_PrimaryCallGraph;
    CCallGraph& m_SecondaryCallGraph;
    CFlowGraphs& m_PrimaryFunctions;
    CFlowGraphs& m_SecondaryFunctions;
    const CMatchingConfiguration& m_Configuration;
    // Threads the steps may use for work whose results do not depend on how
    // it is divided (the same bytes at any count); 1 when the diff runs
    // beside others, as in batch mode.
    unsigned m_Threads = 1;

    // The matches and everything that tells whether a function is matched.
    CMatchStore m_Store;

    // While a key step that keys functions alone runs, the functions its
    // whole-program call found in key groups of both sides.
    CPairableFunctions m_PairableFunctions;
    CPendingMatches m_Pending;
    // The block matching state of the calling thread.
    CBlockMatchingScratch m_Scratch;

private:
    CFunctionsInOrder m_FunctionsInOrder[2];
};

// Clears the function drill-down marks (`m_StepFlags`) of every flow graph of
// the set. Called with `resetMatches` when loaded executables are reused for
// another diff, so that a diff does not depend on the diffs before it.
void resetStepFlags(const CFlowGraphs& functions);
