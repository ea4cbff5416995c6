// Basic block step base.
#include "matchingstepflowgraph.h"

CMatchingStepFlowGraph::CMatchingStepFlowGraph(const CBasicBlockStepRow& row, pugi::xml_node config)
    : CStepPrototype(traitsOfRow(row), config, "BasicBlockMatching") {}
