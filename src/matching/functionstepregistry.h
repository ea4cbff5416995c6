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
    // Creates the seventeen prototypes; each reads its confidence from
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
    // (repeated names repeat; unknown names are skipped), and stores the
    // address sequence step's drill-down mask. Throws std::runtime_error "no
    // function matching algorithms registered - is the config file valid?"
    // when the list comes out empty.
    void getFunctionSteps(CMatchingStepList& steps, pugi::xml_node config) const;

private:
    std::vector<std::unique_ptr<CMatchingStep>> m_Prototypes;
    // Sorted by name.
    std::vector<std::pair<std::string, CMatchingStep*>> m_ByName;
    CMatchingStep* m_FlowGraphTopDown = nullptr;
    CMatchingStep* m_Relaxed = nullptr;
    CMatchingStep* m_Sequence = nullptr;
};

// The process-wide registry, built on the first call from the shared
// configuration (safe when several threads make the first call). A
// confidence that is not a number fails the call, naming the file; the next
// call tries again.
const CFunctionStepRegistry& functionStepRegistry();

// `getFunctionSteps` of the process-wide registry over the shared
// configuration; fails as that does.
void getFunctionSteps(CMatchingStepList& steps);
