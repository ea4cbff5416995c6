// Scoring of reported function matches against the truth that symbol names
// give: precision, recall and F1, by matching step and by function size.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// One function of a stripped program, with the symbol name its unstripped
// build gives at the same address (empty when it has none).
struct AccuracyFunction {
    uint64_t m_Address = 0;
    std::string m_Name;
    uint32_t m_BasicBlocks = 0;
    bool m_Library = false; // imported functions are never scored
};

// One function match as the differ reported it.
struct ReportedMatch {
    uint64_t m_Primary = 0;
    uint64_t m_Secondary = 0;
    std::string m_Algorithm;
};

// Counts that sum over pairs; the rates are computed from the sums.
struct AccuracyCounts {
    uint64_t m_Reported = 0; // every match, named or not
    uint64_t m_Counted = 0;  // matches whose two functions have symbol names
    uint64_t m_Correct = 0;  // counted matches that are truth pairs
    uint64_t m_Truth = 0;    // truth pairs

    AccuracyCounts& operator+=(const AccuracyCounts& other);
    // correct / counted, recall correct / truth; 0 when the divisor is 0.
    double precision() const;
    double recall() const;
    // Harmonic mean of precision and recall; 0 when both are 0.
    double f1() const;
};

// Functions of fewer basic blocks than this are "small".
constexpr uint32_t SMALLFUNCTIONBLOCKS = 5;

struct AccuracyScore {
    AccuracyCounts m_Total;
    // By the primary function's number of blocks; m_Reported counts only the
    // matches of two named functions here.
    AccuracyCounts m_Small;
    AccuracyCounts m_Large;
    std::map<std::string, AccuracyCounts> m_Steps; // m_Truth stays 0 here

    AccuracyScore& operator+=(const AccuracyScore& other);
};

// Scores `matches` of one pair. Truth pairs are the functions whose name is
// unique among the named non-library functions of each side and present on
// both. A match counts when both its functions are named and not library
// functions, except when both carry the same name that is not unique on some
// side (which of the namesakes is meant cannot be told); it is correct when
// it is a truth pair. Matches naming an address that is no function of the
// given side are reported but not counted. Never throws except on exhausted
// memory.
AccuracyScore scorePair(const std::vector<AccuracyFunction>& primary,
                        const std::vector<AccuracyFunction>& secondary,
                        const std::vector<ReportedMatch>& matches);
