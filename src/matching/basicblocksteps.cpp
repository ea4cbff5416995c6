// The basic block steps that key single blocks.
#include "basicblocksteps.h"

#include "blockkeymatcher.h"
#include "matchingconfiguration.h"

namespace {

// Each step here reduces to a choice of key: its findMatches says which unmatched candidate blocks
// take part and what key each one gets, and the rest is shared. matchBlocksByKey collects the keys
// of both sides into sorted maps and passes them to findBlocksByKey, which stores a match for a
// key held once on each side and hands the blocks of a shared key to the next configured step.
// matchBlocksByRank builds on it with running numbers as keys. Marks left in the scratch by
// earlier steps decide which blocks the instruction count and jump sequence steps may take.
template <typename Key>
using CBlockKeyMap = CKeyMap<Key, CFlowGraph::Vertex>;

// Fills one key map per side from the candidate blocks, in address order, and
// matches their keys; `keyOf(graph, vertex, side, key)` returns false for a
// block that takes no part. Matched blocks never take part.
template <typename Key, typename KeyOf>
bool matchBlocksByKey(const CBasicBlockStepCall& call, KeyOf keyOf) {
    CBlockKeyMap<Key> maps[2];
    const CFlowGraph* graphs[2] = {&call.m_Primary, &call.m_Secondary};
    const CBlockAddresses* candidates[2] = {&call.m_PrimaryCandidates, &call.m_SecondaryCandidates};
    Key key{};
    for (int side = 0; side < 2; ++side) {
        const CFlowGraph& graph = *graphs[side];
        CFlowGraph::Vertex vertex = 0;
        for (const uint64_t address : *candidates[side]) {
            // The last vertex found serves as the hint for the next lookup, which suits candidates
            // in ascending address order.
            vertex = graph.getVertex(address, vertex);
            // The match test comes first, so keyOf runs once for each unmatched candidate and not
            // at all for a matched one; matchBlocksByRank counts on this for its numbering.
            if (graph.getBasicBlock(vertex).m_BasicBlockMatch == nullptr &&
                keyOf(graph, vertex, side, key)) {
                maps[side].add(key, vertex);
            }
        }
        maps[side].sort();
    }
    // A unique key matches its two blocks; every block of a shared key is
    // marked and handed on.
    return findBlocksByKey(
        call, maps[0], maps[1],
        [&](CFlowGraph::Vertex primary, CFlowGraph::Vertex secondary, const std::string* name) {
            return call.m_Match
                .addBasicBlockMatch(call.m_Primary.getAddress(primary),
                                    call.m_Secondary.getAddress(secondary), name)
                .second;
        },
        [&](const CFlowGraph& graph, CFlowGraph::Vertex vertex, uint32_t mark,
            CBlockAddresses& blocks) {
            // Only unmatched blocks were keyed and each sits in a single key group, so matches
            // made for other groups involve other blocks and no filter is applied here.
            call.m_Scratch.addBlockMark(graph, vertex, mark);
            blocks.push_back(graph.getAddress(vertex));
        });
}

EDirection directionOf(int32_t parameter) {
    return parameter == 0 ? EDirection::TOP_DOWN : EDirection::BOTTOM_UP;
}

// Keys eligible blocks by their rank among the eligible blocks, 0, 1, 2, …
template <typename Eligible>
bool matchBlocksByRank(const CBasicBlockStepCall& call, Eligible eligible) {
    // Ranks are unique within a side, so no key is ever shared and no block is handed to a later
    // step. With three eligible blocks against two, ranks 0 and 1 match and rank 2 finds no
    // partner.
    uint64_t ranks[2] = {0, 0};
    return matchBlocksByKey<uint64_t>(
        call, [&](const CFlowGraph& graph, CFlowGraph::Vertex vertex, int side, uint64_t& key) {
            if (!eligible(graph, vertex)) {
                return false;
            }
            key = ranks[side]++;
            return true;
        });
}

// The call reference key of a block: the serial numbers of the matches of
// the functions it calls, weighted by call position. False when the block
// calls nothing or calls a function that is not matched. Matches with a
// serial number above `latest` count as not matched (see
// CBlockMatchingScratch::m_LatestVisibleSerial).
bool callReferenceKey(const CFlowGraph& graph, CFlowGraph::Vertex vertex,
                      const CCallGraph& callGraph, uint32_t latest, uint64_t& key) {
    const std::span<const uint64_t> targets = graph.getCallTargets(vertex);
    if (targets.empty()) {
        return false;
    }
    key = 0;
    uint64_t position = 1;
    for (std::size_t call = 0; call < targets.size(); ++call) {
        const CCallGraph::Vertex callee = callGraph.getCalleeVertex(graph, vertex, call);
        // One unresolved callee rules out the whole block; a key built from the other calls could
        // equal that of a block that makes fewer calls.
        if (callee == CCallGraph::ms_InvalidVertex) {
            return false;
        }
        const CFlowGraph* function = callGraph.getFlowGraph(callee);
        const CFunctionMatch* match = function == nullptr ? nullptr : function->getFunctionMatch();
        if (match == nullptr || match->getSerial() > latest) {
            return false;
        }
        // The position factor makes call order count: serials 7 and 3 give 7 * 1 + 3 * 2 = 13, the
        // reverse order gives 3 * 1 + 7 * 2 = 17.
        key += match->getSerial() * position++;
    }
    return key != 0;
}

} // namespace

