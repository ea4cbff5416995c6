// The figures of a whole diff: counts, histogram, confidences, similarity
// and confidence, as the pipeline and the writers report them.
#pragma once

#include "callgraph.h"
#include "flowgraphs.h"
#include "functionmatch.h"
#include "scores.h"

#include <cstdint>

class CMatchingConfiguration;

// The counts, histogram, confidences, similarity and confidence of a whole
// diff, as the writers and the pipeline report them.
struct CDiffFigures {
    CHistogram m_Histogram;
    CCounts m_Counts;
    CConfidenceTable m_Confidences;
    double m_Similarity = 0.0;
    double m_Confidence = 0.0;

    // The count of `caption`; 0 when it is absent.
    uint32_t count(const char* caption) const;
};

// Computes the figures of a diff with `configuration`, the one it was matched
// with.
CDiffFigures
computeDiffFigures(const CMatchingConfiguration& configuration, const CCallGraph& primaryCallGraph,
                   const CCallGraph& secondaryCallGraph, const CFlowGraphs& primaryFlowGraphs,
                   const CFlowGraphs& secondaryFlowGraphs, const CFunctionMatches& matches);
