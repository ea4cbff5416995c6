// The call graph of one executable: one vertex per function in ascending
// address order, one edge per call, with levels and MD indices.
#pragma once

#include "addressindex.h"
#include "graphutility.h"

#include <boost/graph/compressed_sparse_row_graph.hpp>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

class CFlowGraph;

// One function.
struct CallGraphVertex {
    uint64_t m_Address = 0;
    std::string m_Name;
    uint32_t m_LevelTopDown = 0;
    uint32_t m_LevelBottomUp = 0;
    uint32_t m_Flags = 0;
};

// One call.
struct CallGraphEdge {
    CallGraphEdge() = default;
    explicit CallGraphEdge(uint64_t callSite) : m_CallSite(callSite) {}

    uint64_t m_CallSite = 0;
    uint32_t m_Flags = 0;
    double m_ProximityMdIndex = -1.0; // negative: not computed yet
    double m_MdIndexTopDown = 0.0;
    double m_MdIndexBottomUp = 0.0;
};

class CCallGraph {
public:
    using Graph =
        boost::compressed_sparse_row_graph<boost::bidirectionalS, CallGraphVertex, CallGraphEdge,
                                           boost::no_property, uint32_t, uint32_t>;
    using Vertex = boost::graph_traits<Graph>::vertex_descriptor;
    using Edge = boost::graph_traits<Graph>::edge_descriptor;
    using OutEdgeIterator = boost::graph_traits<Graph>::out_edge_iterator;
    using InEdgeIterator = boost::graph_traits<Graph>::in_edge_iterator;
    using EdgeIterator = boost::graph_traits<Graph>::edge_iterator;

    // Returned by getVertex for an unknown address; larger than any valid
    // vertex index (the reader refuses files with that many functions).
    static constexpr Vertex ms_InvalidVertex = 0x7FFFFFFF;

    // Vertex flag: library function.
    static constexpr uint32_t FLAG_LIBRARY = 1;
    // Edge flag: an earlier edge has the same source and target.
    static constexpr uint32_t FLAG_DUPLICATE = 1;

    // Empty graph, MD index 0.0, empty strings.
    CCallGraph();
    CCallGraph(const CCallGraph&) = delete;
    CCallGraph& operator=(const CCallGraph&) = delete;

    // Takes the vertices and edges a reader built and computes the attributes
    // (computeAttributes).
    void assign(Graph&& graph);
    // The file name the results are named after, and the executable's name
    // and hash as the file records them.
    void setFilename(std::string filename) { m_Filename = std::move(filename); }
    void setExecutable(std::string name, std::string hash) {
        m_ExeFilename = std::move(name);
        m_ExeHash = std::move(hash);
    }

    // The key that the exporter derived from what data holds beside the
    // function's address (see docs/exporter.md); 0 when it gave none.
    uint64_t getDataReferenceKey(Vertex vertex) const;
    // Takes the non-zero keys as (vertex, key), sorted by vertex.
    void setDataReferenceKeys(std::vector<std::pair<Vertex, uint64_t>> keys) {
        m_DataReferenceKeys = std::move(keys);
    }

    // Drops all vertices, edges and data reference keys; MD index 0.0; all
    // three strings empty.
    void clear();
    // Marks parallel edges, clears flow graph links and computes levels and
    // MD indices. Called by assign once the graph is built.
    void computeAttributes();

    // The vertex with exactly this address (the first of equal ones), found by
    // binary search; ms_InvalidVertex when there is none.
    Vertex getVertex(uint64_t address) const;
    // The vertex of `function`'s entry point: the one it was attached to when
    // it is attached to this graph (no search), else as getVertex(address).
    Vertex getVertex(const CFlowGraph& function) const;
    // The vertex that call `call` of block `block` of `caller` reaches: as
    // resolved when `caller` was attached to this graph (no search), else as
    // getVertex(address of the target).
    Vertex getCalleeVertex(const CFlowGraph& caller, uint32_t block, std::size_t call) const;
    uint64_t getAddress(Vertex vertex) const { return m_Graph[vertex].m_Address; }
    const std::string& getName(Vertex vertex) const { return m_Graph[vertex].m_Name; }
    bool isLibrary(Vertex vertex) const { return (m_Graph[vertex].m_Flags & FLAG_LIBRARY) != 0; }
    // Marks the vertex, and the flow graph attached to it, as a library
    // function.
    void markLibrary(Vertex vertex);
    uint32_t getLevel(Vertex vertex, EDirection direction) const;
    CFlowGraph* getFlowGraph(Vertex vertex) const { return m_FlowGraphs[vertex]; }
    // Links `flowGraph` to the vertex of its entry point address and sets the
    // flow graph's call graph link to this graph and that vertex. Throws CInternalError naming
    // the failed condition when the pointer is null ("flowGraph"), no vertex
    // has that address ("getVertex( flowGraph->getEntryPointAddress()) !=
    // ms_InvalidVertex") or the vertex already has a flow graph
    // ("m_Graph[getVertex( flowGraph->getEntryPointAddress())].m_FlowGraph == 0").
    void attachFlowGraph(CFlowGraph* flowGraph);

