// Base class of the basic block matching steps, the arguments of one call
// and the row of the basic block step table.
#pragma once

#include "stepprototype.h"

#include <cstdint>
#include <memory>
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

struct CBasicBlockStepRow;

// A basic block matching step: keys candidate blocks (or control flow edges)
// of one function pair and matches blocks whose keys are unique on both
// sides. One prototype per built-in step exists per process.
class CMatchingStepFlowGraph : public CStepPrototype {
public:
    // The step of `row`; reads its confidence from `config` under
    // "BasicBlockMatching" (see readStepConfidence, which also says how it
    // fails).
    CMatchingStepFlowGraph(const CBasicBlockStepRow& row, pugi::xml_node config);

    // Matches the primary candidate blocks (blocks of `call.m_Primary`) with
    // the secondary ones (blocks of `call.m_Secondary`) into `call.m_Match`.
    // Returns true when a block match was made here or in a step drilled
    // into.
    virtual bool findMatches(const CBasicBlockStepCall& call) = 0;
};

// One row of a basic block step table: the step's name, the class that
// implements it (makeBasicBlockStep<Class>) and its traits.
struct CBasicBlockStepRow {
    const char* m_Name;
    std::unique_ptr<CMatchingStepFlowGraph> (*m_Make)(const CBasicBlockStepRow& row,
                                                      pugi::xml_node config);
    int32_t m_Parameter;
    EDrillDownRole m_DrillDown;
    double m_DefaultConfidence;
};

// The m_Make of a row whose step is `Step`.
template <typename Step>
constexpr auto makeBasicBlockStep = makeStepOfRow<CMatchingStepFlowGraph, CBasicBlockStepRow, Step>;
