// The function matches of a diff by the call graph vertex of their primary
// function, for walks over the match set that should not follow the set's
// tree through memory.
#pragma once

#include "callgraph.h"
#include "functionmatch.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// The match set is ordered by primary address first, and a primary function
// has one match at most. While every match's primary function is a vertex
// of the primary call graph (covers), whose vertices ascend by address,
// going through the vertices in order and taking their matches visits the
// matches in the order of the set, and a sequential read of this array
// replaces the walk through the set's nodes.
class CMatchesByVertex {
public:
    explicit CMatchesByVertex(const CCallGraph& callGraph) : m_CallGraph(callGraph) {}

    // Called for every match stored in and taken out of the set.
    void add(CFunctionMatch& match);
    void remove(CFunctionMatch& match);

    // Whether every match of `matches` (the set this index is kept for) is
    // here.
    bool covers(const CFunctionMatches& matches) const { return m_Count == matches.size(); }
    // One entry per vertex once a match was added; empty before.
    uint32_t size() const { return static_cast<uint32_t>(m_Matches.size()); }
    // The match of the function of `vertex`, or null.
    CFunctionMatch* at(CCallGraph::Vertex vertex) const { return m_Matches[vertex]; }

private:
    // The vertex of the match's primary function, or ms_InvalidVertex when
    // that function is not one of the call graph's.
    CCallGraph::Vertex vertexOf(const CFunctionMatch& match) const;

    const CCallGraph& m_CallGraph;
    std::vector<CFunctionMatch*> m_Matches;
    std::size_t m_Count = 0;
};
