// The function matching driver and the generic key matcher.
#include "functionmatching.h"

#include "callreferencematching.h"
#include "drilldown.h"
#include "logging.h"
#include "matchcompletion.h"
#include "matchingconfiguration.h"
#include "neighbourhoodsweep.h"
#include "progress.h"

#include <span>
#include <vector>

bool isEligible(const CFlowGraph& function) {
    return function.getFunctionMatch() == nullptr &&
           (!function.isLibrary() || !function.isTrivial());
}

namespace {

// The record that the whole-program call of a step that keys functions alone
// notes the functions in, which its sweeps can still pair; null for any other
// call.
CPairableFunctions* pairableRecordOf(const CFunctionStepCall& call) {
    CMatchingContext& context = call.m_Context;
    const bool wholeProgram = call.m_PrimaryParent == nullptr &&
                              context.isWholeProgram(call.m_PrimaryCandidates, true) &&
                              context.isWholeProgram(call.m_SecondaryCandidates, false);
    return wholeProgram && context.m_PairableFunctions.isRecording() ? &context.m_PairableFunctions
                                                                     : nullptr;
}

// Notes the functions of a key group with both sides in `pairable`, when
// given; a pair matched from its group needs no note.
template <typename Group>
void notePairable(CPairableFunctions* pairable, Group primaryGroup, Group secondaryGroup) {
    if (pairable == nullptr) {
        return;
    }
    for (const auto& entry : primaryGroup) {
        pairable->add(CPairableFunctions::PRIMARY, *entry.second);
    }
    for (const auto& entry : secondaryGroup) {
        pairable->add(CPairableFunctions::SECONDARY, *entry.second);
    }
}

template <typename Key>
bool findByKeyImpl(const CFunctionStepCall& call, const CFunctionKeyMap<Key>& primary,
                   const CFunctionKeyMap<Key>& secondary) {
    CMatchingContext& context = call.m_Context;
    const std::string& name = call.m_Remaining.front()->getName();
    const CMatchingStepRange rest = call.m_Remaining.subspan(1);
    const uint32_t mark = drillDownBit(rest.size());
    bool result = false;
    CPairableFunctions* pairable = pairableRecordOf(call);
    using Group = std::span<const typename CFunctionKeyMap<Key>::Entry>;
    forEachKeyGroup(primary, secondary, [&](Group primaryGroup, Group secondaryGroup) {
        if (secondaryGroup.empty()) {
            return;
        }
        if (primaryGroup.size() == 1 && secondaryGroup.size() == 1) {
            const auto [match, inserted] = context.m_Store.add(
                *primaryGroup.front().second, *secondaryGroup.front().second, name);
            if (inserted) {
                completeFunctionMatch(*match, context);
                result = true;
            } else {
                notePairable(pairable, primaryGroup, secondaryGroup);
            }
            return;
        }
        notePairable(pairable, primaryGroup, secondaryGroup);
        if (rest.empty()) {
            return;
        }
        // Drill down: the next step gets the functions it could not tell
        // apart, still in the same parent context.
        CFlowGraphs primarySubset;
        CFlowGraphs secondarySubset;
        for (const auto& [key, function] : primaryGroup) {
            primarySubset.insert(primarySubset.end(), function);
            function->setStepFlags(function->getStepFlags() | mark);
        }
        for (const auto& [key, function] : secondaryGroup) {
            secondarySubset.insert(secondarySubset.end(), function);
            function->setStepFlags(function->getStepFlags() | mark);
        }
        result |= rest.front()->findMatches({call.m_PrimaryParent, call.m_SecondaryParent,
                                             primarySubset, secondarySubset, context, rest});
    });
    return result;
}

} // namespace

bool findByKey(const CFunctionStepCall& call, const CFunctionKeyMap<double>& primary,
               const CFunctionKeyMap<double>& secondary) {
    return findByKeyImpl(call, primary, secondary);
}

bool findByKey(const CFunctionStepCall& call, const CFunctionKeyMap<uint64_t>& primary,
               const CFunctionKeyMap<uint64_t>& secondary) {
    return findByKeyImpl(call, primary, secondary);
}

namespace {

void matchFunctionSteps(CMatchingContext& context) {
    const CMatchingStepList& steps = context.m_Configuration.getFunctionSteps();
    CMatchStore& store = context.m_Store;
    CExhaustedNeighbourhoods primaryExhausted(context.m_PrimaryCallGraph,
                                              CPairableFunctions::PRIMARY, store.byVertex(true));
    CExhaustedNeighbourhoods secondaryExhausted(
        context.m_SecondaryCallGraph, CPairableFunctions::SECONDARY, store.byVertex(false));
    CProgress progress("matching functions, step", steps.size());
    for (std::size_t first = 0; first < steps.size(); ++first) {
        progress.update(first + 1);
        const CMatchingStepRange remaining = CMatchingStepRange(steps).subspan(first);
        CMatchingStep& step = *remaining.front();
        store.startStep();
        // The line is finished after the step has run; it is written whole,
        // since other diffs may be logging on other threads meanwhile.
        CLogMessage line;
        line.stream() << logLinePrefix << " " << step.getName();

        const uint32_t removedBefore = store.getRemovedCount();
        if (step.keysFunctionsAlone()) {
            context.m_PairableFunctions.start(context.m_PrimaryCallGraph,
                                              context.m_SecondaryCallGraph, removedBefore);
        }
        step.findMatches({nullptr, nullptr, context.m_PrimaryFunctions,
                          context.m_SecondaryFunctions, context, remaining});
        if (store.getRemovedCount() != removedBefore) {
            // Neighbourhoods emptied by the matches taken back have free
            // functions again.
            primaryExhausted.reset();
            secondaryExhausted.reset();
        }
        while (step.sweepsNeighbourhoods() &&
               sweepNeighbourhoods(context, remaining, primaryExhausted, secondaryExhausted)) {
        }
        context.m_PairableFunctions.stop();
        completePendingMatches(context);

        // Matches made by call reference matching are appended but not
        // walked again: their calls have been followed already.
        const std::size_t made = store.getStepMatches().size();
        for (std::size_t index = 0; index < made; ++index) {
            matchCallReferences(*store.getStepMatches()[index], context);
        }
        line.stream() << " " << store.getStepMatches().size() << "/" << store.getMatches().size()
                      << logLineSuffix;
    }
}

} // namespace

void matchFunctions(CMatchingContext& context) {
    // Deferring ends with this call, also when a step throws; the indexes of
    // the matches by vertex are for the steps, and the results are written
    // without them.
    struct CDeferral {
        CMatchingContext& m_Context;
        ~CDeferral() {
            m_Context.m_Pending.m_Defer = false;
            m_Context.m_Pending.m_Matches.clear();
            m_Context.m_Store.releaseIndexes();
            m_Context.releaseFunctionsInOrder();
        }
    } deferral{context};
    context.m_Pending.m_Defer = context.m_Threads > 1;
    matchFunctionSteps(context);
}
