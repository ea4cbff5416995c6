// What a batch overview keeps of one diff of a batch run: the pair's
// similarity, its function counts and which of the primary's functions were
// matched identically; and, once per program, the functions those refer to.
// Each is one line of JSON in the run's pair records (see batch.md).
#pragma once

#include "changeclass.h"
#include "difffigures.h"
#include "flowgraphs.h"
#include "functionmatch.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct CPairRecord {
    std::string m_Primary; // queue names
    std::string m_Secondary;
    double m_Similarity = 0.0;
    double m_Confidence = 0.0;
    uint32_t m_MatchedFunctions = 0;
    uint32_t m_PrimaryFunctions = 0; // functions with a flow graph
    uint32_t m_SecondaryFunctions = 0;
    // The primary's functions in address order as alternating run lengths,
    // starting with a run of functions not matched identically (0 when the
    // first one is): {0, 3, 2} is identical, identical, identical, not, not.
    std::vector<uint32_t> m_IdenticalRuns;
    std::string m_Results; // the file name of the pair's report (or JSON file)

    // The share of functions matched: matched functions over the mean of
    // both sides' functions (2m / (p + s)); 0 when neither side has any.
    double functionShare() const;
    // Whether the primary's function at `index` (address order) was matched
    // identically.
    std::vector<bool> identicalFunctions() const;
};

// The functions of a program as the pair records index them: entry address
// and name, in address order.
struct CProgramFunctions {
    std::string m_Name; // queue name
    std::vector<std::pair<uint64_t, std::string>> m_Functions;
};

// A function counts as matched identically when its match has the same code
// on both sides: the change class `identical`, or `moved` (the same code at
// other addresses, as library code linked into two programs is). Without
// `changes`, when the match is not shown as changed (similarity 1).
CPairRecord makePairRecord(const std::string& primary, const std::string& secondary,
                           const CFlowGraphs& primaryFlowGraphs, const CFunctionMatches& matches,
                           const CDiffFigures& figures, const CChangeClasses* changes,
                           std::string results);

CProgramFunctions makeProgramFunctions(const std::string& name, const CFlowGraphs& flowGraphs);

// The record as one line of JSON with its newline:
// {"primary":…,"secondary":…,"similarity":…,"confidence":…,
//  "functions":{"matched":…,"primary":…,"secondary":…},"identical":[runs…],"results":…}
std::string pairRecordLine(const CPairRecord& record);

// {"program":…,"functions":[["0x401000","name"],…]} and a newline.
std::string programFunctionsLine(const CProgramFunctions& program);

// Alternating run lengths of `bits` as CPairRecord keeps them.
std::vector<uint32_t> runLengths(const std::vector<bool>& bits);