    uint32_t getVertexCount() const { return num_vertices(m_Graph); }
    uint32_t getEdgeCount() const { return num_edges(m_Graph); }
    Vertex getSource(const Edge& edge) const { return source(edge, m_Graph); }
    Vertex getTarget(const Edge& edge) const { return target(edge, m_Graph); }
    std::pair<OutEdgeIterator, OutEdgeIterator> getOutEdges(Vertex vertex) const {
        return out_edges(vertex, m_Graph);
    }
    std::pair<InEdgeIterator, InEdgeIterator> getInEdges(Vertex vertex) const {
        return in_edges(vertex, m_Graph);
    }
    // Calls `visit(edge, other)` for every call that `vertex` makes
    // (`outgoing`, `other` the callee) or that reaches it (`other` the
    // caller), in the order of getOutEdges or getInEdges.
    template <typename Visit>
    void forEachCall(Vertex vertex, bool outgoing, Visit visit) const {
        if (outgoing) {
            for (const Edge& edge : boost::make_iterator_range(out_edges(vertex, m_Graph))) {
                visit(edge, target(edge, m_Graph));
            }
        } else {
            for (const Edge& edge : boost::make_iterator_range(in_edges(vertex, m_Graph))) {
                visit(edge, source(edge, m_Graph));
            }
        }
    }
    // Every edge in edge order (grouped by source, file order within one).
    std::pair<EdgeIterator, EdgeIterator> getEdges() const { return edges(m_Graph); }
    uint32_t getOutDegree(Vertex vertex) const { return out_degree(vertex, m_Graph); }
    uint32_t getInDegree(Vertex vertex) const { return in_degree(vertex, m_Graph); }
    // The edge's position 0 … edge count − 1 in edge order.
    uint32_t getEdgeIndex(const Edge& edge) const { return edge.idx; }
    bool isDuplicate(const Edge& edge) const { return m_Duplicates[edge.idx]; }
    uint64_t getCallSite(const Edge& edge) const { return m_Graph[edge].m_CallSite; }
    // The stored MD index of the edge for `direction`.
    double getEdgeMdIndex(const Edge& edge, EDirection direction) const;

    // The graph's top-down MD index; 0.0 without edges.
    double getMdIndex() const { return m_MdIndex; }
    // The vertex MD index of the function at `address` from the stored edge
    // values of `direction`; computed on every call. The address must be a
    // function's (else CInternalError).
    double getVertexMdIndex(uint64_t address, EDirection direction) const;
    // The top-down vertex MD index of that function with the relaxed weights;
    // computed on every call. The address must be a function's.
    double getRelaxedVertexMdIndex(uint64_t address) const;
    // The proximity MD index of `edge`, computed on the first request and
    // cached in the edge record afterwards.
    double getProximityMdIndex(const Edge& edge);
    // Computes and caches the proximity MD index of each of `edges` that has
    // none yet, as getProximityMdIndex would, bit for bit, on up to `threads`
    // threads. Calls at a function with many neighbours share the work on its
    // neighbourhood, which makes the calls around a hub cost little more than
    // the hub's own calls.
    void computeProximityMdIndices(const std::vector<Edge>& edges, unsigned threads = 1);

    const std::string& getFilename() const { return m_Filename; }
    const std::string& getExeFilename() const { return m_ExeFilename; }
    const std::string& getExeHash() const { return m_ExeHash; }

    const Graph& getGraph() const { return m_Graph; }

private:
    Vertex findVertex(uint64_t address) const;
    // Builds the address index of findVertex over the vertices as they are.
    void indexAddresses();
    double computeProximityMdIndex(const Edge& edge) const;
    // The first call from `from` to `to` in edge order; there must be one.
    Edge firstCall(Vertex from, Vertex to) const;
    struct ProximityPlan;
    ProximityPlan planProximity(const std::vector<Edge>& edges) const;

    Graph m_Graph;
    // The flow graph of each vertex (not owned, null for none) and whether
    // each edge is a duplicate (FLAG_DUPLICATE): the two things the matching
    // asks of a neighbour most, kept apart from the vertex and edge records
    // so that they stay in the caches for a program of a million functions.
    std::vector<CFlowGraph*> m_FlowGraphs;
    std::vector<bool> m_Duplicates;
    // findVertex's index over the vertex addresses.
    CAddressIndex m_AddressIndex;
    // Few functions have one, so they are kept apart from the vertices.
    std::vector<std::pair<Vertex, uint64_t>> m_DataReferenceKeys;
    double m_MdIndex = 0.0;
    std::string m_Filename;
    std::string m_ExeFilename;
    std::string m_ExeHash;
};
