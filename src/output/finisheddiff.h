// One finished diff as the writers receive it.
#pragma once

#include "callgraph.h"
#include "difffigures.h"
#include "flowgraphs.h"
#include "functionmatch.h"

// One program of a diff: its call graph and its functions.
struct CDiffSide {
    const CCallGraph& m_CallGraph;
    const CFlowGraphs& m_FlowGraphs;
};

// The two programs, the matches and the figures of a diff whose matching is
// done. The figures are counted once, with the configuration the diff was
// matched with, and every writer states these.
struct CFinishedDiff {
    CDiffSide m_Primary;
    CDiffSide m_Secondary;
    const CFunctionMatches& m_Matches;
    const CDiffFigures& m_Figures;
};
