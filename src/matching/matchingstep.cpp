// Function step base.
#include "matchingstep.h"

CMatchingStep::CMatchingStep(const CFunctionStepRow& row, pugi::xml_node config)
    : CStepPrototype(traitsOfRow(row), config, "FunctionMatching"), m_Kind(row.m_Kind),
      m_KeysFunctionsAlone(row.m_KeysFunctionsAlone) {}

bool passToNextStep(const CFunctionStepCall& call) {
    const CMatchingStepRange rest = call.m_Remaining.subspan(1);
    return !rest.empty() &&
           rest.front()->findMatches({call.m_PrimaryParent, call.m_SecondaryParent,
                                      call.m_PrimaryCandidates, call.m_SecondaryCandidates,
                                      call.m_Context, rest});
}
