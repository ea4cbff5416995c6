// The HTML report's view of what changed: each row's change class and
// changed instructions, the summary counts, and for the detail of a function
// the normalised key of every instruction (so that the page marks operand
// differences and leaves address-only ones unmarked) and its callers and
// callees with their match status. Unmatched functions that are not library
// functions get detail of their own (shards "up<n>", "us<n>"), so that added
// and removed functions open too.
#pragma once

#include "changeclass.h"
#include "finisheddiff.h"
#include "htmlreportdetail.h"
#include "instructionnormaliser.h"
#include "programstrings.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CReportChanges {
public:
    // `classes` may be null: then no row has a class and the detail is that
    // of the changed functions (similarity below 1).
    // The texts of referenced strings are read from the program files
    // `primaryProgram` and `secondaryProgram` where they are given.
    CReportChanges(const CFinishedDiff& diff, const CChangeClasses* classes,
                   const std::string& primaryProgram = std::string(),
                   const std::string& secondaryProgram = std::string());

    // The rows whose detail the page holds: similarity below 1 or a changed
    // class.
    std::vector<bool> detailRows() const;
    // ",<class number>,<changed instructions>" for a row (0 to 3 as in
    // EChangeClass; -1 without classes).
    void appendRowFields(std::string& out, uint32_t row) const;
    // ",\"changes\":{…}" with the counts and the summary line; nothing
    // without classes.
    void appendSummary(std::string& out) const;
    // The extras of a detail entry: ",\"k\":[…]" (normalised keys),
    // ",\"n\":[[index, text], …]" (the texts with callees, strings and data
    // named, where that differs from the record's text) and
    // ",\"x\":[callers, callees]"; for the primary of a moved or operands
    // match ",\"dp\":[…]", the positions of the instructions that differ.
    void appendDetail(std::string& out, uint32_t row, bool primary,
                      const CFunctionTexts* texts) const;

    // The non-library unmatched functions of a side, in address order, and
    // the shard of each unmatched function (-1: none), by its index in
    // unmatchedFunctions order.
    const std::vector<const CFlowGraph*>& unmatched(bool primary) const {
        return m_Unmatched[primary ? 0 : 1];
    }
    const std::vector<int32_t>& unmatchedShards(bool primary) const {
        return m_UnmatchedShard[primary ? 0 : 1];
    }
    // Instructions of the unmatched functions that get detail (both sides).
    uint64_t unmatchedInstructions() const;
    // Writes the shards of one side's unmatched functions: per entry "b",
    // "e", "t", "k", "n", "x". Returns the reason the file could not be read to
    // its end, or an empty string.
    std::string writeUnmatchedShards(bool primary, const std::string& flowGraphsPath,
                                     const CShardSink& sink) const;

private:
    // A function of a side as the page links it: [address, name, row,
    // unmatched index].
    void appendLink(std::string& out, bool primary, uint64_t address) const;
    void appendCalls(std::string& out, bool primary, const CFlowGraph& function) const;
    void appendKeys(std::string& out, bool primary, const CFlowGraph& function,
                    const CFunctionTexts* texts) const;

    const CFinishedDiff& m_Diff;
    const CChangeClasses* m_Classes;
    std::vector<const CFunctionMatch*> m_Rows;
    CSideSymbols m_Symbols[2];
    std::unique_ptr<CProgramStrings> m_Strings[2];
    // (address, row) by address, per side.
    std::vector<std::pair<uint64_t, uint32_t>> m_RowOf[2];
    // (address, index into unmatchedFunctions), per side.
    std::vector<std::pair<uint64_t, uint32_t>> m_UnmatchedOf[2];
    std::vector<const CFlowGraph*> m_AllUnmatched[2];
    std::vector<const CFlowGraph*> m_Unmatched[2];
    std::vector<int32_t> m_UnmatchedShard[2];
    uint32_t m_UnmatchedShardCount[2] = {0, 0};
};
