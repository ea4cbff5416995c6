// What a patch changed in each matched function, from the two instruction
// streams themselves: `identical` (the same instruction texts), `moved` (the
// same code at other addresses: branch targets inside the function, callees
// that are each other's match, the same strings, data that corresponds
// throughout the diff), `operands` (the same blocks, edges and mnemonics,
// some immediate, displacement or register differs) or `structure` (blocks,
// edges or mnemonics differ). The instruction texts are read from both
// .flowGraphs files in one streaming pass each (changetexts.h): ahead, while
// the matching runs, where the diff has two threads or more, else once the
// matches are known.
#pragma once

#include "callgraph.h"
#include "changetexts.h"
#include "finisheddiff.h"
#include "flowgraphs.h"
#include "functionmatch.h"

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

enum class EChangeClass : uint8_t { Identical, Moved, Operands, Structure };

// "identical", "moved", "operands", "structure".
const char* changeClassName(EChangeClass change);

inline bool isChangedClass(EChangeClass change) {
    return change == EChangeClass::Operands || change == EChangeClass::Structure;
}

struct CFunctionChange {
    EChangeClass m_Class = EChangeClass::Identical;
    // Instructions that differ: for `operands` those whose normalised text
    // differs; for `structure` per changed run the larger of the removed and
    // added instructions of the shortest edit between the two mnemonic
    // streams (a function of other structure is told by the model alone, and
    // its texts are not read).
    uint32_t m_ChangedInstructions = 0;
};

struct CChangeSummary {
    uint32_t m_Counts[4] = {0, 0, 0, 0}; // by EChangeClass
    uint32_t m_Added = 0;                // unmatched non-library secondary functions
    uint32_t m_Removed = 0;              // unmatched non-library primary functions

    uint32_t count(EChangeClass change) const { return m_Counts[static_cast<int>(change)]; }
    // "N functions changed (S structure, O operands only), A added, R removed,
    // U identical or moved"
    std::string line() const;
};

class CChangeClasses {
public:
    // Classifies every match of `matches`, reading the instruction texts from
    // the two .flowGraphs files. A function whose record cannot be read (or
    // does not list the instructions the differ loaded) is compared by its
    // mnemonics alone; `problem()` then says why.
    CChangeClasses(const CCallGraph& primaryCallGraph, const CCallGraph& secondaryCallGraph,
                   const CFlowGraphs& primaryFlowGraphs, const CFlowGraphs& secondaryFlowGraphs,
                   const CFunctionMatches& matches, const std::string& primaryPath,
                   const std::string& secondaryPath, unsigned threads = 1);
    // The same from the streams of both sides (`texts`: the primary's, then
    // the secondary's) read ahead by CTextsAhead, which it takes over; gives
    // the same classes.
    CChangeClasses(const CFlowGraphs& primaryFlowGraphs, const CFlowGraphs& secondaryFlowGraphs,
                   const CFunctionMatches& matches, CSideTexts* texts, unsigned threads = 1);

    // The change of the match at `row`, in the order of `matches`.
    const CFunctionChange& operator[](std::size_t row) const { return m_Results.m_Changes[row]; }
    std::size_t size() const { return m_Results.m_Changes.size(); }
    // For a match of equal structure, the positions (instruction index in
    // record order) whose instructions differ, ascending; empty for the
    // others.
    const std::vector<uint32_t>& differingPositions(std::size_t row) const;
    const CChangeSummary& summary() const { return m_Summary; }
    // Why instruction texts were missing (empty when none was).
    const std::string& problem() const { return m_Problem; }
    // Whether data at `primary` and at `secondary`, referred to at the same
    // place of two functions, is the same data: each address is the other's
    // most frequent partner throughout the diff (true for addresses no
    // compared function refers to).
    bool dataCorresponds(uint64_t primary, uint64_t secondary) const;
    // Whether the functions at `primary` and `secondary`, referred to at the
    // same place of two functions, stand for the same function: each
    // other's match, or where one is unmatched, the same code up to the
    // functions it refers to.
    bool functionsCorrespond(uint64_t primary, uint64_t secondary) const;

    // What the classification leaves.
    struct CResults {
        std::vector<CFunctionChange> m_Changes;
        std::map<uint32_t, std::vector<uint32_t>> m_Differing;
        // Each side's data addresses with their most frequent partner.
        std::map<uint64_t, uint64_t> m_PrimaryData;
        std::map<uint64_t, uint64_t> m_SecondaryData;
        // Per side, sorted: entry address -> primary entry address of its
        // match; entry address -> content hash.
        std::vector<std::pair<uint64_t, uint64_t>> m_Partner[2];
        std::vector<std::pair<uint64_t, uint64_t>> m_Content[2];
    };

private:
    class CClassifier;
    void settle(CClassifier& classifier, CSideTexts* texts, const CFlowGraphs& primaryFlowGraphs,
                const CFlowGraphs& secondaryFlowGraphs, const CFunctionMatches& matches);

    CResults m_Results;
    CChangeSummary m_Summary;
    std::string m_Problem;
};

// The change classes of one diff, computed on first use by whichever writer
// asks first and shared by all (writers may run on two threads).
class CChangeSource {
public:
    // `threads`: up to how many threads the classes may be computed on.
    CChangeSource(std::string primaryPath, std::string secondaryPath, unsigned threads = 1);
    // Stops a reading ahead still running.
    ~CChangeSource();

    // With two threads or more, starts reading the instruction texts of
    // both sides while the caller matches (see CTextsAhead: one thread for
    // both at two threads, one each at more); get() waits for it. The sides
    // must outlive this and keep their blocks and instructions; a get() for
    // other sides reads them again.
    void readAhead(const CDiffSide& primary, const CDiffSide& secondary);

    // The classes of `diff`, which must be the same on every call. Rethrows
    // on every call what the first computation threw.
    const CChangeClasses& get(const CFinishedDiff& diff);

    const std::string& primaryPath() const { return m_PrimaryPath; }
    const std::string& secondaryPath() const { return m_SecondaryPath; }
    // The program files the exports were made from, where the listings read
    // the texts of strings; empty when unknown. The classes never use them.
    void setProgramPaths(std::string primary, std::string secondary) {
        m_PrimaryProgramPath = std::move(primary);
        m_SecondaryProgramPath = std::move(secondary);
    }
    const std::string& primaryProgramPath() const { return m_PrimaryProgramPath; }
    const std::string& secondaryProgramPath() const { return m_SecondaryProgramPath; }

private:
    std::string m_PrimaryPath;
    std::string m_SecondaryPath;
    std::string m_PrimaryProgramPath;
    std::string m_SecondaryProgramPath;
    unsigned m_Threads;
    std::mutex m_Mutex;
    std::unique_ptr<CTextsAhead> m_Ahead;
    std::optional<CChangeClasses> m_Classes;
    std::exception_ptr m_Error;
};
