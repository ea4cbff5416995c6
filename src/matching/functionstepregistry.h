// The built-in function steps, created once, and the configured function step
// list read from the configuration.
#pragma once

#include "matchingstep.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

// Owns one prototype of every built-in function step, in construction order,
// with a name lookup.
class CFunctionStepRegistry {
public:
    // Creates the eighteen prototypes; each reads its confidence from
    // `config` (an empty node gives every step -1.0). Throws when a configured
    // confidence is not a number.
    explicit CFunctionStepRegistry(pugi::xml_node config);
    ~CFunctionStepRegistry();

    CFunctionStepRegistry(const CFunctionStepRegistry&) = delete;
    CFunctionStepRegistry& operator=(const CFunctionStepRegistry&) = delete;

    // The prototypes in construction order.
    const std::vector<std::unique_ptr<CMatchingStep>>& getPrototypes() const {
        return m_Prototypes;
    }
    // The prototype with exactly this name, or null.
    CMatchingStep* findStep(const std::string& name) const;

    // Replaces `steps` with the prototypes named by the `algorithm` attributes
    // of /Corvane/FunctionMatching/Step in `config`, in document order
    // (repeated names repeat; unknown names are skipped). Throws
    // std::runtime_error "no function matching algorithms registered - is the
    // config file valid?" when the list comes out empty.
    void getFunctionSteps(CMatchingStepList& steps, pugi::xml_node config) const;

    // The address sequence step's drill-down mask for the list `steps`: bit n
    // stands for a relaxed or top-down flow graph MD index step with n steps
    // after it (n modulo 32).
    uint32_t getDrillDownMask(const CMatchingStepList& steps) const;

private:
    std::vector<std::unique_ptr<CMatchingStep>> m_Prototypes;
    // Sorted by name.
    std::vector<std::pair<std::string, CMatchingStep*>> m_ByName;
    CMatchingStep* m_FlowGraphTopDown = nullptr;
    CMatchingStep* m_Relaxed = nullptr;
};
