// Shared views of a finished diff; see diffview.h.
#include "diffview.h"

#include <algorithm>
#include <string>

namespace {

// Turns the caption-keyed counts of a diff into the small records the report writers print. Most
// figures take one path: a stem is completed to a caption, bothClasses adds its " (library)" and "
// (non-library)" entries, and valueOf reads a missing caption as 0. A misspelt stem therefore
// shows up as a zero, not as an error. The functions keep no state between calls.
// unmatchedFunctions uses no captions: it compares entry point addresses.
uint32_t valueOf(const CCounts& counts, const std::string& caption) {
    const auto found = counts.find(caption);
    return found != counts.end() ? found->second : 0;
}

uint32_t bothClasses(const CCounts& counts, const std::string& stem) {
    return valueOf(counts, stem + " (library)") + valueOf(counts, stem + " (non-library)");
}

} // namespace

CPairFigures computePairFigures(const CFunctionMatch& match) {
    // The pair's own counts come from one-element sets, as the results
    // document computes them.
    CFlowGraphs primarySet{match.getPrimary()};
    CFlowGraphs secondarySet{match.getSecondary()};
    CCounts primaryCounts;
    CCounts secondaryCounts;
    CCounts matchCounts;
    CHistogram histogram;
    countFunctions(primarySet, primaryCounts);
    countFunctions(secondarySet, secondaryCounts);
    countMatch(match, matchCounts, histogram);

    CPairFigures figures;
    figures.m_BasicBlocks = {static_cast<uint32_t>(match.getBasicBlockMatches().size()),
                             match.getPrimary()->getBasicBlockCount(),
                             match.getSecondary()->getBasicBlockCount()};
    // Counts of a single set have no side in their caption, as in "edges (library)", while those
    // of a whole diff read "flowGraph edges primary (library)". The stems here therefore differ
    // from those in sideTotals.
    figures.m_Edges = {bothClasses(matchCounts, "flowGraph edge matches"),
                       bothClasses(primaryCounts, "edges"), bothClasses(secondaryCounts, "edges")};
    figures.m_Instructions = {bothClasses(matchCounts, "instruction matches"),
                              bothClasses(primaryCounts, "instructions"),
                              bothClasses(secondaryCounts, "instructions")};
    return figures;
}

CSideTotals sideTotals(const CDiffFigures& figures, bool primary) {
    // The leading space is part of the caption: "functions" + " primary" + " (library)".
    const std::string side = primary ? " primary" : " secondary";
    CSideTotals totals;
    totals.m_Functions = bothClasses(figures.m_Counts, "functions" + side);
    // Already contained in m_Functions, so the two must not be added up.
    totals.m_LibraryFunctions = valueOf(figures.m_Counts, "functions" + side + " (library)");
    totals.m_BasicBlocks = bothClasses(figures.m_Counts, "basicBlocks" + side);
    totals.m_Instructions = bothClasses(figures.m_Counts, "instructions" + side);
    totals.m_Edges = bothClasses(figures.m_Counts, "flowGraph edges" + side);
    return totals;
}

CTriple diffTriple(const CDiffFigures& figures, const char* matchStem, const char* sideStem) {
    return {bothClasses(figures.m_Counts, std::string(matchStem) + " matches"),
            bothClasses(figures.m_Counts, std::string(sideStem) + " primary"),
            bothClasses(figures.m_Counts, std::string(sideStem) + " secondary")};
}

bool textsAgree(const CFlowGraph& function, const CFunctionTexts& texts) {
    const std::span<const CInstruction> loaded = function.getInstructions();
    if (texts.m_Instructions.size() != loaded.size()) {
        return false;
    }
    for (std::size_t i = 0; i < loaded.size(); ++i) {
        if (texts.m_Instructions[i].m_Address != function.getInstructionAddress(loaded[i])) {
            return false;
        }
    }
    return true;
}

std::vector<const CFlowGraph*> unmatchedFunctions(const CFlowGraphs& functions,
                                                  const CFunctionMatches& matches, bool primary) {
    std::vector<uint64_t> matched;
    matched.reserve(matches.size());
    for (const CFunctionMatch& match : matches) {
        matched.push_back(
            (primary ? match.getPrimary() : match.getSecondary())->getEntryPointAddress());
    }
    // binary_search below needs this order; a repeated address does no harm.
    std::sort(matched.begin(), matched.end());
    std::vector<const CFlowGraph*> unmatched;
    // The result keeps the order of `functions` and borrows its pointers, so the flow graphs must
    // outlive it.
    for (const CFlowGraph* function : functions) {
        if (!std::binary_search(matched.begin(), matched.end(), function->getEntryPointAddress())) {
            unmatched.push_back(function);
        }
    }
    return unmatched;
}
