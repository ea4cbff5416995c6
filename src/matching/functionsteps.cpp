// The function steps that key single functions.
#include "functionsteps.h"

#include "functionmatching.h"
#include "matchingconfiguration.h"
#include "matchingcontext.h"

namespace {

// Calls `visit(function)` for every candidate of one side that is not
// matched, in address order; for the whole program from the context's flat
// array, which passes over the matched functions without reading them.
template <typename Visit>
void forEachUnmatchedCandidate(const CFunctionStepCall& call, bool primary, Visit visit) {
    CMatchingContext& context = call.m_Context;
    const CFlowGraphs& candidates = primary ? call.m_PrimaryCandidates : call.m_SecondaryCandidates;
    if (context.isWholeProgram(candidates, primary)) {
        context.functionsInOrder(primary).forEachUnmatched(context.m_Store.byVertex(primary),
                                                           visit);
        return;
    }
    for (CFlowGraph* function : candidates) {
        if (function->getFunctionMatch() == nullptr) {
            visit(function);
        }
    }
}

// Fills one key map per side from the candidate sets, walking them in
// address order; `keyOf(function, side, key)` returns false for a function
// that takes no part. A matched function takes part in no key step, and
// keyOf is not asked about one.
template <typename Key, typename KeyOf>
bool matchByKey(const CFunctionStepCall& call, KeyOf keyOf) {
    CFunctionKeyMap<Key> maps[2];
    for (const int side : {0, 1}) {
        forEachUnmatchedCandidate(call, side == 0, [&](CFlowGraph* function) {
            Key key{};
            if (keyOf(*function, side, key)) {
                maps[side].add(key, function);
            }
        });
        maps[side].sort();
    }
    return findByKey(call, maps[0], maps[1]);
}

EDirection directionOf(int32_t parameter) {
    return parameter == 0 ? EDirection::TOP_DOWN : EDirection::BOTTOM_UP;
}

const CCallGraph& callGraphOf(const CMatchingContext& context, int side) {
    return side == 0 ? context.m_PrimaryCallGraph : context.m_SecondaryCallGraph;
}

// The exact call sequence key: level and position as one signed 32-bit value,
// sign-extended, so that levels from 0x8000 (not called included) sort last.
uint64_t exactCallKey(std::pair<uint16_t, uint16_t> position) {
    // Level 2 with position 3 packs to 2 * 65536 + 3 = 131075. Level 0x8000 with position 0 packs
    // to 0x80000000, which is negative as a 32-bit value and becomes 0xFFFFFFFF80000000.
    const uint32_t packed = static_cast<uint32_t>(position.first) * 65536u + position.second;
    return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(packed)));
}

} // namespace

bool CMatchingStepFlowGraphMDindex::findMatches(const CFunctionStepCall& call) {
    const bool topDown = getParameter() == 0;
    // The index comes from the function itself, so the side is not needed. It is read before the
    // eligibility test, whose result alone decides whether the key is used.
    return matchByKey<double>(call, [&](const CFlowGraph& function, int, double& key) {
        key = topDown ? function.getMdIndex() : function.getMdIndexInverted();
        return isEligible(function);
    });
}

bool CMatchingStepCallGraphMDindex::findMatches(const CFunctionStepCall& call) {
    const EDirection direction = directionOf(getParameter());
    return matchByKey<double>(call, [&](const CFlowGraph& function, int side, double& key) {
        if (!isEligible(function)) {
            return false;
        }
        // The vertex is looked up by entry point address, which only has meaning in the call graph
        // of the function's own side.
        key = callGraphOf(call.m_Context, side)
                  .getVertexMdIndex(function.getEntryPointAddress(), direction);
        return true;
    });
}

bool CMatchingStepCallGraphMDindexRelaxed::findMatches(const CFunctionStepCall& call) {
    return matchByKey<double>(call, [&](const CFlowGraph& function, int side, double& key) {
        if (!isEligible(function)) {
            return false;
        }
        // Functions sharing this value on both sides are flagged by findByKey when a later step
        // exists, and CMatchingStepSequence checks for that flag.
        key = callGraphOf(call.m_Context, side)
                  .getRelaxedVertexMdIndex(function.getEntryPointAddress());
        return true;
    });
}

bool CMatchingStepName::findMatches(const CFunctionStepCall& call) {
    return matchByKey<uint64_t>(call, [](const CFlowGraph& function, int, uint64_t& key) {
        // Tests only for an existing match instead of calling isEligible, so trivial library
        // functions can be matched by name.
        if (function.getFunctionMatch() != nullptr) {
            return false;
        }
        key = sdbmHash(function.getName());
        return true;
    });
}

bool CMatchingStepLoops::findMatches(const CFunctionStepCall& call) {
    return matchByKey<uint64_t>(call, [](const CFlowGraph& function, int, uint64_t& key) {
        key = function.getLoopCount();
        // Functions without loops are left out; otherwise they would all share key 0 and be handed
        // on as one large group.
        return isEligible(function) && key != 0;
    });
}

