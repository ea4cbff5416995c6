// The basic block steps that key control flow edges.
#include "basicblocksteps.h"
#include "blockkeymatcher.h"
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
    // Both ways of walking the edges below go through this filter, so they apply the same
    // conditions.
    const auto consider = [&](const CFlowGraph::Edge& edge) {
        const CFlowGraph::Vertex source = graph.getSource(edge);
        const CFlowGraph::Vertex target = graph.getTarget(edge);
        // An edge from a block to itself does not join two blocks, and one with both ends matched
        // has no block left to match.
        if (source == target || (graph.getBasicBlock(source).m_BasicBlockMatch != nullptr &&
                                 graph.getBasicBlock(target).m_BasicBlockMatch != nullptr)) {
            return;
        }
        // One end among the candidates is enough, so a match found through the edge can also
        // involve a block outside them. The lookup is a binary search and relies on sorted
        // candidates.
        if (!containsBlock(candidates, graph.getAddress(source)) &&
            !containsBlock(candidates, graph.getAddress(target))) {
            return;
        }
        // A key function that returns false leaves the edge out altogether.
        Key key{};
        if (keyOf(graph, edge, key)) {
            keys.add(key, edge);
        }
    };
    std::vector<CFlowGraph::Vertex> vertices;
    vertices.reserve(candidates.size());
    // Counts an edge between two candidates twice, so it is an upper bound on the number of edges
    // to gather, and cheap to compute.
    std::size_t degrees = 0;
    CFlowGraph::Vertex hint = 0;
    for (const uint64_t address : candidates) {
        const CFlowGraph::Vertex vertex = graph.findVertex(address, hint);
        // The block count stands for an address that was not found; such a candidate contributes
        // no edges.
        if (vertex == graph.getBasicBlockCount()) {
            continue;
        }
        hint = vertex;
        vertices.push_back(vertex);
        degrees += graph.getOutDegree(vertex) + graph.getInDegree(vertex);
    }
    // In a function with 500 edges, three candidates with four edges each give 12, and only their
    // neighbourhood is visited. When every block is a candidate the sum is twice the edge count,
    // and the plain walk is taken.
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

template <typename Key, typename KeyOf>
bool matchBlocksByEdgeKey(const CBasicBlockStepCall& call, KeyOf keyOf) {
    CEdgeKeyMap<Key> primaryKeys;
    CEdgeKeyMap<Key> secondaryKeys;
    fillEdgeKeys(call.m_Primary, call.m_PrimaryCandidates, keyOf, primaryKeys);
    fillEdgeKeys(call.m_Secondary, call.m_SecondaryCandidates, keyOf, secondaryKeys);
    // A key unique on both sides matches the two edges' sources, or their
    // targets when the sources give nothing. Both ends of the edges of a
    // shared key are marked, and the unmatched ones handed on.
    const CFlowGraph& primary = call.m_Primary;
    const CFlowGraph& secondary = call.m_Secondary;
    return findBlocksByKey(
        call, primaryKeys, secondaryKeys,
        [&](const CFlowGraph::Edge& primaryEdge, const CFlowGraph::Edge& secondaryEdge,
            const std::string* name) {
            return call.m_Match
                       .addBasicBlockMatch(primary.getAddress(primary.getSource(primaryEdge)),
                                           secondary.getAddress(secondary.getSource(secondaryEdge)),
                                           name)
                       .second ||
                   call.m_Match
                       .addBasicBlockMatch(primary.getAddress(primary.getTarget(primaryEdge)),
                                           secondary.getAddress(secondary.getTarget(secondaryEdge)),
                                           name)
                       .second;
        },
        [&](const CFlowGraph& graph, const CFlowGraph::Edge& edge, uint32_t mark,
            CBlockAddresses& blocks) {
            for (const CFlowGraph::Vertex vertex : {graph.getSource(edge), graph.getTarget(edge)}) {
                call.m_Scratch.addBlockMark(graph, vertex, mark);
                if (graph.getBasicBlock(vertex).m_BasicBlockMatch == nullptr) {
                    blocks.push_back(graph.getAddress(vertex));
                }
            }
        });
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
            // The key is a sum, not a product: ends with values 6 and 10 give 17. It does not
            // depend on the direction, so an edge from the second block to the first gets the same
            // key.
            key = graph.getPrime(graph.getSource(edge)) + graph.getPrime(graph.getTarget(edge)) + 1;
            return true;
        });
}

bool CMatchingStepEdgesLoop::findMatches(const CBasicBlockStepCall& call) {
    return matchBlocksByEdgeKey<uint64_t>(
        call, [](const CFlowGraph& graph, const CFlowGraph::Edge& edge, uint64_t& key) {
            // Every loop edge gets the same key, so a direct match needs exactly one qualifying
            // loop edge on each side. With more, the ends of all of them go to the next step as
            // one group.
            key = 1;
            return (graph.getEdgeFlags(edge) & CFlowGraph::EDGE_LOOP) != 0;
        });
}
