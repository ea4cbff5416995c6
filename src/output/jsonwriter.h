// The JSON results file "P vs S.json": the content of the results document
// (programs, totals, every function match with its blocks and instructions)
// and the unmatched functions, in the schema of docs/json.md, streamed to the
// file match by match.
#pragma once

#include "writer.h"

#include <string>

class CMatchingConfiguration;

class CJsonWriter : public CWriter {
public:
    // Keeps the path; nothing is created before `write`. The figures are
    // computed with `configuration`, or with the process-wide matching
    // configuration when it is null.
    explicit CJsonWriter(const std::string& path,
                         const CMatchingConfiguration* configuration = nullptr);

    // Writes the file under a temporary name and moves it into place. Throws
    // std::runtime_error naming the path and the reason when it cannot be
    // created or written (then no file is left), and what the figures throw.
    void write(const CCallGraph& primaryCallGraph, const CCallGraph& secondaryCallGraph,
               const CFlowGraphs& primaryFlowGraphs, const CFlowGraphs& secondaryFlowGraphs,
               const CFunctionMatches& matches) override;

private:
    std::string m_Path;
    const CMatchingConfiguration* m_Configuration;
};
