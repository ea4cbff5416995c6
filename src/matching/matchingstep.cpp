// Function step base.
#include "matchingstep.h"

CMatchingStep::CMatchingStep(const CFunctionStepRow& row, pugi::xml_node config)
    : CStepPrototype(traitsOfRow(row), config, "FunctionMatching"), m_Kind(row.m_Kind),
      m_KeysFunctionsAlone(row.m_KeysFunctionsAlone) {}
