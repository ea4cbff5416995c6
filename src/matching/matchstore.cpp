// Function match insertion and removal; see matchstore.h.
#include "matchstore.h"

#include "internalerror.h"
#include "matchingconfiguration.h"

#include <algorithm>

namespace {

const std::string* callReferenceAlgorithmOf(const CMatchingConfiguration& configuration) {
    const std::string* known = configuration.internAlgorithmName(callReferenceMatchingName());
    return *known == callReferenceMatchingName() ? known : nullptr;
}

} // namespace

const std::string& callReferenceMatchingName() {
    static const std::string name = "function: call reference matching";
    return name;
}

CMatchStore::CMatchStore(const CCallGraph& primaryCallGraph, const CCallGraph& secondaryCallGraph,
                         CFunctionMatches& matches, const CMatchingConfiguration& configuration)
    : m_Matches(matches), m_Configuration(configuration),
      m_CallReferenceAlgorithm(callReferenceAlgorithmOf(configuration)),
      m_ByVertex{{primaryCallGraph, CMatchesByVertex::ESide::PRIMARY},
                 {secondaryCallGraph, CMatchesByVertex::ESide::SECONDARY}} {
    requireCondition(matches.empty(), "a store starts with an empty match set");
}

std::pair<CFunctionMatch*, bool> CMatchStore::add(CFlowGraph& primary, CFlowGraph& secondary,
                                                  const std::string& name) {
    if (primary.getFunctionMatch() != nullptr || secondary.getFunctionMatch() != nullptr) {
        return {nullptr, false};
    }
    requireCondition(m_ByVertex[0].vertexOf(primary) != CCallGraph::ms_InvalidVertex &&
                         m_ByVertex[1].vertexOf(secondary) != CCallGraph::ms_InvalidVertex,
                     "both functions are vertices of the diff's call graphs");
    rebuildIndexes();
    const std::string* algorithm =
        name.empty() ? nullptr : m_Configuration.internAlgorithmName(name);
    // Neither function is matched, so the pair is not in the set: it goes
    // in before the next match by primary vertex, which the index knows.
    const std::size_t before = m_Matches.size();
    const auto position = m_Matches.emplace_hint(m_ByVertex[0].successorOf(primary, m_Matches),
                                                 primary, secondary, algorithm, m_NextSerial);
    if (m_Matches.size() == before) {
        return {nullptr, false};
    }
    ++m_NextSerial;
    // The order of the set depends on the two functions only, which never
    // change; everything else of the stored record is the engine's to fill.
    CFunctionMatch* stored = const_cast<CFunctionMatch*>(&*position);
    primary.setFunctionMatch(stored);
    secondary.setFunctionMatch(stored);
    m_ByVertex[0].add(position);
    m_ByVertex[1].add(position);
    m_StepMatches.push_back(stored);
    if (algorithm != nullptr && algorithm == m_CallReferenceAlgorithm) {
        m_CallReferenceMatches.insert(stored);
    }
    return {stored, true};
}

void CMatchStore::remove(CFunctionMatch& match) {
    rebuildIndexes();
    CFlowGraph& primary = *match.getPrimary();
    CFlowGraph& secondary = *match.getSecondary();
    for (const CBasicBlockMatch& blocks : match.getBasicBlockMatches()) {
        primary.setBasicBlockMatch(blocks.getPrimaryAddress(), nullptr);
        secondary.setBasicBlockMatch(blocks.getSecondaryAddress(), nullptr);
    }
    primary.setFunctionMatch(nullptr);
    secondary.setFunctionMatch(nullptr);
    std::erase(m_StepMatches, &match);
    m_CallReferenceMatches.erase(&match);
    m_ByVertex[0].remove(match);
    m_ByVertex[1].remove(match);
    m_Matches.erase(m_Matches.find(match));
    ++m_RemovedCount;
}

void CMatchStore::releaseIndexes() {
    m_ByVertex[0].release();
    m_ByVertex[1].release();
    m_IndexesReleased = true;
}

void CMatchStore::rebuildIndexes() {
    if (m_IndexesReleased) {
        m_ByVertex[0].rebuild(m_Matches);
        m_ByVertex[1].rebuild(m_Matches);
        m_IndexesReleased = false;
    }
}
