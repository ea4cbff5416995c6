// Base class of the basic block matching steps.
#pragma once

#include <atomic>
#include <cstdint>
#include <pugixml.hpp>
#include <span>
#include <string>
#include <vector>

class CFlowGraph;
class CFunctionMatch;
class CMatchingContext;
class CMatchingStepFlowGraph;

// A set of candidate blocks given by their addresses: ascending, without
// duplicates.
using CBlockAddresses = std::vector<uint64_t>;
// A configured basic block step list, in running order.
using CFlowGraphStepList = std::vector<CMatchingStepFlowGraph*>;
// The basic block steps still to run, first element = the step being called
// (a tail of the configured list, as for function steps).
using CFlowGraphStepRange = std::span<CMatchingStepFlowGraph* const>;

// A basic block matching step: keys candidate blocks (or control flow edges)
// of one function pair and matches blocks whose keys are unique on both
// sides. One prototype per built-in step exists per process.
class CMatchingStepFlowGraph {
public:
    // Reads the step's confidence from `config` (readStepConfidence with the
    // section "BasicBlockMatching"); throws when the configured text is not a
    // number.
    CMatchingStepFlowGraph(std::string name, pugi::xml_node config, int32_t parameter = 0);
    virtual ~CMatchingStepFlowGraph();

    CMatchingStepFlowGraph(const CMatchingStepFlowGraph&) = delete;
    CMatchingStepFlowGraph& operator=(const CMatchingStepFlowGraph&) = delete;

    // Matches blocks of `primaryCandidates` (blocks of `primary`) with blocks
    // of `secondaryCandidates` (blocks of `secondary`) into `match`.
    // `remaining` starts with this step. Returns true when a block match was
    // made here or in a step drilled into.
    virtual bool findMatches(const CFlowGraph& primary, const CFlowGraph& secondary,
                             const CBlockAddresses& primaryCandidates,
                             const CBlockAddresses& secondaryCandidates, CFunctionMatch& match,
                             CMatchingContext& context, CFlowGraphStepRange remaining) = 0;

    const std::string& getName() const { return m_Name; }
    double getConfidence() const { return m_Confidence; }
    // Direction, instruction minimum, entry/exit selector or drill-down mask;
    // the mask is rewritten whenever the step list is read.
    int32_t getParameter() const { return m_Parameter.load(std::memory_order_relaxed); }
    void setParameter(int32_t parameter) {
        m_Parameter.store(parameter, std::memory_order_relaxed);
    }

private:
    const std::string m_Name;
    const double m_Confidence;
    std::atomic<int32_t> m_Parameter;
};
