// Basic block step base.
#include "matchingstepflowgraph.h"

// Ties block steps to the "BasicBlockMatching" section, keeping their confidences apart from
// function steps.
CMatchingStepFlowGraph::CMatchingStepFlowGraph(std::string name, pugi::xml_node config,
                                               int32_t parameter)
    : CStepPrototype(std::move(name), config, "BasicBlockMatching", parameter) {}
