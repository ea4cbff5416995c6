// The neighbourhood sweeps of the function driver; see neighbourhoodsweep.h.
#include "neighbourhoodsweep.h"

#include <algorithm>

namespace {

// Fills `functions` with the unmatched callees (`callees`) or callers of
// `vertex` that have flow graphs; returns whether there are any, whether or
// not `functions` takes them. `matched` tells for every vertex of the call
// graph whether its function is matched, which spares reading the flow graphs
// of the matched ones. `pairable`, when given, keeps out of `functions` the
// ones of `side` it does not contain, without reading their flow graphs
// either.
bool unmatchedNeighboursOf(const CCallGraph& callGraph, CCallGraph::Vertex vertex, bool callees,
                           CFlowGraphs& functions, const CMatchesByVertex& matched,
                           const CPairableFunctions* pairable, CPairableFunctions::ESide side) {
    functions.clear();
    bool any = false;
    callGraph.forEachCall(vertex, callees,
                          [&](const CCallGraph::Edge& edge, CCallGraph::Vertex other) {
                              if (matched.isMatched(other) || callGraph.isDuplicate(edge)) {
                                  return;
                              }
                              CFlowGraph* neighbour = callGraph.getFlowGraph(other);
                              if (neighbour == nullptr) {
                                  return;
                              }
                              if (pairable != nullptr && !pairable->contains(side, other)) {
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

bool CExhaustedNeighbourhoods::collectAt(CCallGraph::Vertex vertex, uint8_t direction,
                                         CFlowGraphs& functions,
                                         const CPairableFunctions* pairable) {
    if (isExhausted(vertex, direction)) {
        functions.clear();
        return false;
    }
    if (!unmatchedNeighboursOf(m_CallGraph, vertex, direction == CALLEES, functions, m_Matched,
                               pairable, m_Side)) {
        m_Flags[vertex] |= direction;
    }
    return !functions.empty();
}

bool sweepNeighbourhoods(CMatchingContext& context, CMatchingStepRange steps,
                         CExhaustedNeighbourhoods& primaryExhausted,
                         CExhaustedNeighbourhoods& secondaryExhausted) {
    CMatchingStep& step = *steps.front();
    bool matched = false;
    CFlowGraphs primary;
    CFlowGraphs secondary;
    const CMatchStore& store = context.m_Store;
    CPairableFunctions* pairable = context.m_PairableFunctions.holds(store.getRemovedCount())
                                       ? &context.m_PairableFunctions
                                       : nullptr;
    const CMatchesByVertex& byVertex = store.byVertex(true);
    for (const uint8_t direction :
         {CExhaustedNeighbourhoods::CALLEES, CExhaustedNeighbourhoods::CALLERS}) {
        // The matches in the order of the set (see CMatchesByVertex), without
        // reading a match whose primary neighbourhood is known to be empty;
        // for a key step only those next to a function it can pair. Both
        // sides must have unmatched neighbours; the secondary is not looked
        // at when the primary has none.
        const auto visitAt = [&](CCallGraph::Vertex vertex) {
            if (primaryExhausted.isExhausted(vertex, direction)) {
                return;
            }
            CFunctionMatch* match = byVertex.at(vertex);
            if (match != nullptr &&
                primaryExhausted.collectAt(vertex, direction, primary, pairable) &&
                secondaryExhausted.collectAt(match->getSecondaryVertex(), direction, secondary,
                                             pairable)) {
                matched |= step.findMatches({match->getPrimary(), match->getSecondary(), primary,
                                             secondary, context, steps});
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
