// The function matching driver: runs the configured function steps over the
// whole program and then over the call graph neighbourhoods of the matches,
// the generic key matcher with its drill-down into later steps, and call
// reference matching.
#pragma once

#include "keymap.h"
#include "matchingcontext.h"
#include "matchingstep.h"

#include <cstdint>

template <typename Key>
using CFunctionKeyMap = CKeyMap<Key, CFlowGraph*>;

// Runs every configured function step of the context's configuration once,
// in order; the matches end up in `context.m_Matches`. Writes one log line
// per step: the step's name, the number of matches the step made and the
// total. Errors of the model (internal errors) and exhausted memory pass.
void matchFunctions(CMatchingContext& context);

// The generic key matcher of the function steps. `call.m_Remaining` starts
// with the calling step, whose name the matches get. Keys held by exactly one
// function on each side are matched (each new match is basic-block matched
// and scored); the functions of a key shared by several are marked and
// handed to the next step of `remaining`, if any. Returns true when a match
// was made here or in a step drilled into. The maps must be sorted.
bool findByKey(const CFunctionStepCall& call, const CFunctionKeyMap<double>& primary,
               const CFunctionKeyMap<double>& secondary);
bool findByKey(const CFunctionStepCall& call, const CFunctionKeyMap<uint64_t>& primary,
               const CFunctionKeyMap<uint64_t>& secondary);

// Follows the calls inside the matched blocks of `match`: the k-th call of a
// primary block is matched with the k-th call of its secondary block when
// both blocks make the same number of calls. Every new match is basic-block
// matched, followed in turn (depth first) and then scored.
void matchCallReferences(CFunctionMatch& match, CMatchingContext& context);

// Replace `functions` with the unmatched flow graphs that the function at
// `address` calls (callees) or that call it (callers); calls marked as
// duplicates are left out. `address` must be a function's.
void unmatchedCallees(const CCallGraph& callGraph, uint64_t address, CFlowGraphs& functions);
void unmatchedCallers(const CCallGraph& callGraph, uint64_t address, CFlowGraphs& functions);

// The eligibility rule of most steps: unmatched, and not a trivial library
// function.
bool isEligible(const CFlowGraph& function);

// Basic block matching and scoring of a match a function step has just
// stored; left for completePendingMatches while the context defers them.
void completeFunctionMatch(CFunctionMatch& match, CMatchingContext& context);

// Basic block matching and scoring of the matches that completeFunctionMatch
// left pending, on the context's threads. The results are those of
// completing each match right when it was stored.
void completePendingMatches(CMatchingContext& context);
