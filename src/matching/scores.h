// Counts, similarity and confidence of one function match and of a whole
// diff.
#pragma once

#include "callgraph.h"
#include "flowgraphs.h"
#include "functionmatch.h"
#include "poolallocator.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>

class CMatchingConfiguration;

// Caption → count: the 24 captions of a diff's counts (or the 8 per-side
// ones of countFunctions).
using CCounts = std::map<std::string, uint32_t, std::less<>,
                         CPoolAllocator<std::pair<const std::string, uint32_t>>>;
// Algorithm name → number of function and basic block matches it made.
using CHistogram = CCounts;
// Algorithm name → configured confidence.
using CConfidenceTable = std::map<std::string, double, std::less<>,
                                  CPoolAllocator<std::pair<const std::string, double>>>;

// Sets the eight per-side captions ("functions (library)" … "edges
// (non-library)") from the functions of one executable.
void countFunctions(const CFlowGraphs& functions, CCounts& counts);

// Sets the eight match captions of `counts` from one match and adds the names
// of the match and of its block matches to `histogram`.
void countMatch(const CFunctionMatch& match, CCounts& counts, CHistogram& histogram);

// Sets the 24 captions of `counts` from both executables and the matches;
// `histogram` accumulates the names of all matches.
void computeCounts(const CFlowGraphs& primary, const CFlowGraphs& secondary,
                   const CFunctionMatches& matches, CHistogram& histogram, CCounts& counts);

// The confidence of the matches in `histogram`, in [0, 1): the configured
// step confidences weighted by how many matches each name made, pressed
// through a logistic curve; 0.0 without matches. `table` receives every
// confidence used (names without one get 0.0).
double computeConfidence(const CMatchingConfiguration& configuration, const CHistogram& histogram,
                         CConfidenceTable& table);

// The similarity of two executables from the non-library counts and the call
// graph MD indices, times the confidence of `histogram`.
double computeSimilarity(const CMatchingConfiguration& configuration, const CCallGraph& primary,
                         const CCallGraph& secondary, const CHistogram& histogram,
                         const CCounts& counts);

// The similarity of one function pair: 1.0 when every block and instruction
// of both is matched; otherwise from the matched edges, blocks and
// instructions and the flow graph MD indices, times the confidence.
double computePairSimilarity(const CMatchingConfiguration& configuration, const CFlowGraph& primary,
                             const CFlowGraph& secondary, const CHistogram& histogram,
                             const CCounts& counts);

// Sets the confidence and similarity of `match` from its own counts.
void scoreMatch(CFunctionMatch& match, const CMatchingConfiguration& configuration);
