// The choice of the names to carry over; see nameselection.h.
#include "nameselection.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <tuple>
#include <unordered_map>

namespace {

// Sorts matches into names to carry over and names to leave out. selectPortedNames picks the two
// sides, looks up both functions of a match in the call graphs and lets firstOutcome judge that
// match alone. Only then can leaveOutNamesOfTwoFunctions turn Ported entries into TwoFunctions,
// because it must first count every candidate and every real name in the target. Both passes rely
// on isRealName for what counts as a name.
bool isNumberedName(std::string_view name, CUnnamedNumbers unnamed) {
    if (name.empty() || (name.size() > 1 && name[0] == '0')) {
        return false;
    }
    uint64_t number = 0;
    // The end check turns down "12a", and a number too large for 64 bits gives an error, so
    // neither counts as numbered. With m_First 5 and m_Next 8, "5" and "7" are numbered and "8" is
    // not.
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), number);
    return error == std::errc() && end == name.data() + name.size() && number >= unnamed.m_First &&
           number < unnamed.m_Next;
}

bool isPlaceholderName(std::string_view name) {
    constexpr std::string_view prefix = "sub_";
    // A bare "sub_" must be turned away here, since all_of is true for an empty range. "sub_add"
    // counts as a placeholder because a and d are hex digits, while "sub_main" does not.
    if (!name.starts_with(prefix) || name.size() == prefix.size()) {
        return false;
    }
    return std::all_of(name.begin() + prefix.size(), name.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

// The outcome of one match before names are compared across matches.
EPortOutcome firstOutcome(const CNameSide& source, const CNameSide& target,
                          CCallGraph::Vertex sourceVertex, CCallGraph::Vertex targetVertex,
                          double confidence, double minConfidence) {
    const CCallGraph& sourceGraph = source.m_CallGraph;
    const CCallGraph& targetGraph = target.m_CallGraph;
    if (sourceGraph.isLibrary(sourceVertex) || targetGraph.isLibrary(targetVertex)) {
        return EPortOutcome::Import;
    }
    const std::string& sourceName = sourceGraph.getName(sourceVertex);
    if (!isRealName(sourceName, source.m_Unnamed)) {
        return EPortOutcome::Unnamed;
    }
    const std::string& targetName = targetGraph.getName(targetVertex);
    const bool targetNamed = isRealName(targetName, target.m_Unnamed);
    // Comes before the threshold, so that a weak match between equal names is reported as alike
    // and not as below threshold.
    if (targetNamed && targetName == sourceName) {
        return EPortOutcome::NamedAlike;
    }
    // A confidence equal to minConfidence is enough. Conflict is reported only for matches that
    // get past this test.
    if (confidence < minConfidence) {
        return EPortOutcome::BelowThreshold;
    }
    return targetNamed ? EPortOutcome::Conflict : EPortOutcome::Ported;
}

// Leaves out every name that would be ported to several targets or that
// another target function already bears.
void leaveOutNamesOfTwoFunctions(std::vector<CPortedName>& names, const CNameSide& target) {
    // The keys borrow the characters of the graph's names and of m_SourceName, so these strings
    // must not change while the map is in use; the last loop writes only m_Outcome.
    std::unordered_map<std::string_view, uint32_t> uses;
    const CCallGraph& graph = target.m_CallGraph;
    for (uint32_t vertex = 0; vertex < graph.getVertexCount(); ++vertex) {
        const std::string& name = graph.getName(vertex);
        if (isRealName(name, target.m_Unnamed)) {
            ++uses[name];
        }
    }
    for (const CPortedName& name : names) {
        if (name.m_Outcome == EPortOutcome::Ported) {
            ++uses[name.m_SourceName];
        }
    }
    for (CPortedName& name : names) {
        // The entry itself accounts for one use, as the target of a Ported entry has no real name.
        // If "parse" goes to two targets, or to one while another target function bears it, the
        // count is 2. Counting ends before any outcome changes, so both rivals are dropped.
        if (name.m_Outcome == EPortOutcome::Ported && uses[name.m_SourceName] > 1) {
            name.m_Outcome = EPortOutcome::TwoFunctions;
        }
    }
}

} // namespace

const char* portOutcomeText(EPortOutcome outcome) {
    switch (outcome) {
    case EPortOutcome::Ported:
        return "ported";
    case EPortOutcome::Import:
        return "import";
    case EPortOutcome::Unnamed:
        return "unnamed";
    case EPortOutcome::NamedAlike:
        return "named alike";
    case EPortOutcome::BelowThreshold:
        return "below threshold";
    case EPortOutcome::Conflict:
        return "conflict";
    case EPortOutcome::TwoFunctions:
        return "two functions";
    }
    return "";
}

bool isRealName(std::string_view name, CUnnamedNumbers unnamed) {
    return !name.empty() && !isNumberedName(name, unnamed) && !isPlaceholderName(name);
}

std::vector<CPortedName> selectPortedNames(const CNameSide& primary, const CNameSide& secondary,
                                           const CFunctionMatches& matches, bool reverse,
                                           double minConfidence,
                                           const CStepConfidence& stepConfidence) {
    const CNameSide& source = reverse ? secondary : primary;
    const CNameSide& target = reverse ? primary : secondary;
    std::vector<CPortedName> names;
    names.reserve(matches.size());
    for (const CFunctionMatch& match : matches) {
        const uint64_t sourceAddress =
            reverse ? match.getSecondaryAddress() : match.getPrimaryAddress();
        const uint64_t targetAddress =
            reverse ? match.getPrimaryAddress() : match.getSecondaryAddress();
        const CCallGraph::Vertex sourceVertex = source.m_CallGraph.getVertex(sourceAddress);
        const CCallGraph::Vertex targetVertex = target.m_CallGraph.getVertex(targetAddress);
        if (sourceVertex == CCallGraph::ms_InvalidVertex ||
            targetVertex == CCallGraph::ms_InvalidVertex) {
            // A match with an address unknown to its call graph gets no entry, so the result can
            // be shorter than matches.
            continue;
        }
        CPortedName& name = names.emplace_back();
        name.m_SourceAddress = sourceAddress;
        name.m_TargetAddress = targetAddress;
        name.m_SourceName = source.m_CallGraph.getName(sourceVertex);
        name.m_TargetName = target.m_CallGraph.getName(targetVertex);
        name.m_Similarity = match.getSimilarity();
        name.m_Confidence = match.getConfidence();
        name.m_Step = match.getAlgorithmName();
        name.m_StepConfidence = stepConfidence(name.m_Step);
        // Needs m_Similarity and m_StepConfidence set first, since portConfidence reads both: 1.0
        // and 0.95 give 1.0, which reaches a threshold of 0.99.
        name.m_Outcome = firstOutcome(source, target, sourceVertex, targetVertex,
                                      name.portConfidence(), minConfidence);
    }
    std::sort(names.begin(), names.end(), [](const CPortedName& left, const CPortedName& right) {
        return std::tie(left.m_TargetAddress, left.m_SourceAddress) <
               std::tie(right.m_TargetAddress, right.m_SourceAddress);
    });
    leaveOutNamesOfTwoFunctions(names, target);
    return names;
}
