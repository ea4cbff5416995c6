// The basic block steps that key control flow edges, and their edge matcher.
#include "basicblockmatching.h"
#include "basicblocksteps.h"
#include "matchingconfiguration.h"
#include "neighbourhoodedges.h"

#include <algorithm>
#include <vector>

namespace {

template <typename Key>
using CEdgeKeyMap = CKeyMap<Key, CFlowGraph::Edge>;

// Keys every edge of the flow graph (in edge order) that joins two different
// blocks, not both matched, one of them among the candidates. Only the
// candidates' own edges can qualify: when they are fewer than all edges (a
// neighbourhood), they are gathered from the candidates and put into edge
// order instead of walking every edge of the function.
template <typename Key, typename KeyOf>
void fillEdgeKeys(const CFlowGraph& graph, const CBlockAddresses& candidates, KeyOf keyOf,
                  CEdgeKeyMap<Key>& keys) {
    const auto consider = [&](const CFlowGraph::Edge& edge) {
        const CFlowGraph::Vertex source = graph.getSource(edge);
        const CFlowGraph::Vertex target = graph.getTarget(edge);
        if (source == target || (graph.getBasicBlock(source).m_BasicBlockMatch != nullptr &&
                                 graph.getBasicBlock(target).m_BasicBlockMatch != nullptr)) {
            return;
        }
        if (!containsBlock(candidates, graph.getAddress(source)) &&
            !containsBlock(candidates, graph.getAddress(target))) {
            return;
        }
        Key key{};
        if (keyOf(graph, edge, key)) {
            keys.add(key, edge);
        }
    };
    std::vector<CFlowGraph::Vertex> vertices;
    vertices.reserve(candidates.size());
    std::size_t degrees = 0;
    CFlowGraph::Vertex hint = 0;
    for (const uint64_t address : candidates) {
        const CFlowGraph::Vertex vertex = graph.findVertex(address, hint);
        if (vertex == graph.getBasicBlockCount()) {
            continue;
        }
        hint = vertex;
        vertices.push_back(vertex);
        degrees += graph.getOutDegree(vertex) + graph.getInDegree(vertex);
    }
    if (degrees >= graph.getEdgeCount()) {
        const auto [begin, end] = graph.getEdges();
        for (auto edge = begin; edge != end; ++edge) {
            consider(*edge);
        }
    } else {
        for (const CFlowGraph::Edge& edge : neighbourhoodEdgesInOrder(graph, vertices, degrees)) {
            consider(edge);
        }
    }
    keys.sort();
}

void markAndCollectEnds(const CFlowGraph& graph, const CFlowGraph::Edge& edge, uint32_t mark,
                        CBlockMatchingScratch& scratch, CBlockAddresses& blocks) {
    for (const CFlowGraph::Vertex vertex : {graph.getSource(edge), graph.getTarget(edge)}) {
        scratch.addBlockMark(graph, vertex, mark);
        if (graph.getBasicBlock(vertex).m_BasicBlockMatch == nullptr) {
            blocks.push_back(graph.getAddress(vertex));
        }
    }
}

// For a key unique on both sides, matches the two edges' sources, or their
// targets when the sources give nothing. The ends of shared keys are marked
// and handed to the next step.
template <typename Key>
bool findBlocksByEdgeKey(const CBasicBlockStepCall& call, const CEdgeKeyMap<Key>& primaryKeys,
                         const CEdgeKeyMap<Key>& secondaryKeys) {
    // Named references rather than a structured binding: lambdas below capture
    // them.
    const CFlowGraph& primary = call.m_Primary;
    const CFlowGraph& secondary = call.m_Secondary;
    CFunctionMatch& match = call.m_Match;
    const CMatchingContext& context = call.m_Context;
    const CFlowGraphStepRange remaining = call.m_Remaining;
    const std::string* name =
        context.m_Configuration.internAlgorithmName(remaining.front()->getName());
    const CFlowGraphStepRange rest = remaining.subspan(1);
    const uint32_t mark = 1u << (rest.size() % 32);
    bool result = false;
    using Group = std::span<const typename CEdgeKeyMap<Key>::Entry>;
    forEachKeyGroup(primaryKeys, secondaryKeys, [&](Group primaryGroup, Group secondaryGroup) {
        if (secondaryGroup.empty()) {
            return;
        }
        if (primaryGroup.size() == 1 && secondaryGroup.size() == 1) {
            const CFlowGraph::Edge& primaryEdge = primaryGroup.front().second;
            const CFlowGraph::Edge& secondaryEdge = secondaryGroup.front().second;
            bool inserted = match
                                .addBasicBlockMatch(
                                    primary.getAddress(primary.getSource(primaryEdge)),
                                    secondary.getAddress(secondary.getSource(secondaryEdge)), name)
                                .second;
            if (!inserted) {
                inserted = match
                               .addBasicBlockMatch(
                                   primary.getAddress(primary.getTarget(primaryEdge)),
                                   secondary.getAddress(secondary.getTarget(secondaryEdge)), name)
                               .second;
            }
            result |= inserted;
            return;
        }
        CBlockAddresses primarySubset;
        CBlockAddresses secondarySubset;
        for (const auto& [key, edge] : primaryGroup) {
            markAndCollectEnds(primary, edge, mark, call.m_Scratch, primarySubset);
        }
        for (const auto& [key, edge] : secondaryGroup) {
            markAndCollectEnds(secondary, edge, mark, call.m_Scratch, secondarySubset);
        }
        if (rest.empty() || primarySubset.empty() || secondarySubset.empty()) {
            return;
        }
        for (CBlockAddresses* subset : {&primarySubset, &secondarySubset}) {
            std::sort(subset->begin(), subset->end());
            subset->erase(std::unique(subset->begin(), subset->end()), subset->end());
        }
        result |= rest.front()->findMatches({primary, secondary, primarySubset, secondarySubset,
                                             match, context, call.m_Scratch, rest});
    });
    return result;
}

template <typename Key, typename KeyOf>
bool matchBlocksByEdgeKey(const CBasicBlockStepCall& call, KeyOf keyOf) {
    CEdgeKeyMap<Key> primaryKeys;
    CEdgeKeyMap<Key> secondaryKeys;
    fillEdgeKeys(call.m_Primary, call.m_PrimaryCandidates, keyOf, primaryKeys);
    fillEdgeKeys(call.m_Secondary, call.m_SecondaryCandidates, keyOf, secondaryKeys);
    return findBlocksByEdgeKey(call, primaryKeys, secondaryKeys);
}

} // namespace