bool CMatchingStepMDindex::findMatches(const CBasicBlockStepCall& call) {
    const EDirection direction = directionOf(getParameter());
    return matchBlocksByKey<double>(
        call, [&](const CFlowGraph& graph, CFlowGraph::Vertex vertex, int, double& key) {
            key = call.m_Scratch.edgeMdIndices().vertexMdIndex(graph, vertex, direction);
            return true;
        });
}

bool CMatchingStepMDindexRelaxed::findMatches(const CBasicBlockStepCall& call) {
    return matchBlocksByKey<double>(
        call, [](const CFlowGraph& graph, CFlowGraph::Vertex vertex, int, double& key) {
            key = graph.getRelaxedVertexMdIndex(graph.getAddress(vertex));
            return true;
        });
}

bool CMatchingStepHashBasicBlock::findMatches(const CBasicBlockStepCall& call) {
    const uint32_t minimum = static_cast<uint32_t>(getParameter());
    return matchBlocksByKey<uint64_t>(
        call, [&](const CFlowGraph& graph, CFlowGraph::Vertex vertex, int, uint64_t& key) {
            key = graph.getByteHash(vertex);
            return graph.getInstructionCount(vertex) >= minimum;
        });
}

bool CMatchingStepPrimeBasicBlock::findMatches(const CBasicBlockStepCall& call) {
    const uint32_t minimum = static_cast<uint32_t>(getParameter());
    return matchBlocksByKey<uint64_t>(
        call, [&](const CFlowGraph& graph, CFlowGraph::Vertex vertex, int, uint64_t& key) {
            key = graph.getPrime(vertex);
            // With a parameter of 4 a block of 3 instructions stays out; a parameter of 0 admits
            // every unmatched candidate.
            return graph.getInstructionCount(vertex) >= minimum;
        });
}

bool CMatchingStepInstructionCount::findMatches(const CBasicBlockStepCall& call) {
    const uint32_t mask = call.m_Context.m_Configuration.getBasicBlockDrillDownMask();
    return matchBlocksByKey<uint64_t>(
        call, [&](const CFlowGraph& graph, CFlowGraph::Vertex vertex, int, uint64_t& key) {
            key = graph.getInstructionCount(vertex);
            // All bits of the mask must be present: with mask 6, marks 7 pass and marks 4 do not.
            // A mask of 0 lets every unmatched candidate in.
            return (call.m_Scratch.getBlockMarks(graph, vertex) & mask) == mask;
        });
}

bool CMatchingStepJumpSequence::findMatches(const CBasicBlockStepCall& call) {
    const uint32_t mask = call.m_Context.m_Configuration.getBasicBlockDrillDownMask();
    return matchBlocksByRank(call, [&](const CFlowGraph& graph, CFlowGraph::Vertex vertex) {
        return (call.m_Scratch.getBlockMarks(graph, vertex) & mask) == mask;
    });
}

bool CMatchingStepCallReferences::findMatches(const CBasicBlockStepCall& call) {
    const CCallGraph* callGraphs[2] = {&call.m_Context.m_PrimaryCallGraph,
                                       &call.m_Context.m_SecondaryCallGraph};
    // At its default, the largest uint32_t, this limit hides no match; a lower value keeps the
    // keys from depending on functions matched later.
    const uint32_t latest = call.m_Scratch.m_LatestVisibleSerial;
    return matchBlocksByKey<uint64_t>(
        call, [&](const CFlowGraph& graph, CFlowGraph::Vertex vertex, int side, uint64_t& key) {
            return callReferenceKey(graph, vertex, *callGraphs[side], latest, key);
        });
}

bool CMatchingStepEntryNodes::findMatches(const CBasicBlockStepCall& call) {
    const bool entries = getParameter() == 0;
    return matchBlocksByKey<uint64_t>(
        call, [&](const CFlowGraph& graph, CFlowGraph::Vertex vertex, int, uint64_t& key) {
            // All blocks that qualify share this key, so they match directly only when each side
            // has exactly one. With two exits against one, all three are marked and go to the next
            // step.
            key = 1;
            return (entries ? graph.getInDegree(vertex) : graph.getOutDegree(vertex)) == 0;
        });
}

bool CMatchingStepLoopEntry::findMatches(const CBasicBlockStepCall& call) {
    return matchBlocksByRank(call, [](const CFlowGraph& graph, CFlowGraph::Vertex vertex) {
        return (graph.getBasicBlock(vertex).m_Flags & CFlowGraph::FLAG_LOOP_ENTRY) != 0;
    });
}

bool CMatchingStepSelfLoops::findMatches(const CBasicBlockStepCall& call) {
    return matchBlocksByKey<uint64_t>(
        call, [](const CFlowGraph& graph, CFlowGraph::Vertex vertex, int, uint64_t& key) {
            key = 0;
            const auto [begin, end] = graph.getOutEdges(vertex);
            for (auto edge = begin; edge != end; ++edge) {
                // Parallel edges back to the block count separately, so a block with two of them
                // does not share a key with a block that has one.
                key += graph.getTarget(*edge) == vertex ? 1 : 0;
            }
            return key > 0;
        });
}

bool CMatchingStepStringReferences::findMatches(const CBasicBlockStepCall& call) {
    return matchBlocksByKey<uint64_t>(
        call, [](const CFlowGraph& graph, CFlowGraph::Vertex vertex, int, uint64_t& key) {
            key = graph.getBasicBlock(vertex).m_StringReferences;
            // Values 0 and 1 keep a block out of the maps, so this step neither matches nor marks
            // it.
            return key > 1;
        });
}
