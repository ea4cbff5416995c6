// The writer interface of the results output, the chain that hands one diff
// to several writers, and the figures of a whole diff that writers print.
#pragma once

#include "callgraph.h"
#include "flowgraphreader.h"
#include "matching/functionmatch.h"
#include "matching/scores.h"

#include <memory>
#include <vector>

class CMatchingConfiguration;

// One output format. A writer receives exactly one finished diff and changes
// nothing in it.
class CWriter {
public:
    virtual ~CWriter() = default;

    // Writes the diff. Fails only by throwing (std::runtime_error naming the
    // file and the system's reason when a file cannot be created or written,
    // std::bad_alloc); a writer that returns has written everything, and a
    // writer that throws leaves no partial file under a results name.
    virtual void write(const CCallGraph& primaryCallGraph, const CCallGraph& secondaryCallGraph,
                       const CFlowGraphs& primaryFlowGraphs, const CFlowGraphs& secondaryFlowGraphs,
                       const CFunctionMatches& matches) = 0;
};

// Forwards one diff to every writer added, in the order they were added.
class CChainWriter : public CWriter {
public:
    void add(std::shared_ptr<CWriter> writer) { m_Writers.push_back(std::move(writer)); }
    bool isEmpty() const { return m_Writers.empty(); }

    // Calls every writer in turn; catches nothing, so a writer that throws
    // stops the chain and the writers after it do not run.
    void write(const CCallGraph& primaryCallGraph, const CCallGraph& secondaryCallGraph,
               const CFlowGraphs& primaryFlowGraphs, const CFlowGraphs& secondaryFlowGraphs,
               const CFunctionMatches& matches) override;

private:
    std::vector<std::shared_ptr<CWriter>> m_Writers;
};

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

// Computes the figures of a diff with `configuration`, or with the
// process-wide matching configuration when it is null (which fails as
// `matchingConfiguration` does).
CDiffFigures
computeDiffFigures(const CMatchingConfiguration* configuration, const CCallGraph& primaryCallGraph,
                   const CCallGraph& secondaryCallGraph, const CFlowGraphs& primaryFlowGraphs,
                   const CFlowGraphs& secondaryFlowGraphs, const CFunctionMatches& matches);
