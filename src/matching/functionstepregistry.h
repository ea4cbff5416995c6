// The function step table, the prototypes made from it and the configured
// function step list read from the configuration.
#pragma once

#include "matchingstep.h"

#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

// The built-in function steps, one row each, in construction order.
std::span<const CFunctionStepRow> builtInFunctionSteps();

// Owns one prototype per row of a function step table, in the table's order,
// with a name lookup.
class CFunctionStepRegistry {
public:
    // Makes the prototypes of `rows`; each reads its confidence from
    // `config` (an empty node gives every step its default). Throws when a
    // configured confidence is not a number or two rows share a name.
    explicit CFunctionStepRegistry(pugi::xml_node config,
                                   std::span<const CFunctionStepRow> rows = builtInFunctionSteps());
    ~CFunctionStepRegistry();

    CFunctionStepRegistry(const CFunctionStepRegistry&) = delete;
    CFunctionStepRegistry& operator=(const CFunctionStepRegistry&) = delete;

    // The prototypes in the order of the rows.
    const std::vector<std::unique_ptr<CMatchingStep>>& getPrototypes() const {
        return m_Prototypes;
    }
    // The prototype with exactly this name, or null.
    CMatchingStep* findStep(const std::string& name) const;

    // Replaces `steps` with the prototypes named by the `algorithm` attributes
    // of /Corvane/FunctionMatching/Step in `config`, in document order
    // (repeated names repeat; unknown names are left out, and the matching
    // configuration lists them). Throws std::runtime_error "no function
    // matching algorithms registered - is the config file valid?" when the
    // list comes out empty.
    void getFunctionSteps(CMatchingStepList& steps, pugi::xml_node config) const;

private:
    std::vector<std::unique_ptr<CMatchingStep>> m_Prototypes;
    // Sorted by name.
    std::vector<std::pair<std::string, CMatchingStep*>> m_ByName;
};
