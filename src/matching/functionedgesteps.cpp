// The function steps that key call graph edges, and their edge matcher.
#include "functionmatching.h"
#include "functionsteps.h"

#include <algorithm>
#include <map>
#include <vector>

namespace {

using CEdgeKey = std::pair<double, double>;
using CEdgeKeyMap = std::multimap<CEdgeKey, CCallGraph::Edge, std::less<CEdgeKey>,
                                  CPoolAllocator<std::pair<const CEdgeKey, CCallGraph::Edge>>>;

// Computes the key of a call graph edge.
using CEdgeKeyOf = CEdgeKey (*)(CCallGraph& callGraph, const CCallGraph::Edge& edge);

CFlowGraph* sourceOf(const CCallGraph& callGraph, const CCallGraph::Edge& edge) {
    return callGraph.getFlowGraph(callGraph.getSource(edge));
}

CFlowGraph* targetOf(const CCallGraph& callGraph, const CCallGraph::Edge& edge) {
    return callGraph.getFlowGraph(callGraph.getTarget(edge));
}

// Whether a call takes part in the edge steps: it joins two different
// functions with flow graphs of their own, not both matched, both with a
// non-zero MD index, one of them among the candidates.
bool isKeyedEdge(const CCallGraph& callGraph, const CFlowGraphs& candidates,
                 const CCallGraph::Edge& edge) {
    if (callGraph.isDuplicate(edge) || callGraph.getSource(edge) == callGraph.getTarget(edge)) {
        return false;
    }
    CFlowGraph* source = sourceOf(callGraph, edge);
    CFlowGraph* target = targetOf(callGraph, edge);
    if (source == nullptr || target == nullptr ||
        (source->getFunctionMatch() != nullptr && target->getFunctionMatch() != nullptr) ||
        !(source->getMdIndex() > 0.0) || !(target->getMdIndex() > 0.0)) {
        return false;
    }
    return candidates.contains(source) || candidates.contains(target);
}

// Keys the calls of the executable that take part, in edge order (by
// source, then file order). Only the candidates' own calls can take part:
// when they are fewer than all calls (a neighbourhood), they are gathered
// from the candidates and put into edge order instead of walking all calls.
void fillEdgeKeys(CCallGraph& callGraph, const CFlowGraphs& candidates, CEdgeKeyOf keyOf,
                  CEdgeKeyMap& keys) {
    keys.clear();
    std::vector<CCallGraph::Vertex> vertices;
    vertices.reserve(candidates.size());
    uint64_t degrees = 0;
    for (const CFlowGraph* candidate : candidates) {
        const CCallGraph::Vertex vertex = callGraph.getVertex(candidate->getEntryPointAddress());
        if (vertex == CCallGraph::ms_InvalidVertex) {
            continue;
        }
        vertices.push_back(vertex);
        degrees += callGraph.getOutDegree(vertex) + callGraph.getInDegree(vertex);
    }
    if (degrees >= callGraph.getEdgeCount()) {
        const auto [begin, end] = callGraph.getEdges();
        for (auto edge = begin; edge != end; ++edge) {
            if (isKeyedEdge(callGraph, candidates, *edge)) {
                keys.emplace(keyOf(callGraph, *edge), *edge);
            }
        }
        return;
    }
    std::vector<CCallGraph::Edge> edges;
    edges.reserve(degrees);
    for (const CCallGraph::Vertex vertex : vertices) {
        const auto [outBegin, outEnd] = callGraph.getOutEdges(vertex);
        edges.insert(edges.end(), outBegin, outEnd);
        const auto [inBegin, inEnd] = callGraph.getInEdges(vertex);
        edges.insert(edges.end(), inBegin, inEnd);
    }
    const auto byIndex = [&](const CCallGraph::Edge& left, const CCallGraph::Edge& right) {
        return callGraph.getEdgeIndex(left) < callGraph.getEdgeIndex(right);
    };
    std::sort(edges.begin(), edges.end(), byIndex);
    // A call between two candidates was gathered from both ends.
    edges.erase(std::unique(edges.begin(), edges.end(),
                            [&](const CCallGraph::Edge& left, const CCallGraph::Edge& right) {
                                return callGraph.getEdgeIndex(left) ==
                                       callGraph.getEdgeIndex(right);
                            }),
                edges.end());
    for (const CCallGraph::Edge& edge : edges) {
        if (isKeyedEdge(callGraph, candidates, edge)) {
            keys.emplace(keyOf(callGraph, edge), edge);
        }
    }
}

// Drops every edge touching the function at `address` from `keys`, together
// with the edges after it that share its key.
void removeStaleEdges(const CCallGraph& callGraph, uint64_t address, CEdgeKeyMap& keys) {
    auto entry = keys.begin();
    while (entry != keys.end()) {
        const CCallGraph::Edge& edge = entry->second;
        if (callGraph.getAddress(callGraph.getSource(edge)) == address ||
            callGraph.getAddress(callGraph.getTarget(edge)) == address) {
            entry = keys.erase(entry, keys.upper_bound(entry->first));
        } else {
            ++entry;
        }
    }
}

void addUnmatchedEnds(const CCallGraph& callGraph, const CCallGraph::Edge& edge,
                      CFlowGraphs& functions) {
    for (CFlowGraph* function : {sourceOf(callGraph, edge), targetOf(callGraph, edge)}) {
        if (function != nullptr && function->getFunctionMatch() == nullptr) {
            functions.insert(function);
        }
    }
}

// Matches the two ends of edges whose key is unique on both sides; hands
// the ends of shared keys to the next step. Sets no drill-down marks.
bool findByEdgeKey(CFlowGraph* primaryParent, CFlowGraph* secondaryParent, CEdgeKeyMap& primary,
                   CEdgeKeyMap& secondary, CMatchingContext& context,
                   CMatchingStepRange remaining) {
    const std::string& name = remaining.front()->getName();
    const CMatchingStepRange rest = remaining.subspan(1);
    const CCallGraph& primaryCallGraph = context.m_PrimaryCallGraph;
    const CCallGraph& secondaryCallGraph = context.m_SecondaryCallGraph;
    bool result = false;
    while (!primary.empty() && !secondary.empty()) {
        const CEdgeKey key = primary.begin()->first;
        const auto primaryRange = primary.equal_range(key);
        const auto secondaryRange = secondary.equal_range(key);
        const auto primaryCount = std::distance(primaryRange.first, primaryRange.second);
        const auto secondaryCount = std::distance(secondaryRange.first, secondaryRange.second);
        if (primaryCount == 1 && secondaryCount == 1) {
            const CCallGraph::Edge primaryEdge = primaryRange.first->second;
            const CCallGraph::Edge secondaryEdge = secondaryRange.first->second;
            CFunctionMatch* made[2] = {
                addFunctionMatch(*sourceOf(primaryCallGraph, primaryEdge),
                                 *sourceOf(secondaryCallGraph, secondaryEdge), name, context)
                    .first,
                addFunctionMatch(*targetOf(primaryCallGraph, primaryEdge),
                                 *targetOf(secondaryCallGraph, secondaryEdge), name, context)
                    .first};
            if (made[0] == nullptr && made[1] == nullptr) {
                primary.erase(primaryRange.first);
                secondary.erase(secondaryRange.first);
                continue;
            }
            for (CFunctionMatch* match : made) {
                if (match != nullptr) {
                    completeFunctionMatch(*match, context);
                    removeStaleEdges(primaryCallGraph, match->getPrimary()->getEntryPointAddress(),
                                     primary);
                    removeStaleEdges(secondaryCallGraph,
                                     match->getSecondary()->getEntryPointAddress(), secondary);
                }
            }
            result = true;
            continue;
        }
        if (secondaryCount > 0 && !rest.empty()) {
            CFlowGraphs primarySubset;
            CFlowGraphs secondarySubset;
            for (auto entry = primaryRange.first; entry != primaryRange.second; ++entry) {
                addUnmatchedEnds(primaryCallGraph, entry->second, primarySubset);
            }
            for (auto entry = secondaryRange.first; entry != secondaryRange.second; ++entry) {
                addUnmatchedEnds(secondaryCallGraph, entry->second, secondarySubset);
            }
            if (!primarySubset.empty() && !secondarySubset.empty()) {
                result |= rest.front()->findMatches(primaryParent, secondaryParent, primarySubset,
                                                    secondarySubset, context, rest);
            }
        }
        // Whatever a drill-down matched, this key is done.
        primary.erase(key);
        secondary.erase(key);
    }
    return result;
}

bool matchByEdgeKey(CFlowGraph* primaryParent, CFlowGraph* secondaryParent,
                    const CFlowGraphs& primaryCandidates, const CFlowGraphs& secondaryCandidates,
                    CMatchingContext& context, CMatchingStepRange remaining, CEdgeKeyOf keyOf) {
    CEdgeKeyMap primary;
    CEdgeKeyMap secondary;
    fillEdgeKeys(context.m_PrimaryCallGraph, primaryCandidates, keyOf, primary);
    fillEdgeKeys(context.m_SecondaryCallGraph, secondaryCandidates, keyOf, secondary);
    return findByEdgeKey(primaryParent, secondaryParent, primary, secondary, context, remaining);
}

} // namespace

