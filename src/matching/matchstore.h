// The one owner of what a diff knows about its function matches.
#pragma once

#include "callgraph.h"
#include "functionmatch.h"
#include "matchesbyvertex.h"

#include <boost/unordered/unordered_flat_set.hpp>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

class CMatchingConfiguration;

// "Is this function matched, and by what?" is answered in several places that
// must agree: the match set, the set by the vertex of each side's function,
// the matches made by call reference matching, the serial numbers and the
// flow graphs' links to their match records. The store keeps them all; `add`
// and `remove` are the only ways to change them, so they always agree, and the
// indexes hold every match from the first add on.
//
// The set itself is the caller's (the results are written from it once the
// store is gone); while the store lives, nothing else changes it.
class CMatchStore {
public:
    // A store over the empty set `matches` of the diff of the two call
    // graphs, naming matches from the name table of `configuration`.
    CMatchStore(const CCallGraph& primaryCallGraph, const CCallGraph& secondaryCallGraph,
                CFunctionMatches& matches, const CMatchingConfiguration& configuration);

    CMatchStore(const CMatchStore&) = delete;
    CMatchStore& operator=(const CMatchStore&) = delete;

    // Stores a match of `primary` with `secondary` made by the step `name`
    // (an empty name stores a record without name). Nothing is stored when
    // either function is already matched: returns (null, false). On success
    // both functions link to the record, it gets the next serial number and
    // joins the step's matches. Both functions must be vertices of their
    // sides' call graphs (an internal error otherwise). The caller runs the
    // basic block matching and scoring that follow.
    std::pair<CFunctionMatch*, bool> add(CFlowGraph& primary, CFlowGraph& secondary,
                                         const std::string& name);
    // Takes back a stored match whose block matching is not pending: its
    // blocks and both functions are unlinked, it leaves the step's matches
    // and the set, and `match` is destroyed. Only steps that run between
    // others may call it, never while a step walks the match set.
    void remove(CFunctionMatch& match);

    const CFunctionMatches& getMatches() const { return m_Matches; }
    // The matches by the vertex of their primary or secondary function.
    const CMatchesByVertex& byVertex(bool primary) const { return m_ByVertex[primary ? 0 : 1]; }
    CMatchIndexes getIndexes() const { return {m_ByVertex[0], m_ByVertex[1]}; }
    // The stored matches made under the name of call reference matching
    // (callReferenceMatchingName), which a verification step reads without
    // walking the whole set; in no particular order.
    const boost::unordered_flat_set<CFunctionMatch*>& getCallReferenceMatches() const {
        return m_CallReferenceMatches;
    }
    // Serial number of the latest stored match (0 before the first).
    uint32_t getLatestSerial() const { return m_NextSerial - 1; }
    // Matches taken back so far.
    uint32_t getRemovedCount() const { return m_RemovedCount; }

    // The matches stored since the last startStep, in the order of storage
    // (less those taken back): the function step now running.
    const std::vector<CFunctionMatch*>& getStepMatches() const { return m_StepMatches; }
    void startStep() { m_StepMatches.clear(); }

    // Gives back the memory of the indexes when matching ends (the results
    // are written without them); the next add or remove builds them again.
    void releaseIndexes();

private:
    void rebuildIndexes();

    CFunctionMatches& m_Matches;
    const CMatchingConfiguration& m_Configuration;
    // The interned name of call reference matching, null when the
    // configuration does not know it.
    const std::string* m_CallReferenceAlgorithm;
    CMatchesByVertex m_ByVertex[2];
    bool m_IndexesReleased = false;
    boost::unordered_flat_set<CFunctionMatch*> m_CallReferenceMatches;
    std::vector<CFunctionMatch*> m_StepMatches;
    // Serial number of the next stored function match: 1, 2, 3, …
    uint32_t m_NextSerial = 1;
    uint32_t m_RemovedCount = 0;
};

// The name of call reference matching, which follows every step.
const std::string& callReferenceMatchingName();
