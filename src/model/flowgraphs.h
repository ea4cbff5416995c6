// The flow graph set: the functions of one executable by ascending entry
// point address, owning their flow graphs.
#pragma once

#include "flowgraph.h"
#include "poolallocator.h"

#include <set>

// Orders flow graphs by ascending entry point address.
struct CFlowGraphEntryPointLess {
    bool operator()(const CFlowGraph* left, const CFlowGraph* right) const {
        return left->getEntryPointAddress() < right->getEntryPointAddress();
    }
};

// The functions of one executable, by ascending entry point address. The set
// owns the flow graphs it holds: release them with deleteFlowGraphs.
using CFlowGraphs = std::set<CFlowGraph*, CFlowGraphEntryPointLess, CPoolAllocator<CFlowGraph*>>;

// Deletes every flow graph of `flowGraphs` and empties the set.
void deleteFlowGraphs(CFlowGraphs& flowGraphs);
