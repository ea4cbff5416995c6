// The generic key matcher of the basic block steps, for keys of blocks and of
// control flow edges alike.
#pragma once

#include "basicblockmatching.h"
#include "drilldown.h"
#include "keymap.h"
#include "matchingconfiguration.h"
#include "matchingcontext.h"
#include "matchingstepflowgraph.h"

#include <span>
#include <string>

// Matches the candidates (`Value`: a block vertex or an edge) of the two
// sorted key maps of `call`'s step. For a key held by one candidate on each
// side, `matchPair(primary, secondary, name)` stores the block match it
// stands for and returns whether it did. The candidates of a key shared by
// several are handed to `collect(graph, value, mark, blocks)`, which marks
// their blocks with the step's drill-down bit `mark` (also when no step
// follows) and adds the unmatched ones to `blocks`; those of both sides then
// go to the next step of `call.m_Remaining`, if any and if neither side came
// out empty. Returns true when a match was made here or in a step drilled
// into.
template <typename Key, typename Value, typename MatchPair, typename Collect>
bool findBlocksByKey(const CBasicBlockStepCall& call, const CKeyMap<Key, Value>& primaryKeys,
                     const CKeyMap<Key, Value>& secondaryKeys, MatchPair matchPair,
                     Collect collect) {
    const std::string* name =
        call.m_Context.m_Configuration.internAlgorithmName(call.m_Remaining.front()->getName());
    const CFlowGraphStepRange rest = call.m_Remaining.subspan(1);
    const uint32_t mark = drillDownBit(rest.size());
    bool result = false;
    using Group = std::span<const typename CKeyMap<Key, Value>::Entry>;
    forEachKeyGroup(primaryKeys, secondaryKeys, [&](Group primaryGroup, Group secondaryGroup) {
        if (secondaryGroup.empty()) {
            return;
        }
        if (primaryGroup.size() == 1 && secondaryGroup.size() == 1) {
            result |= matchPair(primaryGroup.front().second, secondaryGroup.front().second, name);
            return;
        }
        CBlockAddresses primarySubset;
        CBlockAddresses secondarySubset;
        for (const auto& [key, value] : primaryGroup) {
            collect(call.m_Primary, value, mark, primarySubset);
        }
        for (const auto& [key, value] : secondaryGroup) {
            collect(call.m_Secondary, value, mark, secondarySubset);
        }
        if (rest.empty() || primarySubset.empty() || secondarySubset.empty()) {
            return;
        }
        normalizeBlocks(primarySubset);
        normalizeBlocks(secondarySubset);
        result |= rest.front()->findMatches({call.m_Primary, call.m_Secondary, primarySubset,
                                             secondarySubset, call.m_Match, call.m_Context,
                                             call.m_Scratch, rest});
    });
    return result;
}
