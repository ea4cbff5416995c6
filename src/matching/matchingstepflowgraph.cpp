// Basic block step base.
#include "matchingstepflowgraph.h"

#include "matchingstep.h"

CMatchingStepFlowGraph::CMatchingStepFlowGraph(std::string name, pugi::xml_node config,
                                               int32_t parameter)
    : m_Name(std::move(name)),
      m_Confidence(readStepConfidence(config, "BasicBlockMatching", m_Name)),
      m_Parameter(parameter) {}

CMatchingStepFlowGraph::~CMatchingStepFlowGraph() = default;
