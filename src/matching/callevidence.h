// Evidence from the calls of matched functions for pairing the functions
// they call: the call sites in matched blocks, and the order of the calls.
#pragma once

#include "functionmatch.h"
#include "matchesbyvertex.h"

#include <boost/unordered/unordered_flat_map.hpp>
#include <utility>
#include <vector>

class CFlowGraph;

// Per candidate pair of unmatched functions, the strength (0 to 1 or a little
// more) of the evidence that the calls of matched functions give for it.
using CCallVotes = boost::unordered_flat_map<std::pair<CFlowGraph*, CFlowGraph*>, double>;

// The votes of one match (whose functions call free functions):
// - call sites: a matched block pair whose blocks call p and s (and k and k'
//   unmatched functions in all) adds 1 / max(k, k');
// - call order: the calls of the two functions are aligned on the callees
//   matched to each other (longest common subsequence); between two aligned
//   calls, the k and k' unmatched callees of the two sides give each of
//   their pairs 1 / max(k, k'), so one inlined call does not shift the rest.
// A pair's votes are the larger of the two kinds; those of several matches
// are merged with mergeCallVotes. `indexes` (the diff's matches by vertex)
// spare reading the flow graphs of matched callees.
CCallVotes callVotesOf(const CFunctionMatch& match, const CMatchIndexes& indexes);
// Adds `votes` to `into`, keeping the larger vote where both have a pair.
void mergeCallVotes(const CCallVotes& votes, CCallVotes& into);
