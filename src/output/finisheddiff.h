// One finished diff as the writers receive it.
#pragma once

#include "callgraph.h"
#include "difffigures.h"
#include "flowgraphs.h"
#include "functionmatch.h"

#include <string>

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
    // The two inputs as the user gave them, where their names were made
    // distinct (the same file name in two folders), so that a title can
    // tell the sides apart; empty otherwise.
    std::string m_PrimaryInput = std::string();
    std::string m_SecondaryInput = std::string();
};

// "P vs S" as a title states it: the inputs as given where they are known,
// else the programs' file names.
inline std::string diffTitle(const CFinishedDiff& diff) {
    if (!diff.m_PrimaryInput.empty() && !diff.m_SecondaryInput.empty()) {
        return diff.m_PrimaryInput + " vs " + diff.m_SecondaryInput;
    }
    return diff.m_Primary.m_CallGraph.getFilename() + " vs " +
           diff.m_Secondary.m_CallGraph.getFilename();
}
