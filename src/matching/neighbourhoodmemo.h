// What the rounds of the similarity step take from the call graph around a
// function or a match, kept from one round to the next.
#pragma once

#include "callevidence.h"
#include "callgraph.h"

#include <array>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

class CFlowGraph;
class CFunctionMatch;

// Each round of the similarity step asks for the matches next to every free
// function, and for the free neighbours and the call votes of every match
// next to one. All of it depends only on which functions near the function or
// match are matched, so a round's new matches change it only next to their
// own functions. The memo keeps every answer until forgetAround drops the
// ones that the new matches may have changed, and the next round works out
// those again, the same as the first time.
//
// References returned stay valid until the next forgetAround (the votes of a
// match whose votes are not kept: until the next call of votes).
class CNeighbourhoodMemo {
public:
    using CFunctions = std::vector<CFlowGraph*>;
    using CMatches = std::vector<const CFunctionMatch*>;

    // The matches of the matched callers (`callees` false) or callees of the
    // primary function `function`; `compute` gives them when not known.
    template <typename Compute>
    const CMatches& neighbourMatches(const CFlowGraph& function, bool callees, Compute compute);
    // The free callers or callees of the primary (`primary`) or secondary
    // function of `match`.
    template <typename Compute>
    const CFunctions& freeNeighbours(const CFunctionMatch& match, bool primary, bool callees,
                                     Compute compute);
    // The call votes of `match`. They depend on the callees of the calls in
    // the two functions' blocks: they are kept only when those are call graph
    // callees too, which forgetAround finds; otherwise they are worked out
    // each time.
    template <typename Compute>
    const CCallVotes& votes(const CFunctionMatch& match, Compute compute);

    // Forgets everything that may depend on whether the functions of
    // `matches` are matched: what was kept for their call graph neighbours
    // and for those neighbours' matches.
    void forgetAround(std::span<CFunctionMatch* const> matches);

private:
    struct CMatchEntry {
        // [side: primary, secondary][callers, callees]
        std::optional<CFunctions> m_FreeNeighbours[2][2];
        std::optional<CCallVotes> m_Votes;
    };

    // Whether every call in the blocks of `function` that reaches a function
    // reaches one of its call graph callees.
    static bool callsAreCallGraphEdges(const CFlowGraph& function);
    // Forgets what was kept for `function` and for its match.
    void forget(const CFlowGraph* function);
    // Forgets around one function of a new match.
    void forgetNear(const CFlowGraph& function);

    std::unordered_map<const CFlowGraph*, std::array<std::optional<CMatches>, 2>> m_Functions;
    std::unordered_map<const CFunctionMatch*, CMatchEntry> m_Matches;
    // Per match once asked: whether every call of its two functions reaches
    // a call graph neighbour (callsAreCallGraphEdges). No match changes it,
    // so forgetting keeps it.
    std::unordered_map<const CFunctionMatch*, bool> m_CallsAreEdges;
    // The votes last worked out for a match whose votes are not kept.
    CCallVotes m_Unkept;
};

template <typename Compute>
const CNeighbourhoodMemo::CMatches&
CNeighbourhoodMemo::neighbourMatches(const CFlowGraph& function, bool callees, Compute compute) {
    std::optional<CMatches>& known = m_Functions[&function][callees ? 1 : 0];
    if (!known) {
        known = compute();
    }
    return *known;
}

template <typename Compute>
const CNeighbourhoodMemo::CFunctions&
CNeighbourhoodMemo::freeNeighbours(const CFunctionMatch& match, bool primary, bool callees,
                                   Compute compute) {
    std::optional<CFunctions>& known =
        m_Matches[&match].m_FreeNeighbours[primary ? 0 : 1][callees ? 1 : 0];
    if (!known) {
        known = compute();
    }
    return *known;
}

template <typename Compute>
const CCallVotes& CNeighbourhoodMemo::votes(const CFunctionMatch& match, Compute compute) {
    CMatchEntry& entry = m_Matches[&match];
    if (entry.m_Votes) {
        return *entry.m_Votes;
    }
    const auto [known, added] = m_CallsAreEdges.try_emplace(&match, false);
    if (added) {
        known->second = callsAreCallGraphEdges(*match.getPrimary()) &&
                        callsAreCallGraphEdges(*match.getSecondary());
    }
    if (!known->second) {
        m_Unkept = compute();
        return m_Unkept;
    }
    entry.m_Votes = compute();
    return *entry.m_Votes;
}
