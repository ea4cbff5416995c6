// The neighbourhood sweeps of the function driver: a step called on the
// unmatched callees, then the unmatched callers, of every match.
#pragma once

#include "matchingcontext.h"
#include "matchingstep.h"

#include <cstdint>
#include <vector>

// Per call graph vertex, the neighbourhoods that a sweep found without
// unmatched functions. Only a verification step takes matches back, so such a
// neighbourhood stays empty until then (reset), and later sweeps skip it
// instead of walking its calls again.
class CExhaustedNeighbourhoods {
public:
    static constexpr uint8_t CALLEES = 1;
    static constexpr uint8_t CALLERS = 2;

    // Over `callGraph`, the call graph of `side`, whose matched functions
    // `matched` knows.
    CExhaustedNeighbourhoods(const CCallGraph& callGraph, CPairableFunctions::ESide side,
                             const CMatchesByVertex& matched)
        : m_CallGraph(callGraph), m_Side(side), m_Matched(matched),
          m_Flags(callGraph.getVertexCount(), 0) {}

    // Fills `functions` with the unmatched callees (CALLEES) or callers
    // (CALLERS) of the function of `vertex`, a vertex of the call graph, that
    // have flow graphs (calls marked as duplicates left out), and returns
    // whether there are any; with `pairable`, only the pairable ones, which
    // the return value is about then.
    bool collectAt(CCallGraph::Vertex vertex, uint8_t direction, CFlowGraphs& functions,
                   const CPairableFunctions* pairable = nullptr);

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
    std::vector<uint8_t> m_Flags;
};

// One neighbourhood sweep of `steps.front()`: first the callees, then the
// callers of every match, in the order of the match set. The walk follows
// the live match set, so a match stored behind the current position is
// visited in the same walk. Returns whether a match was made.
bool sweepNeighbourhoods(CMatchingContext& context, CMatchingStepRange steps,
                         CExhaustedNeighbourhoods& primaryExhausted,
                         CExhaustedNeighbourhoods& secondaryExhausted);
