// What follows the storing of a function match: its basic block matching and
// its score, right away or deferred to be run on the diff's threads.
#pragma once

#include "matchingcontext.h"

// Basic block matching and scoring of a match a function step has just
// stored; left for completePendingMatches while the context defers them
// (CPendingMatches::m_Defer).
void completeFunctionMatch(CFunctionMatch& match, CMatchingContext& context);

// Basic block matching and scoring of the matches that completeFunctionMatch
// left pending, on the context's threads. The results are those of
// completing each match right when it was stored.
void completePendingMatches(CMatchingContext& context);
