// Function step prototypes and the configured function step list.
#include "functionstepregistry.h"

#include "functionsteps.h"
#include "similarityassignment.h"
#include "verificationstep.h"

#include <algorithm>
#include <stdexcept>

namespace {

template <typename Step>
CMatchingStep* addPrototype(std::vector<std::unique_ptr<CMatchingStep>>& prototypes,
                            const char* name, pugi::xml_node config, int32_t parameter = 0) {
    prototypes.push_back(std::make_unique<Step>(name, config, parameter));
    return prototypes.back().get();
}

} // namespace

CFunctionStepRegistry::CFunctionStepRegistry(pugi::xml_node config) {
    auto& p = m_Prototypes;
    addPrototype<CMatchingStepEdgesFlowGraphMDIndex>(p, "function: edges flowgraph MD index",
                                                     config);
    addPrototype<CMatchingStepEdgesCallGraphMDIndex>(p, "function: edges callgraph MD index",
                                                     config);
    addPrototype<CMatchingStepEdgesProximityMDIndex>(p, "function: edges proximity MD index",
                                                     config);
    addPrototype<CMatchingStepCallGraphMDindex>(
        p, "function: MD index matching (callGraph MD index, top down)", config, 0);
    addPrototype<CMatchingStepCallGraphMDindex>(
        p, "function: MD index matching (callGraph MD index, bottom up)", config, 1);
    m_FlowGraphTopDown = addPrototype<CMatchingStepFlowGraphMDindex>(
        p, "function: MD index matching (flowgraph MD index, top down)", config, 0);
    addPrototype<CMatchingStepFlowGraphMDindex>(
        p, "function: MD index matching (flowgraph MD index, bottom up)", config, 1);
    m_Relaxed = addPrototype<CMatchingStepCallGraphMDindexRelaxed>(
        p, "function: relaxed MD index matching", config);
    addPrototype<CMatchingStepName>(p, "function: name hash matching", config);
    addPrototype<CMatchingStepLoops>(p, "function: loop count matching", config);
    addPrototype<CMatchingStepCallSequence>(p, "function: call sequence matching(exact)", config,
                                            0);
    addPrototype<CMatchingStepCallSequence>(p, "function: call sequence matching(topology)", config,
                                            1);
    addPrototype<CMatchingStepCallSequence>(p, "function: call sequence matching(sequence)", config,
                                            2);
    addPrototype<CMatchingStepPrime>(p, "function: prime signature matching", config);
    addPrototype<CMatchingStepHash>(p, "function: hash matching", config);
    addPrototype<CMatchingStepFunctionStringReferences>(p, "function: string references", config);
    addPrototype<CMatchingStepSequence>(p, "function: address sequence", config, 0);
    addPrototype<CMatchingStepSimilarity>(p, "function: similarity assignment", config);
    addPrototype<CMatchingStepDataReferences>(p, "function: data references", config);
    addPrototype<CMatchingStepVerification>(p, "function: call reference verification", config);

    for (const auto& prototype : m_Prototypes) {
        m_ByName.emplace_back(prototype->getName(), prototype.get());
    }
    std::sort(m_ByName.begin(), m_ByName.end());
}

CFunctionStepRegistry::~CFunctionStepRegistry() = default;

CMatchingStep* CFunctionStepRegistry::findStep(const std::string& name) const {
    const auto found = std::lower_bound(
        m_ByName.begin(), m_ByName.end(), name,
        [](const auto& entry, const std::string& key) { return entry.first < key; });
    return found != m_ByName.end() && found->first == name ? found->second : nullptr;
}

void CFunctionStepRegistry::getFunctionSteps(CMatchingStepList& steps,
                                             pugi::xml_node config) const {
    steps.clear();
    if (config) {
        pugi::xpath_node_set nodes = config.select_nodes("/Corvane/FunctionMatching/Step");
        nodes.sort();
        for (const pugi::xpath_node& node : nodes) {
            if (CMatchingStep* step = findStep(node.node().attribute("algorithm").value())) {
                steps.push_back(step);
            }
        }
    }
    if (steps.empty()) {
        throw std::runtime_error(
            "no function matching algorithms registered - is the config file valid?");
    }
}

uint32_t CFunctionStepRegistry::getDrillDownMask(const CMatchingStepList& steps) const {
    // The address sequence step only takes functions that every such step
    // has handed on as part of an ambiguous group.
    uint32_t mask = 0;
    for (std::size_t position = 0; position < steps.size(); ++position) {
        const CMatchingStep* step = steps[steps.size() - 1 - position];
        if (step == m_Relaxed || step == m_FlowGraphTopDown) {
            mask |= 1u << (position % 32);
        }
    }
    return mask;
}
