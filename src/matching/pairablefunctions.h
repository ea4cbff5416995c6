// The functions that a key step can still pair in the neighbourhoods of the
// matches, so that its sweeps pass over the neighbourhoods that hold none.
#pragma once

#include "callgraph.h"

#include <cstdint>
#include <vector>

class CFlowGraph;

// A step whose key of a function depends on that function alone (its name,
// its code, its place in the whole call graph) pairs in a neighbourhood only
// functions whose keys are equal. Between the step's whole-program call and
// the end of its sweeps, functions only get matched, so the free functions of
// any neighbourhood are among those of the whole-program call, with the same
// keys: two of them can share a key in a neighbourhood only when they shared
// it in the whole-program call, each with a function of the other side. Every
// other function stays in a key group whose other side is empty, which the
// key matcher passes over, and can be left out of the neighbourhood.
//
// The record is kept by call graph vertex, one bit per vertex and side.
class CPairableFunctions {
public:
    enum ESide { PRIMARY = 0, SECONDARY = 1 };

    // Starts a record for the step about to run over the two call graphs:
    // no function is pairable until `add`. `removedMatches` is the diff's
    // count of matches taken back so far; a match taken back later frees a
    // function the record never saw, and ends it (holds).
    void start(const CCallGraph& primary, const CCallGraph& secondary, uint32_t removedMatches);
    // Ends the record: nothing is left out any more.
    void stop();
    // Whether a record is being kept, the one `add` writes to.
    bool isRecording() const { return m_Recording; }
    // Notes `function` of `side` as pairable; a function that is not a
    // vertex of that side's call graph cannot be a neighbour, and is not
    // noted.
    void add(ESide side, const CFlowGraph& function);
    // Whether the record speaks for the diff's free functions: it is being
    // kept, and no match was taken back since it started.
    bool holds(uint32_t removedMatches) const {
        return m_Recording && removedMatches == m_RemovedMatches;
    }
    // Whether the function of `vertex` of `side` was noted as pairable.
    bool contains(ESide side, CCallGraph::Vertex vertex) const {
        const std::vector<bool>& bits = m_Bits[side];
        return vertex < bits.size() && bits[vertex];
    }
    // The primary vertices that call a pairable primary function (`callees`)
    // or that one calls, ascending: a sweep pairs nothing in the callees or
    // callers of any other vertex. Null when they are too many for the list
    // to pay (a sweep then walks every vertex). Worked out at the first call
    // after the whole-program call has noted every function.
    const std::vector<CCallGraph::Vertex>* primaryVerticesNextTo(bool callees);

private:
    // At most this share of the vertices are listed (a list costs more to
    // make than a walk over the vertices when it holds most of them).
    static constexpr uint32_t MAX_LISTED_SHARE = 8;

    std::vector<CCallGraph::Vertex> m_NextTo[2];
    bool m_NextToKnown[2] = {false, false};
    bool m_NextToListed[2] = {false, false};
    const CCallGraph* m_CallGraphs[2] = {nullptr, nullptr};
    std::vector<bool> m_Bits[2];
    uint32_t m_RemovedMatches = 0;
    bool m_Recording = false;
};
