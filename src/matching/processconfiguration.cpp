// The matching configuration of this process: the step registries and the
// configured step lists, built once from the shared configuration file.
#include "diagnostics.h"
#include "matchingconfiguration.h"
#include "xmlconfig.h"

#include <memory>
#include <mutex>
#include <stdexcept>

namespace {

// Builds a registry over the shared configuration; a confidence error gets
// the file name in front.
template <typename Registry>
std::unique_ptr<const Registry> buildRegistry(pugi::xml_node root) {
    try {
        return std::make_unique<const Registry>(root);
    } catch (const std::runtime_error& error) {
        throw std::runtime_error(sharedConfig().getFileName() + ": " + error.what());
    }
}

// The prototypes and the configuration made from them, kept together: the
// configuration's step lists point into the registries.
struct CProcessConfiguration {
    std::unique_ptr<const CFunctionStepRegistry> m_FunctionSteps;
    std::unique_ptr<const CBasicBlockStepRegistry> m_BasicBlockSteps;
    std::unique_ptr<const CMatchingConfiguration> m_Configuration;
};

} // namespace

const CMatchingConfiguration& matchingConfiguration() {
    static std::mutex mutex;
    static CProcessConfiguration built;
    std::lock_guard<std::mutex> lock(mutex);
    if (!built.m_Configuration) {
        const pugi::xml_node root = sharedConfig().getRoot();
        // A failed build leaves what is missing empty, so the next call tries
        // again; registries once built stay.
        if (!built.m_FunctionSteps) {
            built.m_FunctionSteps = buildRegistry<CFunctionStepRegistry>(root);
        }
        if (!built.m_BasicBlockSteps) {
            built.m_BasicBlockSteps = buildRegistry<CBasicBlockStepRegistry>(root);
        }
        built.m_Configuration = std::make_unique<const CMatchingConfiguration>(
            *built.m_FunctionSteps, *built.m_BasicBlockSteps, root);
        // A misspelt step would otherwise vanish from the lists unnoticed.
        for (const auto& unknown : built.m_Configuration->getUnknownStepNames()) {
            reportWarning(sharedConfig().getFileName() + ": unknown step \"" + unknown.second +
                          "\" in " + unknown.first + " is ignored");
        }
    }
    return *built.m_Configuration;
}
