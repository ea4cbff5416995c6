// The call graph model: lookups, derived attributes and MD indices.
#include "callgraph.h"

#include "flowgraph.h"
#include "internalerror.h"
#include "parallel.h"
#include "proximityhub.h"

#include <algorithm>

CCallGraph::CCallGraph() = default;

// Everything derived is rebuilt here, including the table of attached flow graphs, which comes out
// empty. Flow graphs therefore have to be attached after this call, not before it.
void CCallGraph::assign(Graph&& graph) {
    m_Graph = std::move(graph);
    computeAttributes();
}

// Relies on m_DataReferenceKeys being sorted by vertex. A vertex without an entry gives 0, so a
// stored key of 0 looks the same as none.
uint64_t CCallGraph::getDataReferenceKey(Vertex vertex) const {
    const auto found = std::lower_bound(
        m_DataReferenceKeys.begin(), m_DataReferenceKeys.end(), vertex,
        [](const std::pair<Vertex, uint64_t>& entry, Vertex value) { return entry.first < value; });
    return found != m_DataReferenceKeys.end() && found->first == vertex ? found->second : 0;
}

void CCallGraph::clear() {
    m_Graph = Graph();
    m_FlowGraphs.clear();
    m_Duplicates.clear();
    // With the index empty, findVertex gives 0, which is also the vertex count of the empty graph,
    // so getVertex reports ms_InvalidVertex for any address.
    m_AddressIndex.clear();
    m_DataReferenceKeys.clear();
    m_MdIndex = 0.0;
    m_Filename.clear();
    m_ExeFilename.clear();
    m_ExeHash.clear();
}

void CCallGraph::computeAttributes() {
    // Comes first so that lookups by address already match the new graph.
    indexAddresses();
    const Vertex count = num_vertices(m_Graph);
    // Mark every edge whose source already has an earlier edge to the same
    // target. lastSource[t] is the last source seen with an edge to t, so one
    // pass over the edges grouped by source suffices.
    std::vector<Vertex> lastSource(count, ms_InvalidVertex);
    m_Duplicates.assign(num_edges(m_Graph), false);
    for (Vertex v = 0; v < count; ++v) {
        for (const Edge& edge : boost::make_iterator_range(out_edges(v, m_Graph))) {
            const Vertex t = target(edge, m_Graph);
            // With calls from 3 to 5, 7 and 5, the first sets lastSource[5] to 3 and the third
            // finds 3 there, so only the third is marked. No reset between sources is needed,
            // because an entry left by another source never equals v.
            if (lastSource[t] == v) {
                m_Graph[edge].m_Flags |= FLAG_DUPLICATE;
                // The mark is kept twice, in the edge's flags and here by edge index; both have to
                // change together.
                m_Duplicates[edge.idx] = true;
            } else {
                lastSource[t] = v;
            }
        }
    }
    m_FlowGraphs.assign(count, nullptr);
    computeLevels(m_Graph, EDirection::TOP_DOWN);
    computeLevels(m_Graph, EDirection::BOTTOM_UP);
    // The graph's own index is the top-down result; that of the bottom-up run below is not kept.
    m_MdIndex = computeGraphMdIndex(m_Graph, EDirection::TOP_DOWN);
    computeGraphMdIndex(m_Graph, EDirection::BOTTOM_UP);
}

// The vertices must be in ascending address order. The index stores positions, not addresses, and
// reads the addresses back through the callback, so it has to be rebuilt whenever vertices or
// addresses change.
void CCallGraph::indexAddresses() {
    m_AddressIndex.build(num_vertices(m_Graph), [this](Vertex v) { return m_Graph[v].m_Address; });
}

// Gives the first vertex at or after the address, not an exact hit. With functions at 0x1000,
// 0x1040 and 0x1100, 0x1001 gives 1 and 0x1101 gives 3, the vertex count, which callers must not
// use as a vertex.
CCallGraph::Vertex CCallGraph::findVertex(uint64_t address) const {
    return m_AddressIndex.lowerBound(address, [this](Vertex v) { return m_Graph[v].m_Address; });
}

CCallGraph::Vertex CCallGraph::getVertex(uint64_t address) const {
    const Vertex v = findVertex(address);
    // The range test has to come first, as findVertex can return the vertex count.
    return v < num_vertices(m_Graph) && m_Graph[v].m_Address == address ? v : ms_InvalidVertex;
}

CCallGraph::Vertex CCallGraph::getVertex(const CFlowGraph& function) const {
    static_assert(CFlowGraph::ms_NoCallGraphVertex == ms_InvalidVertex);
    // A stored vertex number means something only in the graph the function is attached to. For a
    // function of another graph, or one not attached, the entry point address decides, and the
    // result may be ms_InvalidVertex.
    if (function.getCallGraph() == this &&
        function.getCallGraphVertex() != CFlowGraph::ms_NoCallGraphVertex) {
        return function.getCallGraphVertex();
    }
    return getVertex(function.getEntryPointAddress());
}

