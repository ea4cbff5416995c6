// The function matching driver: runs the configured function steps over the
// whole program and then over the call graph neighbourhoods of the matches;
// and the generic key matcher with its drill-down into later steps.
#pragma once

#include "keymap.h"
#include "matchingcontext.h"
#include "matchingstep.h"

#include <cstdint>

template <typename Key>
using CFunctionKeyMap = CKeyMap<Key, CFlowGraph*>;

// Runs every configured function step of the context's configuration once,
// in order; the matches end up in the context's store. Writes one log line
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

// The eligibility rule of most steps: unmatched, and not a trivial library
// function.
bool isEligible(const CFlowGraph& function);
