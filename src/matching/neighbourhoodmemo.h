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
// References returned stay valid until the next forgetAround.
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
    // The call votes of `match`. Besides the call graph they depend on the
    // callees of the calls in the two functions' blocks, which are kept
    // apart for forgetAround.
    template <typename Compute>
    const CCallVotes& votes(const CFunctionMatch& match, Compute compute);

    // Forgets everything that may depend on whether the functions of
    // `matches` are matched: what was kept for their call graph neighbours
    // and those neighbours' matches, and the votes of the matches that call
    // them.
    void forgetAround(std::span<CFunctionMatch* const> matches);

private:
    struct CMatchEntry {
        // [side: primary, secondary][callers, callees]
        std::optional<CFunctions> m_FreeNeighbours[2][2];
        std::optional<CCallVotes> m_Votes;
    };

    // Keeps which functions the votes of `match` asked about.
    void noteCallees(const CFunctionMatch& match);
    // Forgets what was kept for `function` and for its match.
    void forget(const CFlowGraph* function);
    // Forgets around one function of a new match; `side` 0 primary, 1
    // secondary.
    void forgetNear(const CFlowGraph& function, int side);

    std::unordered_map<const CFlowGraph*, std::array<std::optional<CMatches>, 2>> m_Functions;
    std::unordered_map<const CFunctionMatch*, CMatchEntry> m_Matches;
    // Per side and callee vertex, the matches whose votes were worked out
    // with calls to it.
    std::unordered_map<CCallGraph::Vertex, std::vector<const CFunctionMatch*>> m_VotesByCallee[2];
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
    std::optional<CCallVotes>& known = m_Matches[&match].m_Votes;
    if (!known) {
        known = compute();
        noteCallees(match);
    }
    return *known;
}
