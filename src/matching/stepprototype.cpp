// Step prototypes and the configured confidence lookup; see stepprototype.h.
#include "stepprototype.h"

#include <boost/lexical_cast.hpp>
#include <stdexcept>

double readStepConfidence(pugi::xml_node config, const std::string& section,
                          const std::string& name) {
    if (!config) {
        return -1.0;
    }
    const std::string xpath =
        "/Corvane/" + section + "/Step[@algorithm=\"" + name + "\"]/@confidence";
    const pugi::xpath_node node = config.select_node(xpath.c_str());
    const std::string text = node.attribute().value();
    if (text.empty()) {
        return -1.0;
    }
    try {
        return boost::lexical_cast<double>(text);
    } catch (const boost::bad_lexical_cast&) {
        throw std::runtime_error("configuration: confidence \"" + text + "\" of step \"" + name +
                                 "\" is not a number");
    }
}

CStepPrototype::CStepPrototype(std::string name, pugi::xml_node config, const char* section,
                               int32_t parameter)
    : m_Name(std::move(name)), m_Confidence(readStepConfidence(config, section, m_Name)),
      m_Parameter(parameter) {}

CStepPrototype::~CStepPrototype() = default;
