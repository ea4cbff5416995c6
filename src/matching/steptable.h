// What the function and the basic block step registries share: the name
// lookup over the prototypes of a table and the reading of a configured list.
#pragma once

#include "internalerror.h"

#include <algorithm>
#include <memory>
#include <pugixml.hpp>
#include <string>
#include <utility>
#include <vector>

// The prototypes by name, sorted; two rows of one name are a programming
// error (internal error).
template <typename Step>
std::vector<std::pair<std::string, Step*>>
stepsByName(const std::vector<std::unique_ptr<Step>>& prototypes) {
    std::vector<std::pair<std::string, Step*>> byName;
    for (const auto& prototype : prototypes) {
        byName.emplace_back(prototype->getName(), prototype.get());
    }
    std::sort(byName.begin(), byName.end());
    const auto same = [](const auto& left, const auto& right) { return left.first == right.first; };
    requireCondition(std::adjacent_find(byName.begin(), byName.end(), same) == byName.end(),
                     "one step table row per name");
    return byName;
}

// The prototype of `byName` with exactly this name, or null.
template <typename Step>
Step* findStepByName(const std::vector<std::pair<std::string, Step*>>& byName,
                     const std::string& name) {
    const auto found = std::lower_bound(
        byName.begin(), byName.end(), name,
        [](const auto& entry, const std::string& key) { return entry.first < key; });
    return found != byName.end() && found->first == name ? found->second : nullptr;
}

// The `algorithm` attributes of /Corvane/<section>/Step in `config`, in
// document order; none without a configuration.
inline std::vector<std::string> configuredStepNames(pugi::xml_node config, const char* section) {
    std::vector<std::string> names;
    if (!config) {
        return names;
    }
    const std::string xpath = std::string("/Corvane/") + section + "/Step";
    pugi::xpath_node_set nodes = config.select_nodes(xpath.c_str());
    nodes.sort();
    for (const pugi::xpath_node& node : nodes) {
        names.emplace_back(node.node().attribute("algorithm").value());
    }
    return names;
}

// Replaces `steps` with the prototypes of `registry` named by
// configuredStepNames(config, section), in that order; unknown names are
// left out.
template <typename Registry, typename Step>
void configuredSteps(const Registry& registry, pugi::xml_node config, const char* section,
                     std::vector<Step*>& steps) {
    steps.clear();
    for (const std::string& name : configuredStepNames(config, section)) {
        if (Step* step = registry.findStep(name)) {
            steps.push_back(step);
        }
    }
}