void CCallGraph::markLibrary(Vertex vertex) {
    m_Graph[vertex].m_Flags |= FLAG_LIBRARY;
    // The flag is set before attaching again, so attach runs on a vertex already marked. A vertex
    // without a flow graph only gets the flag.
    if (CFlowGraph* const flowGraph = m_FlowGraphs[vertex]; flowGraph != nullptr) {
        flowGraph->attach(*this, vertex);
    }
}

// `call` is the position among the call targets of `block`; the vertices and the addresses are
// both read at that position, so the two lists must run in parallel. The attached case saves the
// search by address.
CCallGraph::Vertex CCallGraph::getCalleeVertex(const CFlowGraph& caller, uint32_t block,
                                               std::size_t call) const {
    if (caller.getCallGraph() == this &&
        caller.getCallGraphVertex() != CFlowGraph::ms_NoCallGraphVertex) {
        return caller.getCallTargetVertices(block)[call];
    }
    return getVertex(caller.getCallTargets(block)[call]);
}

uint32_t CCallGraph::getLevel(Vertex vertex, EDirection direction) const {
    return direction == EDirection::TOP_DOWN ? m_Graph[vertex].m_LevelTopDown
                                             : m_Graph[vertex].m_LevelBottomUp;
}

// The entry point must be exactly the address of a vertex that has no flow graph yet. The vertex
// is checked before it is used as an index into m_FlowGraphs.
void CCallGraph::attachFlowGraph(CFlowGraph* flowGraph) {
    requireCondition(flowGraph != nullptr, "flowGraph");
    const Vertex v = getVertex(flowGraph->getEntryPointAddress());
    requireCondition(v != ms_InvalidVertex,
                     "getVertex( flowGraph->getEntryPointAddress()) != ms_InvalidVertex");
    requireCondition(m_FlowGraphs[v] == nullptr,
                     "m_Graph[getVertex( flowGraph->getEntryPointAddress())].m_FlowGraph == 0");
    m_FlowGraphs[v] = flowGraph;
    flowGraph->attach(*this, v);
}

double CCallGraph::getEdgeMdIndex(const Edge& edge, EDirection direction) const {
    return direction == EDirection::TOP_DOWN ? m_Graph[edge].m_MdIndexTopDown
                                             : m_Graph[edge].m_MdIndexBottomUp;
}

// Computed anew on each call, unlike the edge values, which are read from the graph.
double CCallGraph::getVertexMdIndex(uint64_t address, EDirection direction) const {
    const Vertex v = getVertex(address);
    requireCondition(v != ms_InvalidVertex, "getVertex( address ) != ms_InvalidVertex");
    return computeVertexMdIndex(m_Graph, v, direction);
}

double CCallGraph::getRelaxedVertexMdIndex(uint64_t address) const {
    const Vertex v = getVertex(address);
    requireCondition(v != ms_InvalidVertex, "getVertex( address ) != ms_InvalidVertex");
    return computeWeightedVertexMdIndex(m_Graph, v, EDirection::TOP_DOWN, relaxedMdIndexWeights());
}

double CCallGraph::getProximityMdIndex(const Edge& edge) {
    // A negative value means not computed yet. computeProximityMdIndices fills the same field, so
    // after it this method merely reads the value for those edges.
    double& cached = m_Graph[edge].m_ProximityMdIndex;
    if (cached < 0.0) {
        cached = computeProximityMdIndex(edge);
    }
    return cached;
}

// The calls whose proximity MD index is still to be computed: at a hub (by
// hub, in groups of its calls), on their own, or as repeats of another call.
struct CCallGraph::ProximityPlan {
    // Sorted by hub, then by edge index, so the calls of one hub lie side by side. A hub's lone
    // call stays in here too, but no group refers to it.
    std::vector<std::pair<Vertex, Edge>> m_ByHub;
    // [begin, end) in m_ByHub per hub, largest groups first so that the
    // threads finish together.
    std::vector<std::pair<std::size_t, std::size_t>> m_Groups;
    // First calls only: those with no end busy enough to be a hub, and those that are alone at
    // their hub.
    std::vector<Edge> m_Single;
    // A repeated call and the first call between the same two functions.
    std::vector<std::pair<Edge, Edge>> m_Repeated;
};

