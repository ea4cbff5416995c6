// The function steps that key call graph edges, and their edge matcher.
#include "functionmatching.h"
#include "functionsteps.h"
#include "matchcompletion.h"
#include "matchingcontext.h"
#include "neighbourhoodedges.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace {

using CEdgeKey = std::pair<double, double>;

// The edges of one side ordered by key, equal keys in the order they were
// added, as a sorted array. Erased entries are only marked, so that an edge
// keeps its position and the entries touching one function can be found
// through an index instead of walking the whole map after every match.
class CEdgeKeyMap {
public:
    void add(const CEdgeKey& key, const CCallGraph::Edge& edge) {
        m_Entries.push_back({key, edge});
    }

    // Sorts the entries added so far and builds the key groups and the
    // index by function. No entries can be added afterwards.
    void seal(const CCallGraph& callGraph) {
        std::stable_sort(m_Entries.begin(), m_Entries.end(),
                         [](const Entry& a, const Entry& b) { return a.m_Key < b.m_Key; });
        m_Group.resize(m_Entries.size());
        for (std::size_t position = 0; position < m_Entries.size(); ++position) {
            if (position == 0 || m_Entries[position - 1].m_Key < m_Entries[position].m_Key) {
                m_GroupBegin.push_back(static_cast<uint32_t>(position));
                m_Live.push_back(0);
            }
            m_Group[position] = static_cast<uint32_t>(m_GroupBegin.size() - 1);
            ++m_Live.back();
        }
        m_GroupBegin.push_back(static_cast<uint32_t>(m_Entries.size()));
        m_Erased.assign(m_Entries.size(), false);
        m_LiveTotal = m_Entries.size();
        m_ByVertex.reserve(2 * m_Entries.size());
        for (std::size_t position = 0; position < m_Entries.size(); ++position) {
            const CCallGraph::Edge& edge = m_Entries[position].m_Edge;
            m_ByVertex.emplace_back(callGraph.getSource(edge), static_cast<uint32_t>(position));
            m_ByVertex.emplace_back(callGraph.getTarget(edge), static_cast<uint32_t>(position));
        }
        std::sort(m_ByVertex.begin(), m_ByVertex.end());
    }

    bool empty() const { return m_LiveTotal == 0; }

    // The group of the smallest key left. The map must not be empty.
    uint32_t firstGroup() {
        while (m_Erased[m_First]) {
            ++m_First;
        }
        return m_Group[m_First];
    }
    const CEdgeKey& keyOf(uint32_t group) const { return m_Entries[m_GroupBegin[group]].m_Key; }
    // The group with a key equivalent to `key`; npos when there is none.
    uint32_t findGroup(const CEdgeKey& key) const {
        const auto found = std::lower_bound(m_GroupBegin.begin(), m_GroupBegin.end() - 1, key,
                                            [&](uint32_t begin, const CEdgeKey& wanted) {
                                                return m_Entries[begin].m_Key < wanted;
                                            });
        if (found == m_GroupBegin.end() - 1 || key < m_Entries[*found].m_Key) {
            return npos;
        }
        return static_cast<uint32_t>(found - m_GroupBegin.begin());
    }
    uint32_t liveCount(uint32_t group) const { return group == npos ? 0 : m_Live[group]; }

    // Calls `visit(position, edge)` for the entries of the group left, in order.
    template <typename Visit>
    void forEachLive(uint32_t group, Visit visit) const {
        for (uint32_t position = m_GroupBegin[group]; position < m_GroupBegin[group + 1];
             ++position) {
            if (!m_Erased[position]) {
                visit(position, m_Entries[position].m_Edge);
            }
        }
    }
    void erase(uint32_t position) {
        if (!m_Erased[position]) {
            m_Erased[position] = true;
            --m_Live[m_Group[position]];
            --m_LiveTotal;
        }
    }
    void eraseGroup(uint32_t group) {
        if (group == npos) {
            return;
        }
        for (uint32_t position = m_GroupBegin[group]; position < m_GroupBegin[group + 1];
             ++position) {
            erase(position);
        }
    }

