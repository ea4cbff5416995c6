// The shipped matching configuration, read by a benchmark from the source
// tree.
#pragma once

#include "matchingconfiguration.h"

#include <fstream>
#include <iterator>
#include <pugixml.hpp>
#include <string>

namespace shippedconfiguration_detail {

inline pugi::xml_node load(pugi::xml_document& document) {
    std::ifstream file(std::string(VELMORA_SOURCE_DIR) + "/config/Corvane.xml");
    const std::string text((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    document.load_string(text.c_str());
    return document.document_element();
}

} // namespace shippedconfiguration_detail

// The configuration with the step registries it refers to.
struct CShippedConfiguration {
    CShippedConfiguration()
        : m_Root(shippedconfiguration_detail::load(m_Document)), m_FunctionSteps(m_Root),
          m_BlockSteps(m_Root), m_Configuration(m_FunctionSteps, m_BlockSteps, m_Root) {}

    pugi::xml_document m_Document;
    pugi::xml_node m_Root;
    const CFunctionStepRegistry m_FunctionSteps;
    const CBasicBlockStepRegistry m_BlockSteps;
    const CMatchingConfiguration m_Configuration;
};
