// The function step table, its prototypes and the configured function step
// list.
#include "functionstepregistry.h"

#include "functionsteps.h"
#include "learnedverification.h"
#include "similarityassignment.h"
#include "steptable.h"
#include "verificationstep.h"

#include <stdexcept>

namespace {

using enum EFunctionStepKind;
using enum EDrillDownRole;
// Whether the step keys functions alone (CMatchingStep::keysFunctionsAlone).
constexpr bool ALONE = true;
// For steps whose key depends on more than the function: the call sequence steps key a callee by
// where its parent calls it, and the address sequence step can key by place in the candidate set.
constexpr bool NOT_ALONE = false;
// The confidence of a step the configuration gives none.
constexpr double UNSET = -1.0;

// Lets a table row name the factory for its class. The registry calls it as m_Make with the row
// itself, so one class can serve several rows that differ in parameter, as the call sequence step
// does with 0, 1 and 2.
template <typename Step>
constexpr auto step = makeFunctionStep<Step>;

// Every step's name and then, on the next line: its class, parameter, kind,
// keysFunctionsAlone, drill-down role and default confidence. The address
// sequence step takes the functions that every COUNTED step handed on.
// clang-format off
const CFunctionStepRow g_FunctionSteps[] = {
    {"function: edges flowgraph MD index",
     step<CMatchingStepEdgesFlowGraphMDIndex>, 0, SWEPT, NOT_ALONE, NONE, UNSET},
    {"function: edges callgraph MD index",
     step<CMatchingStepEdgesCallGraphMDIndex>, 0, SWEPT, NOT_ALONE, NONE, UNSET},
    {"function: edges proximity MD index",
     step<CMatchingStepEdgesProximityMDIndex>, 0, SWEPT, NOT_ALONE, NONE, UNSET},
    {"function: MD index matching (callGraph MD index, top down)",
     step<CMatchingStepCallGraphMDindex>, 0, SWEPT, ALONE, NONE, UNSET},
    {"function: MD index matching (callGraph MD index, bottom up)",
     step<CMatchingStepCallGraphMDindex>, 1, SWEPT, ALONE, NONE, UNSET},
    {"function: MD index matching (flowgraph MD index, top down)",
     step<CMatchingStepFlowGraphMDindex>, 0, SWEPT, ALONE, COUNTED, UNSET},
    {"function: MD index matching (flowgraph MD index, bottom up)",
     step<CMatchingStepFlowGraphMDindex>, 1, SWEPT, ALONE, NONE, UNSET},
    {"function: relaxed MD index matching",
     step<CMatchingStepCallGraphMDindexRelaxed>, 0, SWEPT, ALONE, COUNTED, UNSET},
    {"function: name hash matching",
     step<CMatchingStepName>, 0, SWEPT, ALONE, NONE, UNSET},
    {"function: loop count matching",
     step<CMatchingStepLoops>, 0, SWEPT, ALONE, NONE, UNSET},
    {"function: call sequence matching(exact)",
     step<CMatchingStepCallSequence>, 0, SWEPT, NOT_ALONE, NONE, UNSET},
    {"function: call sequence matching(topology)",
     step<CMatchingStepCallSequence>, 1, SWEPT, NOT_ALONE, NONE, UNSET},
    {"function: call sequence matching(sequence)",
     step<CMatchingStepCallSequence>, 2, SWEPT, NOT_ALONE, NONE, UNSET},
    {"function: prime signature matching",
     step<CMatchingStepPrime>, 0, SWEPT, ALONE, NONE, UNSET},
    {"function: hash matching",
     step<CMatchingStepHash>, 0, SWEPT, ALONE, NONE, UNSET},
    {"function: string references",
     step<CMatchingStepFunctionStringReferences>, 0, SWEPT, ALONE, NONE, UNSET},
    {"function: address sequence",
     step<CMatchingStepSequence>, 0, SWEPT, NOT_ALONE, MASKED, UNSET},
    {"function: similarity assignment",
     step<CMatchingStepSimilarity>, 0, SWEPT, NOT_ALONE, NONE, UNSET},
    {"function: learned similarity assignment",
     step<CMatchingStepLearnedSimilarity>, 0, SWEPT, NOT_ALONE, NONE, UNSET},
    {"function: learned verification",
     step<CMatchingStepLearnedVerification>, 0, WHOLE_PROGRAM, NOT_ALONE, NONE, UNSET},
    {"function: data references",
     step<CMatchingStepDataReferences>, 0, SWEPT, ALONE, NONE, UNSET},
    {"function: call reference verification",
     step<CMatchingStepVerification>, 0, WHOLE_PROGRAM, NOT_ALONE, NONE, UNSET},
};
// clang-format on

} // namespace

// The span views the static table and copies no rows, so it stays valid after the call.
std::span<const CFunctionStepRow> builtInFunctionSteps() {
    return g_FunctionSteps;
}

// Makes the prototypes first and the name index second. The index holds plain pointers to steps
// that m_Prototypes owns, so a prototype must not be replaced or removed while the index is in
// use.
CFunctionStepRegistry::CFunctionStepRegistry(pugi::xml_node config,
                                             std::span<const CFunctionStepRow> rows) {
    for (const CFunctionStepRow& row : rows) {
        m_Prototypes.push_back(row.m_Make(row, config));
    }
    // Has to follow the loop: a prototype added after this would be missing from lookups by name.
    m_ByName = stepsByName(m_Prototypes);
}

// Destroys the prototypes, so a pointer obtained from findStep must not be used after the registry
// is gone.
CFunctionStepRegistry::~CFunctionStepRegistry() = default;

// Searches the sorted index rather than the prototypes in table order. The registry keeps
// ownership of the step it returns.
CMatchingStep* CFunctionStepRegistry::findStep(const std::string& name) const {
    return findStepByName(m_ByName, name);
}

void CFunctionStepRegistry::getFunctionSteps(CMatchingStepList& steps,
                                             pugi::xml_node config) const {
    configuredSteps(*this, config, "FunctionMatching", steps);
    // Tested after unknown names have been dropped, so a section with one known and two misspelt
    // names passes with a list of one, while a section with only misspelt names throws just like a
    // missing one. By then the caller's previous list has already been replaced.
    if (steps.empty()) {
        throw std::runtime_error(
            "no function matching algorithms registered - is the config file valid?");
    }
}
