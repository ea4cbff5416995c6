// The pair records of a batch run; see pairrecord.h.
#include "pairrecord.h"

#include "diffview.h"
#include "jsontext.h"

#include <unordered_set>

// Condenses the comparison of two programs into a record, and a program's function list into
// another, and writes each as one line of JSON. makePairRecord marks which primary functions have
// the same code in their match and stores the marks as run lengths. runLengths and
// identicalFunctions are inverses and must keep the same convention: runs alternate, and the first
// one counts false bits.
double CPairRecord::functionShare() const {
    // Widening before the sum keeps two 32-bit counts from wrapping. With 80 matches between
    // programs of 100 and 60 functions the share is 160 / 160 = 1.0; two empty programs give 0
    // instead of a division by zero.
    const uint64_t both = uint64_t{m_PrimaryFunctions} + m_SecondaryFunctions;
    return both == 0 ? 0.0 : 2.0 * m_MatchedFunctions / static_cast<double>(both);
}

std::vector<bool> CPairRecord::identicalFunctions() const {
    std::vector<bool> bits;
    bool identical = false;
    for (const uint32_t run : m_IdenticalRuns) {
        // A run of 0 adds nothing but still flips the value, so {0, 2, 1} expands to true, true,
        // false.
        bits.insert(bits.end(), run, identical);
        identical = !identical;
    }
    return bits;
}

std::vector<uint32_t> runLengths(const std::vector<bool>& bits) {
    std::vector<uint32_t> runs;
    bool current = false;
    uint32_t length = 0;
    for (const bool bit : bits) {
        // As current starts out false, a list that begins with true first stores a run of 0: true,
        // true, false becomes {0, 2, 1}.
        if (bit != current) {
            runs.push_back(length);
            current = bit;
            length = 0;
        }
        ++length;
    }
    // Stores the run still open when the bits end; length is 0 here only for an empty list, which
    // gives no runs.
    if (length != 0) {
        runs.push_back(length);
    }
    return runs;
}

CPairRecord makePairRecord(const std::string& primary, const std::string& secondary,
                           const CFlowGraphs& primaryFlowGraphs, const CFunctionMatches& matches,
                           const CDiffFigures& figures, const CChangeClasses* changes,
                           std::string results) {
    CPairRecord record;
    record.m_Primary = primary;
    record.m_Secondary = secondary;
    record.m_Similarity = figures.m_Similarity;
    record.m_Confidence = figures.m_Confidence;
    record.m_MatchedFunctions = static_cast<uint32_t>(matches.size());
    record.m_PrimaryFunctions = sideTotals(figures, true).m_Functions;
    record.m_SecondaryFunctions = sideTotals(figures, false).m_Functions;
    std::unordered_set<const CFlowGraph*> sameCode;
    std::size_t row = 0;
    for (const CFunctionMatch& match : matches) {
        // The entries of changes belong to matches by position, so both must be in the same order.
        // Without a list, or past its end, isChanged judges the match itself.
        const bool same = changes != nullptr && row < changes->size()
                              ? !isChangedClass((*changes)[row].m_Class)
                              : !isChanged(match);
        if (same) {
            sameCode.insert(match.getPrimary());
        }
        ++row;
    }
    std::vector<bool> identical;
    identical.reserve(primaryFlowGraphs.size());
    for (const CFlowGraph* function : primaryFlowGraphs) {
        // The lookup is by pointer, so the matches must refer to the very CFlowGraph objects in
        // primaryFlowGraphs. Bit i stands for function i of that list; an unmatched function gets
        // false, just like a changed one.
        identical.push_back(sameCode.count(function) != 0);
    }
    record.m_IdenticalRuns = runLengths(identical);
    record.m_Results = std::move(results);
    return record;
}

CProgramFunctions makeProgramFunctions(const std::string& name, const CFlowGraphs& flowGraphs) {
    CProgramFunctions program;
    program.m_Name = name;
    program.m_Functions.reserve(flowGraphs.size());
    for (const CFlowGraph* function : flowGraphs) {
        program.m_Functions.emplace_back(function->getEntryPointAddress(), function->getName());
    }
    return program;
}

std::string pairRecordLine(const CPairRecord& record) {
    std::string line = "{";
    appendJsonStringMember(line, "primary", record.m_Primary);
    appendJsonStringMember(line, "secondary", record.m_Secondary);
    appendJsonNumberMember(line, "similarity", record.m_Similarity);
    appendJsonNumberMember(line, "confidence", record.m_Confidence);
    line += ",\"functions\":{\"matched\":" + std::to_string(record.m_MatchedFunctions) +
            ",\"primary\":" + std::to_string(record.m_PrimaryFunctions) +
            ",\"secondary\":" + std::to_string(record.m_SecondaryFunctions) + "},\"identical\":[";
    for (std::size_t i = 0; i < record.m_IdenticalRuns.size(); ++i) {
        // The comma goes before each run but the first, so an empty list still gives a valid "[]".
        line += (i == 0 ? "" : ",") + std::to_string(record.m_IdenticalRuns[i]);
    }
    line += ']';
    appendJsonStringMember(line, "results", record.m_Results);
    line += "}\n";
    return line;
}

std::string programFunctionsLine(const CProgramFunctions& program) {
    std::string line = "{";
    appendJsonStringMember(line, "program", program.m_Name);
    line += ",\"functions\":[";
    for (std::size_t i = 0; i < program.m_Functions.size(); ++i) {
        // Each function becomes an inner array of address and name, in the order of m_Functions.
        line += i == 0 ? "[" : ",[";
        appendJsonAddress(line, program.m_Functions[i].first);
        line += ",";
        appendJsonString(line, program.m_Functions[i].second);
        line += "]";
    }
    line += "]}\n";
    return line;
}
