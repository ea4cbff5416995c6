// The built-in basic block steps, created once, and the configured basic
// block step list read from the configuration.
#pragma once

#include "matchingstepflowgraph.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

// Owns one prototype of every built-in basic block step, in construction
// order, with a name lookup.
class CBasicBlockStepRegistry {
public:
    // Creates the eighteen prototypes; each reads its confidence from
    // `config`. Throws when a configured confidence is not a number.
    explicit CBasicBlockStepRegistry(pugi::xml_node config);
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

    // The drill-down mask of the instruction count and jump sequence steps
    // for the list `steps`: bit n stands for a top-down MD index step with n
    // steps after it (n modulo 32).
    uint32_t getDrillDownMask(const CFlowGraphStepList& steps) const;

private:
    std::vector<std::unique_ptr<CMatchingStepFlowGraph>> m_Prototypes;
    // Sorted by name.
    std::vector<std::pair<std::string, CMatchingStepFlowGraph*>> m_ByName;
    CMatchingStepFlowGraph* m_MdIndexTopDown = nullptr;
};
