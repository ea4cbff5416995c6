// The basic block step table, its prototypes and the configured basic block
// step list.
#include "basicblockstepregistry.h"

#include "basicblocksteps.h"
#include "blocksimilarity.h"
#include "steptable.h"

#include <stdexcept>

namespace {

using enum EDrillDownRole;
// The confidence of a step the configuration gives none.
constexpr double UNSET = -1.0;
// The parameter of the masked steps, which read their mask from the
// configuration instead.
constexpr int32_t ALL_BITS = -1;

template <typename Step>
constexpr auto step = makeBasicBlockStep<Step>;

// Every step's name and then, on the next line: its class, parameter,
// drill-down role and default confidence. The instruction count and jump
// sequence steps take the blocks that every COUNTED step handed on.
// clang-format off
const CBasicBlockStepRow g_BasicBlockSteps[] = {
    {"basicBlock: edges MD index (top down)",
     step<CMatchingStepEdgesMdIndex>, 0, NONE, UNSET},
    {"basicBlock: edges MD index (bottom up)",
     step<CMatchingStepEdgesMdIndex>, 1, NONE, UNSET},
    {"basicBlock: edges prime product",
     step<CMatchingStepEdgesPrimeProduct>, 0, NONE, UNSET},
    {"basicBlock: edges Lengauer Tarjan dominated",
     step<CMatchingStepEdgesLoop>, 0, NONE, UNSET},
    {"basicBlock: MD index matching (top down)",
     step<CMatchingStepMDindex>, 0, COUNTED, UNSET},
    {"basicBlock: MD index matching (bottom up)",
     step<CMatchingStepMDindex>, 1, NONE, UNSET},
    {"basicBlock: hash matching (4 instructions minimum)",
     step<CMatchingStepHashBasicBlock>, 4, NONE, UNSET},
    {"basicBlock: prime matching (4 instructions minimum)",
     step<CMatchingStepPrimeBasicBlock>, 4, NONE, UNSET},
    {"basicBlock: call reference matching",
     step<CMatchingStepCallReferences>, 0, NONE, UNSET},
    {"basicBlock: string references matching",
     step<CMatchingStepStringReferences>, 0, NONE, UNSET},
    {"basicBlock: relaxed MD index matching",
     step<CMatchingStepMDindexRelaxed>, 0, NONE, UNSET},
    {"basicBlock: prime matching (0 instructions minimum)",
     step<CMatchingStepPrimeBasicBlock>, 0, NONE, UNSET},
    {"basicBlock: loop entry matching",
     step<CMatchingStepLoopEntry>, 0, NONE, UNSET},
    {"basicBlock: self loop matching",
     step<CMatchingStepSelfLoops>, 0, NONE, UNSET},
    {"basicBlock: entry point matching",
     step<CMatchingStepEntryNodes>, 0, NONE, UNSET},
    {"basicBlock: exit point matching",
     step<CMatchingStepEntryNodes>, 1, NONE, UNSET},
    {"basicBlock: instruction count matching",
     step<CMatchingStepInstructionCount>, ALL_BITS, MASKED, UNSET},
    {"basicBlock: jump sequence matching",
     step<CMatchingStepJumpSequence>, ALL_BITS, MASKED, UNSET},
    {"basicBlock: similarity assignment",
     step<CMatchingStepBlockSimilarity>, 0, NONE, UNSET},
};
// clang-format on

} // namespace

std::span<const CBasicBlockStepRow> builtInBasicBlockSteps() {
    return g_BasicBlockSteps;
}

CBasicBlockStepRegistry::CBasicBlockStepRegistry(pugi::xml_node config,
                                                 std::span<const CBasicBlockStepRow> rows) {
    for (const CBasicBlockStepRow& row : rows) {
        m_Prototypes.push_back(row.m_Make(row, config));
    }
    m_ByName = stepsByName(m_Prototypes);
}

CBasicBlockStepRegistry::~CBasicBlockStepRegistry() = default;

CMatchingStepFlowGraph* CBasicBlockStepRegistry::findStep(const std::string& name) const {
    return findStepByName(m_ByName, name);
}

void CBasicBlockStepRegistry::getBasicBlockSteps(CFlowGraphStepList& steps,
                                                 pugi::xml_node config) const {
    configuredSteps(*this, config, "BasicBlockMatching", steps);
    if (steps.empty()) {
        throw std::runtime_error(
            "no basic block matching algorithms registered - is the config file valid?");
    }
}
