// The figures of a whole diff; see difffigures.h.
#include "difffigures.h"

#include "matchingconfiguration.h"

// Gathers the figures of a diff in dependent steps: the counts and histogram first, then the
// confidence and similarity derived from them, while a caption is looked up without adding it to
// the counts.
uint32_t CDiffFigures::count(const char* caption) const {
    const auto found = m_Counts.find(caption);
    return found != m_Counts.end() ? found->second : 0;
}

CDiffFigures
computeDiffFigures(const CMatchingConfiguration& configuration, const CCallGraph& primaryCallGraph,
                   const CCallGraph& secondaryCallGraph, const CFlowGraphs& primaryFlowGraphs,
                   const CFlowGraphs& secondaryFlowGraphs, const CFunctionMatches& matches) {
    CDiffFigures figures;
    computeCounts(primaryFlowGraphs, secondaryFlowGraphs, matches, figures.m_Histogram,
                  figures.m_Counts);
    figures.m_Confidence =
        computeConfidence(configuration, figures.m_Histogram, figures.m_Confidences);
    figures.m_Similarity = computeSimilarity(configuration, primaryCallGraph, secondaryCallGraph,
                                             figures.m_Histogram, figures.m_Counts);
    return figures;
}
