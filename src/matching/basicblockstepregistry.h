// The basic block step table, the prototypes made from it and the configured
// basic block step list read from the configuration.
#pragma once

#include "matchingstepflowgraph.h"

#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

// The built-in basic block steps, one row each, in construction order.
std::span<const CBasicBlockStepRow> builtInBasicBlockSteps();

// Owns one prototype per row of a basic block step table, in the table's
// order, with a name lookup.
class CBasicBlockStepRegistry {
public:
    // Makes the prototypes of `rows`; each reads its confidence from
    // `config`. Throws when a configured confidence is not a number.
    explicit CBasicBlockStepRegistry(
        pugi::xml_node config, std::span<const CBasicBlockStepRow> rows = builtInBasicBlockSteps());
    ~CBasicBlockStepRegistry();

    CBasicBlockStepRegistry(const CBasicBlockStepRegistry&) = delete;
    CBasicBlockStepRegistry& operator=(const CBasicBlockStepRegistry&) = delete;

    const std::vector<std::unique_ptr<CMatchingStepFlowGraph>>& getPrototypes() const {
        return m_Prototypes;
    }
    // The prototype with exactly this name, or null.
    CMatchingStepFlowGraph* findStep(const std::string& name) const;

    // Replaces `steps` with the prototypes named under
    // /Corvane/BasicBlockMatching/Step in `config`, in document order. Throws
    // std::runtime_error "no basic block matching algorithms registered - is
    // the config file valid?" when the list comes out empty.
    void getBasicBlockSteps(CFlowGraphStepList& steps, pugi::xml_node config) const;

private:
    std::vector<std::unique_ptr<CMatchingStepFlowGraph>> m_Prototypes;
    // Sorted by name.
    std::vector<std::pair<std::string, CMatchingStepFlowGraph*>> m_ByName;
};
