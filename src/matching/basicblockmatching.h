// The basic block matching driver: runs the configured basic block steps on
// one new function match, then propagates matches to single unmatched
// neighbours; and the generic block key matcher.
#pragma once

#include "keymap.h"
#include "matchingcontext.h"
#include "matchingstepflowgraph.h"

#include <cstdint>

template <typename Key>
using CBlockKeyMap = CKeyMap<Key, CFlowGraph::Vertex>;

// Matches the blocks of `match`'s two functions with the basic block steps of
// the context's configuration, keeping its marks in `scratch` (the calling
// thread's). Stops as soon as one side has no unmatched block left. Reads the
// context only, so several threads may match pairs of one diff at once.
void matchBasicBlocks(CFunctionMatch& match, const CMatchingContext& context,
                      CBlockMatchingScratch& scratch);

// Seconds the calling thread has spent in matchBasicBlocks since it started or
// since the last reset: basic block matching runs inside function matching,
// and the log reports the two phases apart.
double basicBlockMatchingSeconds();
void resetBasicBlockMatchingSeconds();
// Adds to the calling thread's figure: the wall time of block matching that
// other threads did while it waited for them.
void addBasicBlockMatchingSeconds(double seconds);

// The generic key matcher of the basic block steps (maps from key to block,
// sorted). `remaining` starts with the calling step. Unique keys are
// matched; the blocks of a shared key are marked and handed to the next step,
// if any. Returns true when a match was made here or in a step drilled into.
bool findBlocksByKey(const CBasicBlockStepCall& call, const CBlockKeyMap<double>& primaryKeys,
                     const CBlockKeyMap<double>& secondaryKeys);
bool findBlocksByKey(const CBasicBlockStepCall& call, const CBlockKeyMap<uint64_t>& primaryKeys,
                     const CBlockKeyMap<uint64_t>& secondaryKeys);

// Replace `blocks` with the addresses of the unmatched blocks that the block
// at `address` leads to (successors) or that lead to it (predecessors).
void unmatchedSuccessors(const CFlowGraph& graph, uint64_t address, CBlockAddresses& blocks);
void unmatchedPredecessors(const CFlowGraph& graph, uint64_t address, CBlockAddresses& blocks);

// Whether `blocks` (ascending) holds `address`.
bool containsBlock(const CBlockAddresses& blocks, uint64_t address);
