// The function matches of a diff by the call graph vertex of one of their
// functions, for walks over the match set that should not follow the set's
// tree through memory, and for asking whether a function is matched without
// reading its flow graph.
#pragma once

#include "callgraph.h"
#include "functionmatch.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// The match set is ordered by primary address first, and a function has one
// match at most. Every match's primary function is a vertex of the primary
// call graph, whose vertices ascend by address: going through the vertices in
// order and taking their matches visits the matches in the order of the set,
// and a sequential read of this array replaces the walk through the set's
// nodes; and the next matched vertex tells where a new match goes in the set.
// Kept by CMatchStore, which refuses a match of a function that is not a
// vertex, so that the index holds every match of its set.
class CMatchesByVertex {
public:
    enum class ESide { PRIMARY, SECONDARY };

    // An empty index over the functions of `side`, which are vertices of
    // `callGraph`: one entry per vertex from the start.
    CMatchesByVertex(const CCallGraph& callGraph, ESide side);

    // Called for every match stored in (at `position`) and taken out of the
    // set. The match's function of this side must be a vertex.
    void add(CFunctionMatches::iterator position);
    void remove(CFunctionMatch& match);
    // Gives the memory back; `size` is 0 and nothing may be asked until
    // `rebuild`.
    void release();
    // Takes every match of `matches` again, after a release.
    void rebuild(CFunctionMatches& matches);

    const CCallGraph& getCallGraph() const { return m_CallGraph; }
    // One entry per vertex.
    uint32_t size() const { return static_cast<uint32_t>(m_Positions.size()); }
    // The match of the function of `vertex`, or null. The engine changes
    // stored records but never their functions, which alone order the set.
    CFunctionMatch* at(CCallGraph::Vertex vertex) const {
        return isMatched(vertex) ? const_cast<CFunctionMatch*>(&*m_Positions[vertex]) : nullptr;
    }
    // For the primary side: where in `matches` the first match of a vertex
    // after `function`'s is (end when there is none), the place before which
    // a match of `function` goes.
    CFunctionMatches::const_iterator successorOf(const CFlowGraph& function,
                                                 const CFunctionMatches& matches) const;
    // Whether the function of `vertex` is matched: one bit a vertex, which
    // stays in the caches where the array does not.
    bool isMatched(CCallGraph::Vertex vertex) const {
        return (m_Bits[vertex / 64] >> (vertex % 64) & 1) != 0;
    }

    // The vertex of `function` in this index, ms_InvalidVertex when it is
    // not one of the call graph's.
    CCallGraph::Vertex vertexOf(const CFlowGraph& function) const;

private:
    // The vertex of the match's function of this side, as above.
    CCallGraph::Vertex vertexOf(const CFunctionMatch& match) const;

    const CCallGraph& m_CallGraph;
    ESide m_Side;
    // Valid where the bit is set.
    std::vector<CFunctionMatches::iterator> m_Positions;
    std::vector<uint64_t> m_Bits;
};

// The two indexes of a diff (CMatchStore::getIndexes).
struct CMatchIndexes {
    const CMatchesByVertex& m_Primary;
    const CMatchesByVertex& m_Secondary;

    const CMatchesByVertex& of(bool primary) const { return primary ? m_Primary : m_Secondary; }
};
