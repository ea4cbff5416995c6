// What every matching step prototype holds: its name, its configured
// confidence and the parameter it was made with.
#pragma once

#include <cstdint>
#include <pugixml.hpp>
#include <string>

// The configured confidence of step `name`: the `confidence` attribute of the
// first `Step` element (document order) under /Corvane/<section> whose
// `algorithm` is `name`. Returns -1.0 when there is no such attribute. Throws
// std::runtime_error naming the step and the text when the text is not a
// number (an empty text included) or not between 0 and 1.
double readStepConfidence(pugi::xml_node config, const std::string& section,
                          const std::string& name);
// The same for another attribute of the step that holds a share (0 to 1),
// such as a threshold; the messages name `attribute`.
double readStepShare(pugi::xml_node config, const std::string& section, const std::string& name,
                     const std::string& attribute);

// The common part of the function and basic block steps. One prototype of
// each built-in step exists per process, shared by every diff and never
// changed after construction: what a step takes from its place in a
// configured list (a drill-down mask) lives in the matching configuration.
class CStepPrototype {
public:
    // Reads the confidence of `name` from `config` under `section` (see
    // readStepConfidence, which also says how it fails).
    CStepPrototype(std::string name, pugi::xml_node config, const char* section, int32_t parameter);
    virtual ~CStepPrototype();

    CStepPrototype(const CStepPrototype&) = delete;
    CStepPrototype& operator=(const CStepPrototype&) = delete;

    const std::string& getName() const { return m_Name; }
    double getConfidence() const { return m_Confidence; }
    // The direction, variant, selector or instruction minimum the prototype
    // was made with.
    int32_t getParameter() const { return m_Parameter; }

private:
    const std::string m_Name;
    const double m_Confidence;
    const int32_t m_Parameter;
};
