// Step prototypes and the configured confidence lookup; see stepprototype.h.
#include "stepprototype.h"

#include <boost/lexical_cast.hpp>
#include <stdexcept>

double readStepConfidence(pugi::xml_node config, const std::string& section,
                          const std::string& name, double absent) {
    return readStepShare(config, section, name, "confidence", absent);
}

double readStepShare(pugi::xml_node config, const std::string& section, const std::string& name,
                     const std::string& attribute, double absent) {
    if (!config) {
        return absent;
    }
    const std::string xpath =
        "/Corvane/" + section + "/Step[@algorithm=\"" + name + "\"]/@" + attribute;
    const pugi::xpath_node node = config.select_node(xpath.c_str());
    if (!node.attribute()) {
        return absent;
    }
    const std::string text = node.attribute().value();
    const std::string what =
        "configuration: " + attribute + " \"" + text + "\" of step \"" + name + "\" ";
    double share = 0.0;
    try {
        share = boost::lexical_cast<double>(text);
    } catch (const boost::bad_lexical_cast&) {
        throw std::runtime_error(what + "is not a number");
    }
    // Confidences weigh matches into a diff's confidence, which is a share:
    // anything outside 0 to 1 (nan and inf too) would make it meaningless.
    if (!(share >= 0.0 && share <= 1.0)) {
        throw std::runtime_error(what + "is not between 0 and 1");
    }
    return share;
}

CStepPrototype::CStepPrototype(const CStepTraits& traits, pugi::xml_node config,
                               const char* section)
    : m_Name(traits.m_Name),
      m_Confidence(readStepConfidence(config, section, m_Name, traits.m_DefaultConfidence)),
      m_Parameter(traits.m_Parameter), m_DrillDown(traits.m_DrillDown) {}

CStepPrototype::~CStepPrototype() = default;