bool CMatchingStepEdgesFlowGraphMDIndex::findMatches(CFlowGraph* primaryParent,
                                                     CFlowGraph* secondaryParent,
                                                     const CFlowGraphs& primaryCandidates,
                                                     const CFlowGraphs& secondaryCandidates,
                                                     CMatchingContext& context,
                                                     CMatchingStepRange remaining) {
    return matchByEdgeKey(primaryParent, secondaryParent, primaryCandidates, secondaryCandidates,
                          context, remaining,
                          [](CCallGraph& callGraph, const CCallGraph::Edge& edge) {
                              return CEdgeKey(sourceOf(callGraph, edge)->getMdIndex(),
                                              targetOf(callGraph, edge)->getMdIndex());
                          });
}

bool CMatchingStepEdgesCallGraphMDIndex::findMatches(CFlowGraph* primaryParent,
                                                     CFlowGraph* secondaryParent,
                                                     const CFlowGraphs& primaryCandidates,
                                                     const CFlowGraphs& secondaryCandidates,
                                                     CMatchingContext& context,
                                                     CMatchingStepRange remaining) {
    return matchByEdgeKey(
        primaryParent, secondaryParent, primaryCandidates, secondaryCandidates, context, remaining,
        [](CCallGraph& callGraph, const CCallGraph::Edge& edge) {
            return CEdgeKey(callGraph.getEdgeMdIndex(edge, EDirection::TOP_DOWN), 0.0);
        });
}

bool CMatchingStepEdgesProximityMDIndex::findMatches(CFlowGraph* primaryParent,
                                                     CFlowGraph* secondaryParent,
                                                     const CFlowGraphs& primaryCandidates,
                                                     const CFlowGraphs& secondaryCandidates,
                                                     CMatchingContext& context,
                                                     CMatchingStepRange remaining) {
    return matchByEdgeKey(primaryParent, secondaryParent, primaryCandidates, secondaryCandidates,
                          context, remaining,
                          [](CCallGraph& callGraph, const CCallGraph::Edge& edge) {
                              return CEdgeKey(callGraph.getProximityMdIndex(edge), 0.0);
                          });
}
