// The text results log "P vs S.results": names and MD indices, counts,
// similarity and confidence, every match down to its instructions, and the
// functions left unmatched on either side.
#pragma once

#include "writer.h"

#include <string>

class CMatchingConfiguration;

class CLogWriter : public CWriter {
public:
    // Keeps the path; the file is written by `write`. The figures are
    // computed with `configuration`, or with the process-wide matching
    // configuration when it is null.
    explicit CLogWriter(const std::string& path,
                        const CMatchingConfiguration* configuration = nullptr);

    // Writes the whole log under a temporary name and moves it into place.
    // Throws std::runtime_error naming the path and the reason when the file
    // cannot be created or written (then no file is left), and what the
    // figures throw.
    void write(const CCallGraph& primaryCallGraph, const CCallGraph& secondaryCallGraph,
               const CFlowGraphs& primaryFlowGraphs, const CFlowGraphs& secondaryFlowGraphs,
               const CFunctionMatches& matches) override;

private:
    std::string m_Path;
    const CMatchingConfiguration* m_Configuration;
};
