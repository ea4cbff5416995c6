// Match records: a matched function pair with the basic block matches found
// inside it, and a matched basic block pair with its aligned instructions.
#pragma once

#include "flowgraph.h"
#include "instructionmatches.h"
#include "poolallocator.h"

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

// One matched basic block pair of a function match.
class CBasicBlockMatch {
public:
    CBasicBlockMatch(uint64_t primaryAddress, uint64_t secondaryAddress,
                     const std::string* algorithm)
        : m_Algorithm(algorithm), m_PrimaryAddress(primaryAddress),
          m_SecondaryAddress(secondaryAddress) {}

    // The algorithm name table entry of the step that made the match, or
    // null for a record made without a name.
    const std::string* getAlgorithm() const { return m_Algorithm; }
    // The algorithm name; "" when there is none.
    const std::string& getAlgorithmName() const;
    uint64_t getPrimaryAddress() const { return m_PrimaryAddress; }
    uint64_t getSecondaryAddress() const { return m_SecondaryAddress; }
    // Positions of the aligned instruction pairs within the two blocks,
    // ascending on both sides; CFunctionMatch::getInstructionMatches gives
    // them as instructions.
    const CInstructionPositions& getInstructionPositions() const { return m_InstructionPositions; }
    uint32_t getInstructionMatchCount() const { return m_InstructionPositions.size(); }

private:
    friend class CFunctionMatch;

    const std::string* m_Algorithm;
    uint64_t m_PrimaryAddress;
    uint64_t m_SecondaryAddress;
    CInstructionPositions m_InstructionPositions;
};
static_assert(sizeof(CBasicBlockMatch) == 32, "a large diff holds millions of block matches");

// Orders block matches by primary, then secondary block address.
struct CBasicBlockMatchLess {
    bool operator()(const CBasicBlockMatch& left, const CBasicBlockMatch& right) const {
        return std::make_pair(left.getPrimaryAddress(), left.getSecondaryAddress()) <
               std::make_pair(right.getPrimaryAddress(), right.getSecondaryAddress());
    }
};

using CBasicBlockMatches =
    std::set<CBasicBlockMatch, CBasicBlockMatchLess, CPoolAllocator<CBasicBlockMatch>>;

// One matched function pair. Records live in the diff's match set and only
// refer to the flow graphs of the loaded executables.
class CFunctionMatch {
public:
    // `algorithm`: a name table entry, or null for a record made without a
    // name. `serial` identifies the match within its diff (1, 2, 3, … in
    // order of storage; 0 for a record that was not stored).
    CFunctionMatch(CFlowGraph& primary, CFlowGraph& secondary, const std::string* algorithm,
                   uint32_t serial = 0)
        : m_Algorithm(algorithm), m_Primary(&primary), m_Secondary(&secondary),
          m_PrimaryAddress(primary.getEntryPointAddress()),
          m_SecondaryAddress(secondary.getEntryPointAddress()), m_Serial(serial),
          m_SecondaryVertex(secondary.getCallGraphVertex()) {}

    // Stores the match of the primary block at `primaryAddress` with the
    // secondary block at `secondaryAddress` (both must be block addresses of
    // the two functions). Nothing is stored when either block is already
    // matched or the pair is present: returns (null, false). With an
    // `algorithm` entry the two blocks' instructions are aligned into the
    // record; null stores a record without name and without instruction
    // pairs. On success both blocks are linked to the record.
    std::pair<CBasicBlockMatch*, bool> addBasicBlockMatch(uint64_t primaryAddress,
                                                          uint64_t secondaryAddress,
                                                          const std::string* algorithm);

    CFlowGraph* getPrimary() const { return m_Primary; }
    CFlowGraph* getSecondary() const { return m_Secondary; }
    // The two functions' entry point addresses, kept in the record: the
    // match set orders by them, and a search then reads no flow graph.
    uint64_t getPrimaryAddress() const { return m_PrimaryAddress; }
    uint64_t getSecondaryAddress() const { return m_SecondaryAddress; }
    const std::string* getAlgorithm() const { return m_Algorithm; }
    const std::string& getAlgorithmName() const;
    const CBasicBlockMatches& getBasicBlockMatches() const { return m_BasicBlockMatches; }
    // The aligned instruction pairs of `block`, one of this match's block
    // matches.
    CInstructionMatchRange getInstructionMatches(const CBasicBlockMatch& block) const;
    double getConfidence() const { return m_Confidence; }
    void setConfidence(double confidence) { m_Confidence = confidence; }
    // The confidence a step gave this match itself (the learned pair score's
    // calibrated probability), which scoring keeps; negative when none.
    double getModelConfidence() const { return m_ModelConfidence; }
    void setModelConfidence(double confidence) {
        m_ModelConfidence = static_cast<float>(confidence);
    }
    double getSimilarity() const { return m_Similarity; }
    void setSimilarity(double similarity) { m_Similarity = similarity; }
    uint32_t getSerial() const { return m_Serial; }
    // The secondary function's call graph vertex (CFlowGraph::getCallGraphVertex)
    // as it was when the match was made.
    uint32_t getSecondaryVertex() const { return m_SecondaryVertex; }

private:
    const std::string* m_Algorithm;
    CFlowGraph* m_Primary;
    CFlowGraph* m_Secondary;
    uint64_t m_PrimaryAddress;
    uint64_t m_SecondaryAddress;
    CBasicBlockMatches m_BasicBlockMatches;
    double m_Confidence = 0.0;
    double m_Similarity = 0.0;
    uint32_t m_Serial;
    // In what would be padding after the serial.
    uint32_t m_SecondaryVertex;
    float m_ModelConfidence = -1.0f;
};

// Orders function matches by primary, then secondary entry point address.
struct CFunctionMatchLess {
    bool operator()(const CFunctionMatch& left, const CFunctionMatch& right) const {
        return std::make_pair(left.getPrimaryAddress(), left.getSecondaryAddress()) <
               std::make_pair(right.getPrimaryAddress(), right.getSecondaryAddress());
    }
};

// The matches of one diff. The matching engine changes the records it has
// stored (block matches, similarity, confidence) but never their two
// functions, which alone decide the order.
using CFunctionMatches =
    std::set<CFunctionMatch, CFunctionMatchLess, CPoolAllocator<CFunctionMatch>>;