    // Drops every entry touching `vertex` together with the entries after it
    // that share its key, as a walk in key order erasing from each touching
    // entry to the end of its key would.
    void eraseTouching(CCallGraph::Vertex vertex) {
        auto entry = std::lower_bound(m_ByVertex.begin(), m_ByVertex.end(),
                                      std::pair<CCallGraph::Vertex, uint32_t>(vertex, 0));
        for (; entry != m_ByVertex.end() && entry->first == vertex; ++entry) {
            const uint32_t position = entry->second;
            if (m_Erased[position]) {
                continue;
            }
            for (uint32_t next = position; next < m_GroupBegin[m_Group[position] + 1]; ++next) {
                erase(next);
            }
        }
    }

    static constexpr uint32_t npos = 0xFFFFFFFF;

private:
    struct Entry {
        CEdgeKey m_Key;
        CCallGraph::Edge m_Edge;
    };

    std::vector<Entry> m_Entries;
    // Per entry its key group; per group its first entry (and one more
    // element: the end) and the number of entries not erased.
    std::vector<uint32_t> m_Group;
    std::vector<uint32_t> m_GroupBegin;
    std::vector<uint32_t> m_Live;
    std::vector<bool> m_Erased;
    std::size_t m_LiveTotal = 0;
    // Every entry is a position before which all entries are erased.
    std::size_t m_First = 0;
    // (vertex, position) for both ends of every entry, sorted.
    std::vector<std::pair<CCallGraph::Vertex, uint32_t>> m_ByVertex;
};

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
// `all`, when given, is the candidates as a flat array whose functions are
// all vertices: it tells membership without a search of the set.
bool isKeyedEdge(const CCallGraph& callGraph, const CFlowGraphs& candidates,
                 const CMatchesByVertex& matched, const CFunctionsInOrder* all,
                 const CCallGraph::Edge& edge) {
    const CCallGraph::Vertex from = callGraph.getSource(edge);
    const CCallGraph::Vertex to = callGraph.getTarget(edge);
    // Most calls join two matched functions: told by the index, without
    // reading their flow graphs.
    if ((matched.isMatched(from) && matched.isMatched(to)) || callGraph.isDuplicate(edge) ||
        from == to) {
        return false;
    }
    CFlowGraph* source = sourceOf(callGraph, edge);
    CFlowGraph* target = targetOf(callGraph, edge);
    if (source == nullptr || target == nullptr ||
        (source->getFunctionMatch() != nullptr && target->getFunctionMatch() != nullptr) ||
        !(source->getMdIndex() > 0.0) || !(target->getMdIndex() > 0.0)) {
        return false;
    }
    if (all != nullptr) {
        return all->containsVertex(from) || all->containsVertex(to);
    }
    return candidates.contains(source) || candidates.contains(target);
}

// The calls of the executable that take part, in edge order (by source,
// then file order). Only the candidates' own calls can take part: when they
// are fewer than all calls (a neighbourhood), they are gathered from the
// candidates and put into edge order instead of walking all calls.
// `all` as for isKeyedEdge.
std::vector<CCallGraph::Edge> keyedEdges(const CCallGraph& callGraph, const CFlowGraphs& candidates,
                                         const CMatchesByVertex& matched,
                                         const CFunctionsInOrder* all) {
    std::vector<CCallGraph::Vertex> vertices;
    vertices.reserve(candidates.size());
    uint64_t degrees = 0;
    const auto add = [&](CCallGraph::Vertex vertex) {
        vertices.push_back(vertex);
        degrees += callGraph.getOutDegree(vertex) + callGraph.getInDegree(vertex);
    };
    if (all != nullptr) {
        std::for_each(all->getVertices().begin(), all->getVertices().end(), add);
    } else {
        for (const CFlowGraph* candidate : candidates) {
            if (const CCallGraph::Vertex vertex = callGraph.getVertex(*candidate);
                vertex != CCallGraph::ms_InvalidVertex) {
                add(vertex);
            }
        }
    }
    std::vector<CCallGraph::Edge> keyed;
    const auto keep = [&](const CCallGraph::Edge& edge) {
        if (isKeyedEdge(callGraph, candidates, matched, all, edge)) {
            keyed.push_back(edge);
        }
    };
    if (degrees >= callGraph.getEdgeCount()) {
        const auto [begin, end] = callGraph.getEdges();
        std::for_each(begin, end, keep);
    } else {
        for (const CCallGraph::Edge& edge :
             neighbourhoodEdgesInOrder(callGraph, vertices, degrees)) {
            keep(edge);
        }
    }
    return keyed;
}

