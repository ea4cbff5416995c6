// Basic block step prototypes and the configured basic block step list.
#include "basicblockstepregistry.h"

#include "basicblocksteps.h"
#include "blocksimilarity.h"

#include <algorithm>
#include <stdexcept>

namespace {

template <typename Step>
CMatchingStepFlowGraph*
addPrototype(std::vector<std::unique_ptr<CMatchingStepFlowGraph>>& prototypes,
             const std::string& name, pugi::xml_node config, int32_t parameter = 0) {
    prototypes.push_back(std::make_unique<Step>(name, config, parameter));
    return prototypes.back().get();
}

std::string minimumName(const char* prefix, int32_t minimum) {
    return prefix + std::to_string(minimum) + " instructions minimum)";
}

} // namespace

CBasicBlockStepRegistry::CBasicBlockStepRegistry(pugi::xml_node config) {
    // Until the list is read, the masked steps take only blocks that carry
    // every drill-down bit.
    const int32_t allBits = -1;
    auto& p = m_Prototypes;
    addPrototype<CMatchingStepEdgesMdIndex>(p, "basicBlock: edges MD index (top down)", config, 0);
    addPrototype<CMatchingStepEdgesMdIndex>(p, "basicBlock: edges MD index (bottom up)", config, 1);
    addPrototype<CMatchingStepEdgesPrimeProduct>(p, "basicBlock: edges prime product", config);
    addPrototype<CMatchingStepEdgesLoop>(p, "basicBlock: edges Lengauer Tarjan dominated", config);
    m_MdIndexTopDown = addPrototype<CMatchingStepMDindex>(
        p, "basicBlock: MD index matching (top down)", config, 0);
    addPrototype<CMatchingStepMDindex>(p, "basicBlock: MD index matching (bottom up)", config, 1);
    addPrototype<CMatchingStepHashBasicBlock>(p, minimumName("basicBlock: hash matching (", 4),
                                              config, 4);
    addPrototype<CMatchingStepPrimeBasicBlock>(p, minimumName("basicBlock: prime matching (", 4),
                                               config, 4);
    addPrototype<CMatchingStepCallReferences>(p, "basicBlock: call reference matching", config);
    addPrototype<CMatchingStepStringReferences>(p, "basicBlock: string references matching",
                                                config);
    addPrototype<CMatchingStepMDindexRelaxed>(p, "basicBlock: relaxed MD index matching", config);
    addPrototype<CMatchingStepPrimeBasicBlock>(p, minimumName("basicBlock: prime matching (", 0),
                                               config, 0);
    addPrototype<CMatchingStepLoopEntry>(p, "basicBlock: loop entry matching", config);
    addPrototype<CMatchingStepSelfLoops>(p, "basicBlock: self loop matching", config);
    addPrototype<CMatchingStepEntryNodes>(p, "basicBlock: entry point matching", config, 0);
    addPrototype<CMatchingStepEntryNodes>(p, "basicBlock: exit point matching", config, 1);
    addPrototype<CMatchingStepInstructionCount>(p, "basicBlock: instruction count matching", config,
                                                allBits);
    addPrototype<CMatchingStepJumpSequence>(p, "basicBlock: jump sequence matching", config,
                                            allBits);

    addPrototype<CMatchingStepBlockSimilarity>(p, "basicBlock: similarity assignment", config);

    for (const auto& prototype : m_Prototypes) {
        m_ByName.emplace_back(prototype->getName(), prototype.get());
    }
    std::sort(m_ByName.begin(), m_ByName.end());
}

CBasicBlockStepRegistry::~CBasicBlockStepRegistry() = default;

CMatchingStepFlowGraph* CBasicBlockStepRegistry::findStep(const std::string& name) const {
    const auto found = std::lower_bound(
        m_ByName.begin(), m_ByName.end(), name,
        [](const auto& entry, const std::string& key) { return entry.first < key; });
    return found != m_ByName.end() && found->first == name ? found->second : nullptr;
}

void CBasicBlockStepRegistry::getBasicBlockSteps(CFlowGraphStepList& steps,
                                                 pugi::xml_node config) const {
    steps.clear();
    if (config) {
        pugi::xpath_node_set nodes = config.select_nodes("/Corvane/BasicBlockMatching/Step");
        nodes.sort();
        for (const pugi::xpath_node& node : nodes) {
            if (CMatchingStepFlowGraph* step =
                    findStep(node.node().attribute("algorithm").value())) {
                steps.push_back(step);
            }
        }
    }
    if (steps.empty()) {
        throw std::runtime_error(
            "no basic block matching algorithms registered - is the config file valid?");
    }
}

uint32_t CBasicBlockStepRegistry::getDrillDownMask(const CFlowGraphStepList& steps) const {
    // The masked steps only take blocks every such step left ambiguous.
    uint32_t mask = 0;
    for (std::size_t position = 0; position < steps.size(); ++position) {
        if (steps[steps.size() - 1 - position] == m_MdIndexTopDown) {
            mask |= 1u << (position % 32);
        }
    }
    return mask;
}
