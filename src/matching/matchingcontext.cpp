// Function match insertion and the per-pair block marks.
#include "matchingcontext.h"

#include "matchingconfiguration.h"

std::vector<uint32_t>& CMatchingContext::marksOf(const CFlowGraph& graph) {
    for (int side = 0; side < 2; ++side) {
        if (m_MarkedGraphs[side] == &graph) {
            return m_BlockMarks[side];
        }
    }
    if (m_MarkedGraphs[0] != nullptr && m_MarkedGraphs[1] != nullptr) {
        resetBlockMarks();
    }
    const int side = m_MarkedGraphs[0] == nullptr ? 0 : 1;
    m_MarkedGraphs[side] = &graph;
    m_BlockMarks[side].assign(graph.getBasicBlockCount(), 0);
    return m_BlockMarks[side];
}

void CMatchingContext::resetBlockMarks() {
    for (int side = 0; side < 2; ++side) {
        m_MarkedGraphs[side] = nullptr;
        m_BlockMarks[side].clear();
    }
    m_EdgeMdIndices.reset();
}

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

uint32_t CMatchingContext::getBlockMarks(const CFlowGraph& graph, CFlowGraph::Vertex vertex) {
    return marksOf(graph)[vertex];
}

void CMatchingContext::addBlockMark(const CFlowGraph& graph, CFlowGraph::Vertex vertex,
                                    uint32_t bits) {
    marksOf(graph)[vertex] |= bits;
}

const std::string& callReferenceMatchingName() {
    static const std::string name = "function: call reference matching";
    return name;
}

const std::string*
CMatchingContext::callReferenceAlgorithmOf(const CMatchingConfiguration& configuration) {
    const std::string* known = configuration.internAlgorithmName(callReferenceMatchingName());
    return *known == callReferenceMatchingName() ? known : nullptr;
}

std::pair<CFunctionMatch*, bool> addFunctionMatch(CFlowGraph& primary, CFlowGraph& secondary,
                                                  const std::string& name,
                                                  CMatchingContext& context) {
    if (primary.getFunctionMatch() != nullptr || secondary.getFunctionMatch() != nullptr) {
        return {nullptr, false};
    }
    const std::string* algorithm =
        name.empty() ? nullptr : context.m_Configuration.internAlgorithmName(name);
    // Neither function is matched, so the pair is not in the set: it goes
    // in before the next match by primary vertex, which the index knows.
    const std::size_t before = context.m_Matches.size();
    const auto position = context.m_Matches.emplace_hint(
        context.m_MatchesByPrimaryVertex.successorOf(primary, context.m_Matches), primary,
        secondary, algorithm, context.m_NextSerial);
    if (context.m_Matches.size() == before) {
        return {nullptr, false};
    }
    ++context.m_NextSerial;
    // The order of the set depends on the two functions only, which never
    // change; everything else of the stored record is the engine's to fill.
    CFunctionMatch* stored = const_cast<CFunctionMatch*>(&*position);
    primary.setFunctionMatch(stored);
    secondary.setFunctionMatch(stored);
    context.m_MatchesByPrimaryVertex.add(position);
    context.m_MatchesBySecondaryVertex.add(position);
    context.m_NewMatches.push_back(stored);
    if (algorithm != nullptr && algorithm == context.m_CallReferenceAlgorithm) {
        context.m_CallReferenceMatches.insert(stored);
    }
    return {stored, true};
}

void removeFunctionMatch(CFunctionMatch& match, CMatchingContext& context) {
    CFlowGraph& primary = *match.getPrimary();
    CFlowGraph& secondary = *match.getSecondary();
    for (const CBasicBlockMatch& blocks : match.getBasicBlockMatches()) {
        primary.setBasicBlockMatch(blocks.getPrimaryAddress(), nullptr);
        secondary.setBasicBlockMatch(blocks.getSecondaryAddress(), nullptr);
    }
    primary.setFunctionMatch(nullptr);
    secondary.setFunctionMatch(nullptr);
    std::erase(context.m_NewMatches, &match);
    context.m_CallReferenceMatches.erase(&match);
    context.m_MatchesByPrimaryVertex.remove(match);
    context.m_MatchesBySecondaryVertex.remove(match);
    context.m_Matches.erase(context.m_Matches.find(match));
    ++context.m_RemovedMatches;
}

void resetStepFlags(const CFlowGraphs& functions) {
    for (CFlowGraph* function : functions) {
        function->setStepFlags(0);
    }
}
