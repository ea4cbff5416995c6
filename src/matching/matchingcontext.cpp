// The flat function arrays of a diff.
#include "matchingcontext.h"

const CFunctionsInOrder& CMatchingContext::functionsInOrder(bool primary) {
    CFunctionsInOrder& functions = m_FunctionsInOrder[primary ? 0 : 1];
    if (!functions.isBuilt()) {
        functions.build(primary ? m_PrimaryFunctions : m_SecondaryFunctions,
                        primary ? m_PrimaryCallGraph : m_SecondaryCallGraph);
    }
    return functions;
}

void CMatchingContext::releaseFunctionsInOrder() {
    for (CFunctionsInOrder& functions : m_FunctionsInOrder) {
        functions.release();
    }
}

void resetStepFlags(const CFlowGraphs& functions) {
    for (CFlowGraph* function : functions) {
        function->setStepFlags(0);
    }
}
