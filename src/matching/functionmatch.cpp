// Match records and the insertion of basic block matches.
#include "functionmatch.h"

#include "instructionalignment.h"

namespace {

// Creates basic block matches and reads back their details. A new pair is refused if either block
// is already matched; otherwise its instructions are aligned, the record is stored in the function
// match, and both flow graphs are linked to it. Reading instruction matches later applies the
// stored positions to the instructions of the same two blocks. Algorithm names are held by
// pointer, and this empty string stands in for null so that a reference can be returned.
const std::string g_NoName;

} // namespace

const std::string& CBasicBlockMatch::getAlgorithmName() const {
    return m_Algorithm != nullptr ? *m_Algorithm : g_NoName;
}

const std::string& CFunctionMatch::getAlgorithmName() const {
    return m_Algorithm != nullptr ? *m_Algorithm : g_NoName;
}

CInstructionMatchRange CFunctionMatch::getInstructionMatches(const CBasicBlockMatch& block) const {
    return CInstructionMatchRange(
        m_Primary->getInstructions(m_Primary->getVertex(block.getPrimaryAddress())),
        m_Secondary->getInstructions(m_Secondary->getVertex(block.getSecondaryAddress())),
        block.getInstructionPositions());
}

std::pair<CBasicBlockMatch*, bool>
CFunctionMatch::addBasicBlockMatch(uint64_t primaryAddress, uint64_t secondaryAddress,
                                   const std::string* algorithm) {
    if (m_Primary->getBasicBlockMatch(primaryAddress) != nullptr ||
        m_Secondary->getBasicBlockMatch(secondaryAddress) != nullptr) {
        return {nullptr, false};
    }
    CBasicBlockMatch record(primaryAddress, secondaryAddress, algorithm);
    // Without an algorithm the alignment is skipped and the positions stay as constructed.
    if (algorithm != nullptr) {
        const std::span<const CInstruction> primary =
            m_Primary->getInstructions(m_Primary->getVertex(primaryAddress));
        const std::span<const CInstruction> secondary =
            m_Secondary->getInstructions(m_Secondary->getVertex(secondaryAddress));
        record.m_InstructionPositions =
            CInstructionPositions(alignInstructionPositions(primary, secondary));
    }
    const auto [position, inserted] = m_BasicBlockMatches.insert(std::move(record));
    // The graphs are linked only after a successful insertion, so a refused record leaves both
    // unchanged.
    if (!inserted) {
        return {nullptr, false};
    }
    // Set elements are const only to protect the order, which depends on the
    // two addresses alone; the blocks link to the stored record.
    CBasicBlockMatch* stored = const_cast<CBasicBlockMatch*>(&*position);
    // Both blocks keep this address, so the stored record must stay in place while they are linked
    // to it.
    m_Primary->setBasicBlockMatch(primaryAddress, stored);
    m_Secondary->setBasicBlockMatch(secondaryAddress, stored);
    return {stored, true};
}