bool CMatchingStepCallSequence::findMatches(const CFunctionStepCall& call) {
    // A call position exists only relative to a calling function. The pass over the whole program
    // has no parents, so this step works only in neighbourhood sweeps and in drill-downs from
    // them.
    if (call.m_PrimaryParent == nullptr || call.m_SecondaryParent == nullptr) {
        return false;
    }
    const int32_t variant = getParameter();
    const CFlowGraph* parents[2] = {call.m_PrimaryParent, call.m_SecondaryParent};
    if (variant != 2) {
        return matchByKey<uint64_t>(call, [&](const CFlowGraph& function, int side, uint64_t& key) {
            if (!isEligible(function)) {
                return false;
            }
            const auto position = parents[side]->getCallPosition(function.getEntryPointAddress());
            // Callees at (2, 3) and (2, 7) have different exact keys, but share key 2 when only
            // the level counts and then go to the next step as ambiguous.
            key = variant == 0 ? exactCallKey(position) : position.first;
            return true;
        });
    }
    // Sequence: the rank in call order (exact key, then address), so the
    // k-th callee on one side meets the k-th callee on the other.
    CFunctionKeyMap<uint64_t> maps[2];
    const CFlowGraphs* candidates[2] = {&call.m_PrimaryCandidates, &call.m_SecondaryCandidates};
    for (int side = 0; side < 2; ++side) {
        CFunctionKeyMap<uint64_t> byCall;
        for (CFlowGraph* function : *candidates[side]) {
            // Ineligible functions are dropped before ranking and use up no rank, unlike in
            // CMatchingStepSequence, where they keep their position.
            if (isEligible(*function)) {
                byCall.add(
                    exactCallKey(parents[side]->getCallPosition(function->getEntryPointAddress())),
                    function);
            }
        }
        byCall.sort();
        uint64_t rank = 0;
        // Ranks are unique and added in ascending order, so the maps need no sort and no group is
        // ever ambiguous. With three callees against two, ranks 0 and 1 are paired and rank 2
        // finds no partner.
        for (const auto& [key, function] : byCall.getEntries()) {
            maps[side].add(rank++, function);
        }
    }
    return findByKey(call, maps[0], maps[1]);
}

bool CMatchingStepPrime::findMatches(const CFunctionStepCall& call) {
    return matchByKey<uint64_t>(call, [](const CFlowGraph& function, int, uint64_t& key) {
        key = function.getPrime();
        return isEligible(function);
    });
}

bool CMatchingStepHash::findMatches(const CFunctionStepCall& call) {
    return matchByKey<uint64_t>(call, [](const CFlowGraph& function, int, uint64_t& key) {
        key = function.getByteHash();
        // Stricter than isEligible, which rejects trivial functions only in libraries: here no
        // trivial function takes part.
        return isEligible(function) && !function.isTrivial();
    });
}

bool CMatchingStepFunctionStringReferences::findMatches(const CFunctionStepCall& call) {
    return matchByKey<uint64_t>(call, [](const CFlowGraph& function, int, uint64_t& key) {
        key = function.getStringReferences();
        // Keys 0 and 1 are both rejected, so the smallest key that can produce a match is 2.
        return isEligible(function) && key > 1;
    });
}

bool CMatchingStepDataReferences::findMatches(const CFunctionStepCall& call) {
    return matchByKey<uint64_t>(call, [](const CFlowGraph& function, int, uint64_t& key) {
        const CCallGraph& callGraph = *function.getCallGraph();
        key = callGraph.getDataReferenceKey(callGraph.getVertex(function));
        return isEligible(function) && key != 0;
    });
}

bool CMatchingStepSequence::findMatches(const CFunctionStepCall& call) {
    if (call.m_PrimaryCandidates.size() != call.m_SecondaryCandidates.size()) {
        // Only a single eligible function left on each side can be matched.
        return matchByKey<uint64_t>(call, [](const CFlowGraph& function, int, uint64_t& key) {
            // The constant key puts all eligible functions of a side into one group. With three
            // candidates against two, a match is made only if exactly one on each side is
            // eligible; larger groups go to the next step, if there is one.
            key = 0;
            return isEligible(function);
        });
    }
    // Equal sizes: pair by position, every member counted, for functions
    // with blocks that every masked step has handed on as ambiguous.
    const uint32_t mask = call.m_Context.m_Configuration.getFunctionDrillDownMask();
    CFunctionKeyMap<uint64_t> maps[2];
    const CFlowGraphs* candidates[2] = {&call.m_PrimaryCandidates, &call.m_SecondaryCandidates};
    for (int side = 0; side < 2; ++side) {
        uint64_t position = 0;
        for (CFlowGraph* function : *candidates[side]) {
            if (isEligible(*function) && function->getBasicBlockCount() > 0 &&
                (function->getStepFlags() & mask) == mask) {
                maps[side].add(position, function);
            }
            // Counted for skipped functions too, so the others keep their place. If the second of
            // three primaries is already matched, the third still has position 2 and can meet only
            // the third secondary, not the second.
            ++position;
        }
    }
    // Positions are unique and ascending on each side, so the maps are already sorted and nothing
    // is drilled down from here. A position filled on one side only gives no match.
    return findByKey(call, maps[0], maps[1]);
}
