// Step lists and name tables of a matching configuration.
#include "matchingconfiguration.h"

#include "drilldown.h"
#include "steptable.h"

#include <algorithm>

namespace {

// Builds the tables of a configuration once, in the constructor: the step lists come from the
// registries, the drill-down masks from the finished lists, and the name and confidence tables
// from the steps' own values. Lookups then binary-search the sorted names and hand out pointers
// into that vector, so it must not change after construction. This string is the shared answer for
// names that are not found.
const std::string g_EmptyName;

// The names under /Corvane/<section>/Step that `registry` has no step for.
template <typename Registry>
void collectUnknownNames(const Registry& registry, pugi::xml_node config, const char* section,
                         std::vector<std::pair<std::string, std::string>>& unknown) {
    for (const std::string& name : configuredStepNames(config, section)) {
        if (registry.findStep(name) == nullptr) {
            unknown.emplace_back(section, name);
        }
    }
}

} // namespace

CMatchingConfiguration::CMatchingConfiguration(const CFunctionStepRegistry& functionSteps,
                                               const CBasicBlockStepRegistry& basicBlockSteps,
                                               pugi::xml_node config) {
    functionSteps.getFunctionSteps(m_FunctionSteps, config);
    basicBlockSteps.getBasicBlockSteps(m_BasicBlockSteps, config);
    m_FunctionDrillDownMask = drillDownMask(std::span<CMatchingStep* const>(m_FunctionSteps));
    m_BasicBlockDrillDownMask =
        drillDownMask(std::span<CMatchingStepFlowGraph* const>(m_BasicBlockSteps));
    collectUnknownNames(functionSteps, config, "FunctionMatching", m_UnknownStepNames);
    collectUnknownNames(basicBlockSteps, config, "BasicBlockMatching", m_UnknownStepNames);

    // In assignment order; for a name given twice the later value wins.
    std::vector<std::pair<std::string, double>> confidences;
    for (const CMatchingStep* step : m_FunctionSteps) {
        m_AlgorithmNames.push_back(step->getName());
        confidences.emplace_back(step->getName(), step->getConfidence());
    }
    for (const CMatchingStepFlowGraph* step : m_BasicBlockSteps) {
        m_AlgorithmNames.push_back(step->getName());
        confidences.emplace_back(step->getName(), step->getConfidence());
    }
    confidences.emplace_back("basicBlock: propagation (size==1)", 0.0);
    confidences.emplace_back("function: call reference matching", 0.75);
    std::stable_sort(confidences.begin(), confidences.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& entry : confidences) {
        if (!m_Confidences.empty() && m_Confidences.back().first == entry.first) {
            m_Confidences.back().second = entry.second;
        } else {
            m_Confidences.push_back(std::move(entry));
        }
    }

    m_AlgorithmNames.push_back("basicBlock: propagation (size==1)");
    m_AlgorithmNames.push_back("function: call reference matching");
    m_AlgorithmNames.push_back("function: manual");
    std::sort(m_AlgorithmNames.begin(), m_AlgorithmNames.end());
    m_AlgorithmNames.erase(std::unique(m_AlgorithmNames.begin(), m_AlgorithmNames.end()),
                           m_AlgorithmNames.end());
}

double CMatchingConfiguration::findConfidence(std::string_view name) const {
    const auto found = std::lower_bound(
        m_Confidences.begin(), m_Confidences.end(), name,
        [](const auto& entry, std::string_view value) { return entry.first < value; });
    return found != m_Confidences.end() && found->first == name ? found->second : 0.0;
}

const std::string* CMatchingConfiguration::internAlgorithmName(const std::string& name) const {
    const auto found = std::lower_bound(m_AlgorithmNames.begin(), m_AlgorithmNames.end(), name);
    // The search yields the first name not less than the wanted one, so equality must still be
    // checked. The pointer stays valid as long as this configuration.
    return found != m_AlgorithmNames.end() && *found == name ? &*found : &g_EmptyName;
}
