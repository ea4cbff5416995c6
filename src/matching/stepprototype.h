// What every matching step prototype holds: the traits of its table row (its
// name, parameter, drill-down role) and its configured confidence.
#pragma once

#include <cstdint>
#include <memory>
#include <pugixml.hpp>
#include <string>

// The configured confidence of step `name`: the `confidence` attribute of the
// first `Step` element (document order) under /Corvane/<section> whose
// `algorithm` is `name`. Returns `absent` when there is no such attribute.
// Throws std::runtime_error naming the step and the text when the text is not
// a number (an empty text included) or not between 0 and 1.
double readStepConfidence(pugi::xml_node config, const std::string& section,
                          const std::string& name, double absent = -1.0);
// The same for another attribute of the step that holds a share (0 to 1),
// such as a threshold; the messages name `attribute`.
double readStepShare(pugi::xml_node config, const std::string& section, const std::string& name,
                     const std::string& attribute, double absent = -1.0);

// What a step has to do with the drill-down marks (see drilldown.h).
enum class EDrillDownRole {
    // Marks its ambiguous groups like every key step, and that is all.
    NONE,
    // Its marks make up the drill-down mask of the list it is in.
    COUNTED,
    // Takes only the candidates that carry every bit of that mask.
    MASKED,
};

// The columns of a step table row that every step has.
struct CStepTraits {
    // The name the configuration gives the step (and the matches it makes).
    const char* m_Name;
    // The direction, variant, selector or instruction minimum the step's
    // class is made with.
    int32_t m_Parameter = 0;
    EDrillDownRole m_DrillDown = EDrillDownRole::NONE;
    // The confidence when the configuration gives none.
    double m_DefaultConfidence = -1.0;
};

// The traits of a row of a function or a basic block step table.
template <typename Row>
CStepTraits traitsOfRow(const Row& row) {
    return {row.m_Name, row.m_Parameter, row.m_DrillDown, row.m_DefaultConfidence};
}

// The m_Make of a row of a step table of `Row`s, whose steps derive from
// `Base`, for the step class `Step`: the step made from the row and the
// configuration.
template <typename Base, typename Row, typename Step>
std::unique_ptr<Base> makeStepOfRow(const Row& row, pugi::xml_node config) {
    return std::make_unique<Step>(row, config);
}

// The common part of the function and basic block steps. One prototype of
// each built-in step exists per process, shared by every diff and never
// changed after construction: what a step takes from its place in a
// configured list (a drill-down mask) lives in the matching configuration.
class CStepPrototype {
public:
    // Reads the confidence of the step from `config` under `section` (see
    // readStepConfidence, which also says how it fails).
    CStepPrototype(const CStepTraits& traits, pugi::xml_node config, const char* section);
    virtual ~CStepPrototype();

    CStepPrototype(const CStepPrototype&) = delete;
    CStepPrototype& operator=(const CStepPrototype&) = delete;

    const std::string& getName() const { return m_Name; }
    double getConfidence() const { return m_Confidence; }
    int32_t getParameter() const { return m_Parameter; }
    EDrillDownRole getDrillDownRole() const { return m_DrillDown; }

private:
    const std::string m_Name;
    const double m_Confidence;
    const int32_t m_Parameter;
    const EDrillDownRole m_DrillDown;
};
