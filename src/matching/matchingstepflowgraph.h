// Base class of the basic block matching steps.
#pragma once

#include "stepprototype.h"

#include <cstdint>
#include <pugixml.hpp>
#include <span>
#include <string>
#include <vector>

class CBlockMatchingScratch;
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

// One call of a basic block step: the candidate blocks (by address) of one
// function pair, the pair's match that receives the block matches, the diff
// (read only), the block matching state of the calling thread, and the steps
// still to run, starting with the step called.
struct CBasicBlockStepCall {
    const CFlowGraph& m_Primary;
    const CFlowGraph& m_Secondary;
    const CBlockAddresses& m_PrimaryCandidates;
    const CBlockAddresses& m_SecondaryCandidates;
    CFunctionMatch& m_Match;
    const CMatchingContext& m_Context;
    CBlockMatchingScratch& m_Scratch;
    CFlowGraphStepRange m_Remaining;
};

// A basic block matching step: keys candidate blocks (or control flow edges)
// of one function pair and matches blocks whose keys are unique on both
// sides. One prototype per built-in step exists per process.
class CMatchingStepFlowGraph : public CStepPrototype {
public:
    // Reads the step's confidence from `config` under "BasicBlockMatching";
    // throws when the configured text is not a number.
    CMatchingStepFlowGraph(std::string name, pugi::xml_node config, int32_t parameter = 0);

    // Matches the primary candidate blocks (blocks of `call.m_Primary`) with
    // the secondary ones (blocks of `call.m_Secondary`) into `call.m_Match`.
    // Returns true when a block match was made here or in a step drilled
    // into.
    virtual bool findMatches(const CBasicBlockStepCall& call) = 0;
};
