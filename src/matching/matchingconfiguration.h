// Everything the matching engine takes from the configuration: the two
// configured step lists, the algorithm name table built from them and the
// configured confidence of every step name.
#pragma once

#include "basicblockstepregistry.h"
#include "functionstepregistry.h"

#include <string>
#include <utility>
#include <vector>

class CMatchingConfiguration {
public:
    // Reads both step lists from `config` over the two registries (whose
    // prototypes must outlive this object) and builds the name tables. Throws
    // the empty-list errors of `getFunctionSteps` and `getBasicBlockSteps`.
    CMatchingConfiguration(const CFunctionStepRegistry& functionSteps,
                           const CBasicBlockStepRegistry& basicBlockSteps, pugi::xml_node config);

    const CMatchingStepList& getFunctionSteps() const { return m_FunctionSteps; }
    const CFlowGraphStepList& getBasicBlockSteps() const { return m_BasicBlockSteps; }
    // What the steps take from their places in the lists: the drill-down
    // masks (drillDownMask) of the MASKED function and basic block steps.
    uint32_t getFunctionDrillDownMask() const { return m_FunctionDrillDownMask; }
    uint32_t getBasicBlockDrillDownMask() const { return m_BasicBlockDrillDownMask; }

    // The table entry equal to `name`, or the shared empty string "" when the
    // name is not in the table. The table holds every configured step name,
    // "basicBlock: propagation (size==1)", "function: call reference
    // matching" and "function: manual", sorted, each once.
    const std::string* internAlgorithmName(const std::string& name) const;
    const std::vector<std::string>& getAlgorithmNames() const { return m_AlgorithmNames; }

    // Configured confidence per name: the function steps' confidences, then
    // the basic block steps' (a later entry for the same name wins), then 0.0
    // for propagation and 0.75 for call reference matching. Sorted by name.
    const std::vector<std::pair<std::string, double>>& getConfidences() const {
        return m_Confidences;
    }
    // The configured confidence of `name`; 0.0 for a name without one.
    double findConfidence(std::string_view name) const;

    // The configured step names that no step of their section has, as
    // (section, name) in document order; the lists leave them out.
    const std::vector<std::pair<std::string, std::string>>& getUnknownStepNames() const {
        return m_UnknownStepNames;
    }

private:
    CMatchingStepList m_FunctionSteps;
    CFlowGraphStepList m_BasicBlockSteps;
    uint32_t m_FunctionDrillDownMask = 0;
    uint32_t m_BasicBlockDrillDownMask = 0;
    std::vector<std::string> m_AlgorithmNames;
    std::vector<std::pair<std::string, double>> m_Confidences;
    std::vector<std::pair<std::string, std::string>> m_UnknownStepNames;
};

// The configuration of every diff of this process: built on the first call
// from the process-wide registries and the shared configuration, safely when
// several threads make the first call. Fails as the registries and the
// constructor above do; the next call tries again.
const CMatchingConfiguration& matchingConfiguration();