bool CMatchingStepEdgesMdIndex::findMatches(const CBasicBlockStepCall& call) {
    const EDirection direction = getParameter() == 0 ? EDirection::TOP_DOWN : EDirection::BOTTOM_UP;
    return matchBlocksByEdgeKey<double>(
        call, [&](const CFlowGraph& graph, const CFlowGraph::Edge& edge, double& key) {
            key = call.m_Scratch.edgeMdIndices().edgeMdIndex(graph, edge, direction);
            return true;
        });
}

bool CMatchingStepEdgesPrimeProduct::findMatches(const CBasicBlockStepCall& call) {
    return matchBlocksByEdgeKey<uint64_t>(
        call, [](const CFlowGraph& graph, const CFlowGraph::Edge& edge, uint64_t& key) {
            key = graph.getPrime(graph.getSource(edge)) + graph.getPrime(graph.getTarget(edge)) + 1;
            return true;
        });
}

bool CMatchingStepEdgesLoop::findMatches(const CBasicBlockStepCall& call) {
    return matchBlocksByEdgeKey<uint64_t>(
        call, [](const CFlowGraph& graph, const CFlowGraph::Edge& edge, uint64_t& key) {
            key = 1;
            return (graph.getEdgeFlags(edge) & CFlowGraph::EDGE_LOOP) != 0;
        });
}