// Prepares the keys of many edges at once where that is cheaper than one by
// one; null where there is nothing to share.
using CEdgeKeysPrepare = void (*)(CCallGraph& callGraph, const std::vector<CCallGraph::Edge>& edges,
                                  unsigned threads);

// Keys the calls that take part, in edge order.
void fillEdgeKeys(CCallGraph& callGraph, const CFlowGraphs& candidates,
                  const CMatchesByVertex& matched, const CFunctionsInOrder* all, CEdgeKeyOf keyOf,
                  CEdgeKeysPrepare prepare, unsigned threads, CEdgeKeyMap& keys) {
    const std::vector<CCallGraph::Edge> edges = keyedEdges(callGraph, candidates, matched, all);
    if (prepare != nullptr) {
        prepare(callGraph, edges, threads);
    }
    for (const CCallGraph::Edge& edge : edges) {
        keys.add(keyOf(callGraph, edge), edge);
    }
    keys.seal(callGraph);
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
bool findByEdgeKey(const CFunctionStepCall& call, CEdgeKeyMap& primary, CEdgeKeyMap& secondary) {
    CMatchingContext& context = call.m_Context;
    const std::string& name = call.m_Remaining.front()->getName();
    const CMatchingStepRange rest = call.m_Remaining.subspan(1);
    const CCallGraph& primaryCallGraph = context.m_PrimaryCallGraph;
    const CCallGraph& secondaryCallGraph = context.m_SecondaryCallGraph;
    bool result = false;
    while (!primary.empty() && !secondary.empty()) {
        const uint32_t primaryGroup = primary.firstGroup();
        const uint32_t secondaryGroup = secondary.findGroup(primary.keyOf(primaryGroup));
        const uint32_t primaryCount = primary.liveCount(primaryGroup);
        const uint32_t secondaryCount = secondary.liveCount(secondaryGroup);
        if (primaryCount == 1 && secondaryCount == 1) {
            uint32_t primaryPosition = 0;
            uint32_t secondaryPosition = 0;
            CCallGraph::Edge primaryEdge;
            CCallGraph::Edge secondaryEdge;
            primary.forEachLive(primaryGroup, [&](uint32_t position, const CCallGraph::Edge& edge) {
                primaryPosition = position;
                primaryEdge = edge;
            });
            secondary.forEachLive(secondaryGroup,
                                  [&](uint32_t position, const CCallGraph::Edge& edge) {
                                      secondaryPosition = position;
                                      secondaryEdge = edge;
                                  });
            CFunctionMatch* made[2] = {context.m_Store
                                           .add(*sourceOf(primaryCallGraph, primaryEdge),
                                                *sourceOf(secondaryCallGraph, secondaryEdge), name)
                                           .first,
                                       context.m_Store
                                           .add(*targetOf(primaryCallGraph, primaryEdge),
                                                *targetOf(secondaryCallGraph, secondaryEdge), name)
                                           .first};
            if (made[0] == nullptr && made[1] == nullptr) {
                primary.erase(primaryPosition);
                secondary.erase(secondaryPosition);
                continue;
            }
            for (CFunctionMatch* match : made) {
                if (match != nullptr) {
                    completeFunctionMatch(*match, context);
                    primary.eraseTouching(primaryCallGraph.getVertex(*match->getPrimary()));
                    secondary.eraseTouching(secondaryCallGraph.getVertex(
                        match->getSecondary()->getEntryPointAddress()));
                }
            }
            result = true;
            continue;
        }
        if (secondaryCount > 0 && !rest.empty()) {
            CFlowGraphs primarySubset;
            CFlowGraphs secondarySubset;
            primary.forEachLive(primaryGroup, [&](uint32_t, const CCallGraph::Edge& edge) {
                addUnmatchedEnds(primaryCallGraph, edge, primarySubset);
            });
            secondary.forEachLive(secondaryGroup, [&](uint32_t, const CCallGraph::Edge& edge) {
                addUnmatchedEnds(secondaryCallGraph, edge, secondarySubset);
            });
            if (!primarySubset.empty() && !secondarySubset.empty()) {
                result |=
                    rest.front()->findMatches({call.m_PrimaryParent, call.m_SecondaryParent,
                                               primarySubset, secondarySubset, context, rest});
            }
        }
        // Whatever a drill-down matched, this key is done.
        primary.eraseGroup(primaryGroup);
        secondary.eraseGroup(secondaryGroup);
    }
    return result;
}

bool matchByEdgeKey(const CFunctionStepCall& call, CEdgeKeyOf keyOf,
                    CEdgeKeysPrepare prepare = nullptr) {
    CEdgeKeyMap primary;
    CEdgeKeyMap secondary;
    CMatchingContext& context = call.m_Context;
    const unsigned threads = context.m_Threads;
    const CMatchStore& store = context.m_Store;
    // The whole program's candidates as flat arrays, where every function is
    // a vertex.
    const auto wholeOf = [&](bool primary) -> const CFunctionsInOrder* {
        const CFlowGraphs& candidates =
            primary ? call.m_PrimaryCandidates : call.m_SecondaryCandidates;
        if (!context.isWholeProgram(candidates, primary)) {
            return nullptr;
        }
        const CFunctionsInOrder& all = context.functionsInOrder(primary);
        return all.areAllVertices() ? &all : nullptr;
    };
    fillEdgeKeys(context.m_PrimaryCallGraph, call.m_PrimaryCandidates, store.byVertex(true),
                 wholeOf(true), keyOf, prepare, threads, primary);
    fillEdgeKeys(context.m_SecondaryCallGraph, call.m_SecondaryCandidates, store.byVertex(false),
                 wholeOf(false), keyOf, prepare, threads, secondary);
    return findByEdgeKey(call, primary, secondary);
}

} // namespace

bool CMatchingStepEdgesFlowGraphMDIndex::findMatches(const CFunctionStepCall& call) {
    return matchByEdgeKey(call, [](CCallGraph& callGraph, const CCallGraph::Edge& edge) {
        return CEdgeKey(sourceOf(callGraph, edge)->getMdIndex(),
                        targetOf(callGraph, edge)->getMdIndex());
    });
}

bool CMatchingStepEdgesCallGraphMDIndex::findMatches(const CFunctionStepCall& call) {
    return matchByEdgeKey(call, [](CCallGraph& callGraph, const CCallGraph::Edge& edge) {
        return CEdgeKey(callGraph.getEdgeMdIndex(edge, EDirection::TOP_DOWN), 0.0);
    });
}

bool CMatchingStepEdgesProximityMDIndex::findMatches(const CFunctionStepCall& call) {
    return matchByEdgeKey(
        call,
        [](CCallGraph& callGraph, const CCallGraph::Edge& edge) {
            return CEdgeKey(callGraph.getProximityMdIndex(edge), 0.0);
        },
        [](CCallGraph& callGraph, const std::vector<CCallGraph::Edge>& edges, unsigned threads) {
            callGraph.computeProximityMdIndices(edges, threads);
        });
}
