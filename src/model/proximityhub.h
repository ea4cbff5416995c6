// The proximity MD indices of the calls around one heavily connected
// function, sharing the work on that function's neighbourhood between them.
#pragma once

#include "callgraph.h"

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

// The neighbourhood of a hub function h (h, its callers and its callees) with
// its internal calls, their values and their sorted sum, computed once. The
// proximity MD index of a call between h and another function o looks at the
// union of both neighbourhoods: the hub's part is taken from here and only
// what o's neighbours add or change is computed per call. The result equals
// CCallGraph's own computation bit for bit: the same values, summed in the
// same ascending order.
class CProximityHub {
public:
    CProximityHub(const CCallGraph::Graph& graph, CCallGraph::Vertex hub);
    CProximityHub(const CProximityHub&) = delete;
    CProximityHub& operator=(const CProximityHub&) = delete;
    ~CProximityHub();

    // The proximity MD index of a call between the hub and `other` (either
    // direction; `other` is the hub itself for a call of the hub to itself).
    double computeFor(CCallGraph::Vertex other);

private:
    static constexpr uint32_t NONE = 0xFFFFFFFF;

    // A call inside the hub's neighbourhood (not a repeated parallel call),
    // by positions in m_Vertices.
    struct BaseCall {
        uint32_t m_From;
        uint32_t m_To;
    };
    // A call from the neighbourhood to a function outside it.
    struct LeavingCall {
        CCallGraph::Vertex m_Target;
        uint32_t m_From;
        bool m_Duplicate;
    };

    void collectNeighbourhood(CCallGraph::Vertex hub);
    void collectCalls();
    void sortValues();
    void collectExtra(CCallGraph::Vertex other);
    void clearExtra();
    void countExtraDegrees();
    void addExtraValues();
    void orderIncoming();
    bool replace(uint32_t call);
    void replaceTouchedValues();
    void sortAdded();
    double mergedSum() const;
    bool isTouched(uint32_t position) const {
        return m_DeltaOut[position] != 0 || m_DeltaIn[position] != 0;
    }
    double valueOf(uint32_t outFrom, uint32_t inFrom, uint32_t inTo, uint32_t outTo) const;
    uint32_t baseOut(uint32_t position) const { return m_Out[position] + m_DeltaOut[position]; }
    uint32_t baseIn(uint32_t position) const { return m_In[position] + m_DeltaIn[position]; }
    void touch(uint32_t position);
    // The calls from the hub's neighbourhood to `target`.
    std::pair<std::vector<LeavingCall>::const_iterator, std::vector<LeavingCall>::const_iterator>
    leavingTo(CCallGraph::Vertex target) const;

    const CCallGraph::Graph& m_Graph;
    // The hub's neighbourhood; per graph vertex its position there or NONE.
    std::vector<CCallGraph::Vertex> m_Vertices;
    std::vector<uint32_t>& m_Position;
    std::vector<uint32_t> m_Out;
    std::vector<uint32_t> m_In;
    std::vector<BaseCall> m_Calls;
    // Per position, the calls touching it (CSR: m_TouchingBegin has one more).
    std::vector<uint32_t> m_TouchingBegin;
    std::vector<uint32_t> m_Touching;
    // Per position, the calls into it from another function, in ascending
    // order of value (CSR as above).
    std::vector<uint32_t> m_IncomingBegin;
    std::vector<uint32_t> m_Incoming;
    // The calls' values ascending, each call's place there and the running
    // sums: m_Prefix[k] is the sum of the first k values, added in order.
    std::vector<double> m_Sorted;
    std::vector<uint32_t> m_SortedPlace;
    std::vector<double> m_Prefix;
    std::vector<LeavingCall> m_Leaving;

    // Per call to compute: the functions that o's neighbourhood adds, their
    // degrees, the change of the degrees of the hub's part, and the values
    // that replace or join the hub's.
    std::vector<CCallGraph::Vertex> m_Extra;
    std::vector<uint32_t>& m_ExtraPosition;
    std::vector<uint32_t> m_ExtraOut;
    std::vector<uint32_t> m_ExtraIn;
    std::vector<uint32_t> m_DeltaOut;
    std::vector<uint32_t> m_DeltaIn;
    std::vector<uint32_t> m_Touched;
    // Per place in m_Sorted: equal to m_Stamp while its call is replaced.
    std::vector<uint32_t> m_PlaceStamp;
    uint32_t m_Stamp = 0;
    std::size_t m_FirstRemoved = 0;
    std::vector<double> m_Added;
    // Ends of the ascending runs in m_Added.
    std::vector<std::size_t> m_RunEnds;
    std::vector<uint64_t> m_Keys;
    std::vector<uint64_t> m_KeyBuffer;

    // The values computed so far by the sorted functions that the other end
    // added.
    struct KeyHash {
        std::size_t operator()(const std::vector<CCallGraph::Vertex>& key) const;
    };
    std::vector<CCallGraph::Vertex> m_Key;
    std::unordered_map<std::vector<CCallGraph::Vertex>, double, KeyHash> m_Known;
};
