// Evidence files for training the learned pair score: every candidate pair
// the similarity steps score, with its evidence, and the pairs they accept.
#pragma once

#include "learnedpairscore.h"

#include <cstdint>
#include <fstream>
#include <memory>

class CMatchingContext;

// Written only where the environment variable VELMORA_PAIR_EVIDENCE names a
// folder (bench/accuracy/train.sh sets it): one file per step run, named
// after the process and a counter, so that diffs running side by side do not
// share one. Lines are tab-separated: "# primary secondary" (the call graphs'
// file names) first, then "R round threshold", "C primary secondary evidence..."
// (entry point addresses in hex), "A primary secondary score" and the
// learned verification's "M" lines (below). Writing
// changes no result.
class CPairEvidenceDump {
public:
    // The dump of the step run over the diff of `context`; null when the
    // variable is not set. Throws std::runtime_error when the file cannot be
    // made.
    static std::unique_ptr<CPairEvidenceDump> open(const CMatchingContext& context);

    void round(int round, double threshold);
    void candidate(uint64_t primary, uint64_t secondary, const CPairEvidence& evidence);
    void accepted(uint64_t primary, uint64_t secondary, double score);
    // A match the learned verification scored: "M primary secondary
    // probability evidence...".
    void match(uint64_t primary, uint64_t secondary, const CMatchEvidence& evidence,
               double probability);

private:
    void values(std::span<const float> values);

    explicit CPairEvidenceDump(const std::string& path);

    std::ofstream m_File;
};