// Only reads the graph. Each call still to be computed ends up exactly once in a group or in
// m_Single, so no two threads write the same edge.
CCallGraph::ProximityPlan CCallGraph::planProximity(const std::vector<Edge>& edges) const {
    // Below this many calls a function's neighbourhood is cheaper to walk
    // for each call than to prepare once.
    constexpr uint32_t HUB_DEGREE = 32;
    // Parallel calls count one by one.
    const auto degree = [&](Vertex v) { return in_degree(v, m_Graph) + out_degree(v, m_Graph); };
    ProximityPlan plan;
    // A repeated call has the neighbourhood, so the value, of the first call
    // between the same two functions: that one is computed and copied.
    std::vector<Edge> wanted;
    for (const Edge& edge : edges) {
        if (m_Graph[edge].m_ProximityMdIndex >= 0.0) {
            continue;
        }
        const Edge first =
            isDuplicate(edge) ? firstCall(source(edge, m_Graph), target(edge, m_Graph)) : edge;
        if (isDuplicate(edge)) {
            // Noted even when the first call already has its value, since the repeat still needs
            // the copy.
            plan.m_Repeated.emplace_back(edge, first);
        }
        if (m_Graph[first].m_ProximityMdIndex < 0.0) {
            wanted.push_back(first);
        }
    }
    std::sort(wanted.begin(), wanted.end(),
              [](const Edge& a, const Edge& b) { return a.idx < b.idx; });
    // The same first call can be wanted several times: if edge 10 is given along with its repeats
    // 11 and 12, it was added three times and one entry remains.
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    for (const Edge& edge : wanted) {
        const Vertex s = source(edge, m_Graph);
        const Vertex t = target(edge, m_Graph);
        // The busier end is the hub, and on a tie the callee. With degrees 5 and 200 the hub is
        // the end with 200.
        const Vertex hub = degree(s) > degree(t) ? s : t;
        if (degree(hub) >= HUB_DEGREE) {
            plan.m_ByHub.emplace_back(hub, edge);
        } else {
            plan.m_Single.push_back(edge);
        }
    }
    std::vector<std::pair<Vertex, Edge>>& byHub = plan.m_ByHub;
    std::sort(byHub.begin(), byHub.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : a.second.idx < b.second.idx;
    });
    for (std::size_t begin = 0; begin < byHub.size();) {
        std::size_t end = begin + 1;
        while (end < byHub.size() && byHub[end].first == byHub[begin].first) {
            ++end;
        }
        // Preparing a hub pays off only when several calls share it. For the hubs 4, 4, 9 the
        // group is [0, 2) and the call at position 2 is computed on its own.
        if (end - begin == 1) {
            plan.m_Single.push_back(byHub[begin].second);
        } else {
            plan.m_Groups.emplace_back(begin, end);
        }
        begin = end;
    }
    // Stable, so groups of equal size stay in hub order.
    std::stable_sort(plan.m_Groups.begin(), plan.m_Groups.end(), [](const auto& a, const auto& b) {
        return a.second - a.first > b.second - b.first;
    });
    return plan;
}

void CCallGraph::computeProximityMdIndices(const std::vector<Edge>& edges, unsigned threads) {
    const ProximityPlan plan = planProximity(edges);
    // Every call's value is its own, whichever thread computes it.
    runInParallel(plan.m_Groups.size(), threads, [&](unsigned, std::size_t group) {
        const auto [begin, end] = plan.m_Groups[group];
        const Vertex center = plan.m_ByHub[begin].first;
        // Built once per group and used by one task only, which is why a group is never split
        // between threads.
        CProximityHub hub(m_Graph, center);
        for (std::size_t i = begin; i < end; ++i) {
            const Edge& edge = plan.m_ByHub[i].second;
            const Vertex s = source(edge, m_Graph);
            // The hub is given the other end of the call. For a function calling itself that is
            // the center again.
            m_Graph[edge].m_ProximityMdIndex =
                hub.computeFor(s == center ? target(edge, m_Graph) : s);
        }
    });
    const std::vector<Edge>& single = plan.m_Single;
    constexpr std::size_t CHUNK = 256;
    // Rounded up: 600 calls make 3 chunks, the last covering positions 512 to 599, and no calls
    // make none.
    runInParallel((single.size() + CHUNK - 1) / CHUNK, threads, [&](unsigned, std::size_t chunk) {
        const std::size_t end = std::min(single.size(), (chunk + 1) * CHUNK);
        for (std::size_t i = chunk * CHUNK; i < end; ++i) {
            m_Graph[single[i]].m_ProximityMdIndex = computeProximityMdIndex(single[i]);
        }
    });
    // Must follow both parallel runs, as it reads the values they write.
    for (const auto& [edge, first] : plan.m_Repeated) {
        m_Graph[edge].m_ProximityMdIndex = m_Graph[first].m_ProximityMdIndex;
    }
}

