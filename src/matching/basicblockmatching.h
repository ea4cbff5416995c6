// The basic block matching driver: runs the configured basic block steps on
// one new function match, then propagates matches to single unmatched
// neighbours.
#pragma once

#include "matchingcontext.h"
#include "matchingstepflowgraph.h"

#include <cstdint>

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

// Sorts `blocks` and drops repeated addresses: a CBlockAddresses.
void normalizeBlocks(CBlockAddresses& blocks);

// Replace `blocks` with the addresses of the unmatched blocks that the block
// at `address` leads to (successors) or that lead to it (predecessors).
void unmatchedSuccessors(const CFlowGraph& graph, uint64_t address, CBlockAddresses& blocks);
void unmatchedPredecessors(const CFlowGraph& graph, uint64_t address, CBlockAddresses& blocks);

// Whether `blocks` (ascending) holds `address`.
bool containsBlock(const CBlockAddresses& blocks, uint64_t address);
