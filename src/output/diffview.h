// Read-only views of a finished diff that the JSON and HTML writers share:
// a function match's own counts, the totals of one side, and the functions
// left unmatched.
#pragma once

#include "difffigures.h"
#include "flowgraphs.h"
#include "functionmatch.h"
#include "instructiontexts.h"

#include <cstdint>
#include <vector>

// Matched, primary and secondary counts of one kind.
struct CTriple {
    uint32_t m_Matched = 0;
    uint32_t m_Primary = 0;
    uint32_t m_Secondary = 0;
};

// A function match's counts, the same as the results document states them.
struct CPairFigures {
    CTriple m_BasicBlocks;
    CTriple m_Edges;
    CTriple m_Instructions;
};

CPairFigures computePairFigures(const CFunctionMatch& match);

// The totals of one side of a diff (library functions included).
struct CSideTotals {
    uint32_t m_Functions = 0;
    uint32_t m_LibraryFunctions = 0;
    uint32_t m_BasicBlocks = 0;
    uint32_t m_Instructions = 0;
    uint32_t m_Edges = 0;
};

// `primary` chooses the side whose captions are read from the figures.
CSideTotals sideTotals(const CDiffFigures& figures, bool primary);

// Matched, primary and secondary totals of a whole diff for one kind:
// "basicBlock", "instruction" or "flowGraph edge" (the match captions) with
// "basicBlocks", "instructions" or "flowGraph edges" (the side captions).
CTriple diffTriple(const CDiffFigures& figures, const char* matchStem, const char* sideStem);

// The functions of `functions` that no match of `matches` names on that side
// (`primary` chooses the side), in ascending address order.
std::vector<const CFlowGraph*> unmatchedFunctions(const CFlowGraphs& functions,
                                                  const CFunctionMatches& matches, bool primary);

// Whether the texts read again for `function` list exactly the instructions
// the differ loaded (a file changed since the diff must not put one
// instruction's text beside another's address).
bool textsAgree(const CFlowGraph& function, const CFunctionTexts& texts);

// Whether the pair is shown as changed: a similarity below 1.
inline bool isChanged(const CFunctionMatch& match) {
    return !(match.getSimilarity() >= 1.0);
}