// Walks the out-edges in the order computeAttributes marked them, so the edge found is the one not
// marked as duplicate. Throws when `from` never calls `to`, which cannot happen for the ends of an
// existing edge.
CCallGraph::Edge CCallGraph::firstCall(Vertex from, Vertex to) const {
    for (const Edge& edge : boost::make_iterator_range(out_edges(from, m_Graph))) {
        if (target(edge, m_Graph) == to) {
            return edge;
        }
    }
    throw CInternalError("firstCall");
}

double CCallGraph::computeProximityMdIndex(const Edge& edge) const {
    const Vertex s = source(edge, m_Graph);
    const Vertex t = target(edge, m_Graph);

    // The neighbourhood: s, t and their direct callers and callees, following
    // only the first of parallel edges.
    std::vector<Vertex> neighbourhood;
    // s and t need no adding of their own: the call between them makes s a caller of t and t a
    // callee of s.
    for (const Vertex v : {s, t}) {
        for (const Edge& in : boost::make_iterator_range(in_edges(v, m_Graph))) {
            if (!isDuplicate(in)) {
                neighbourhood.push_back(source(in, m_Graph));
            }
        }
        for (const Edge& out : boost::make_iterator_range(out_edges(v, m_Graph))) {
            if (!isDuplicate(out)) {
                neighbourhood.push_back(target(out, m_Graph));
            }
        }
    }
    // A function next to both s and t was added twice.
    std::sort(neighbourhood.begin(), neighbourhood.end());
    neighbourhood.erase(std::unique(neighbourhood.begin(), neighbourhood.end()),
                        neighbourhood.end());
    // Positions in the neighbourhood by vertex, valid where the stamp is this
    // call's: a lookup per edge without a search. Per thread, since diffs of
    // different pairs may run at once.
    thread_local std::vector<uint32_t> stamps;
    thread_local std::vector<uint32_t> positions;
    thread_local uint32_t generation = 0;
    const std::size_t vertexCount = num_vertices(m_Graph);
    // The buffers only grow, and all graphs used on this thread share them. Stamps left by an
    // earlier call carry an older generation and so do not count.
    if (stamps.size() < vertexCount) {
        stamps.assign(vertexCount, 0);
        positions.resize(vertexCount);
        generation = 0;
    }
    // Once the counter wraps to 0, old stamps could match again, so they are cleared and counting
    // restarts at 1, which no cleared stamp equals.
    if (++generation == 0) {
        std::fill(stamps.begin(), stamps.end(), 0);
        generation = 1;
    }
    for (std::size_t i = 0; i < neighbourhood.size(); ++i) {
        stamps[neighbourhood[i]] = generation;
        positions[neighbourhood[i]] = static_cast<uint32_t>(i);
    }
    const auto position = [&](Vertex v) {
        // The neighbourhood's size stands for a vertex outside it.
        return stamps[v] == generation ? static_cast<std::size_t>(positions[v])
                                       : neighbourhood.size();
    };

    // Degrees inside the neighbourhood count every edge, parallel or not.
    std::vector<uint32_t> inDegree(neighbourhood.size(), 0);
    std::vector<uint32_t> outDegree(neighbourhood.size(), 0);
    // Out-edges are enough: an edge with both ends inside leaves a member, so it is met once and
    // counted at both ends.
    for (std::size_t i = 0; i < neighbourhood.size(); ++i) {
        for (const Edge& out : boost::make_iterator_range(out_edges(neighbourhood[i], m_Graph))) {
            const std::size_t j = position(target(out, m_Graph));
            if (j < neighbourhood.size()) {
                ++outDegree[i];
                ++inDegree[j];
            }
        }
    }

    const CMdIndexWeights& weights = standardMdIndexWeights();
    std::vector<double> values;
    for (std::size_t i = 0; i < neighbourhood.size(); ++i) {
        for (const Edge& out : boost::make_iterator_range(out_edges(neighbourhood[i], m_Graph))) {
            const std::size_t j = position(target(out, m_Graph));
            // Parallel calls raise the degrees but add one value: if i calls j twice, outDegree[i]
            // and inDegree[j] both gain 2, while only the first call gets this far.
            if (j == neighbourhood.size() || isDuplicate(out)) {
                continue;
            }
            // Floating-point addition is not associative, so summing these terms in another order
            // can change the last digits of the result.
            double x = weights.getRoot(2) * static_cast<double>(outDegree[i]);
            x = x + weights.getRoot(1) * static_cast<double>(inDegree[i]);
            x = x + weights.getRoot(3) * static_cast<double>(inDegree[j]);
            x = x + weights.getRoot(4) * static_cast<double>(outDegree[j]);
            // The edge itself makes outDegree[i] and inDegree[j] at least 1; the check guards the
            // division below.
            requireCondition(x != 0.0, "mdIndex");
            values.push_back(1.0 / x);
        }
    }
    return sortedSum(values);
}
