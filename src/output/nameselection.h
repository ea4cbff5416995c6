// Which function names a diff carries over from one program to the other:
// every match gets one outcome, a name to port or the reason it is left out.
#pragma once

#include "callgraph.h"
#include "functionmatch.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The porting confidence (see selectPortedNames) a match needs before its
// name is carried over, unless --port-min-confidence says otherwise: chosen
// on the accuracy benchmark for precision first (docs/porting.md).
constexpr double DEFAULT_PORT_MIN_CONFIDENCE = 0.99;

// What happens to the name of one matched function.
enum class EPortOutcome {
    Ported,
    Import,         // either function is an import or a library function
    Unnamed,        // the source function has no real name to give
    NamedAlike,     // the target already has this very name
    BelowThreshold, // the match's porting confidence is below the threshold
    Conflict,       // the target has a different real name of its own
    TwoFunctions,   // the name would land on two functions of the target
};

// The text the names file uses for an outcome ("ported", "import",
// "unnamed", "named alike", "below threshold", "conflict", "two functions").
const char* portOutcomeText(EPortOutcome outcome);

// The numbers the reader gave one program's unnamed functions: names from
// m_First up to, but not including, m_Next.
struct CUnnamedNumbers {
    uint32_t m_First = 0;
    uint32_t m_Next = 0;
};

// One side of the carrying over: the program and the numbers of its unnamed
// functions.
struct CNameSide {
    const CCallGraph& m_CallGraph;
    CUnnamedNumbers m_Unnamed;
};

// The outcome for the match of the function at m_SourceAddress (the side the
// names come from) with the one at m_TargetAddress.
struct CPortedName {
    uint64_t m_SourceAddress = 0;
    uint64_t m_TargetAddress = 0;
    std::string m_SourceName;
    std::string m_TargetName;
    double m_Similarity = 0.0;
    double m_Confidence = 0.0;
    std::string m_Step;
    // The configured confidence of m_Step.
    double m_StepConfidence = 0.0;
    // What the threshold is compared with: the larger of m_StepConfidence
    // and m_Similarity.
    double portConfidence() const {
        return m_StepConfidence > m_Similarity ? m_StepConfidence : m_Similarity;
    }
    EPortOutcome m_Outcome = EPortOutcome::Ported;
};

// Whether `name` is a real name: neither one of the numbers the reader gives
// unnamed functions nor a disassembler's placeholder ("sub_" followed by hex
// digits only), and not empty.
bool isRealName(std::string_view name, CUnnamedNumbers unnamed);

// One entry per match, ordered by target address (then source address), with
// the first outcome that applies in the order of EPortOutcome. A name is
// "two functions" when it would be ported to several targets, or when
// another function of the target already has it as its real name; all such
// entries are left out. With `reverse` the names go from the secondary to
// the primary. `minConfidence` is compared with the match's porting
// confidence: the larger of `stepConfidence` of the function step that made
// the match (the share of that step's matches that are right, as the
// configuration estimates it) and the match's similarity, so that functions
// alike in everything measured qualify whichever step paired them. The
// match's own confidence also weighs its block matches' steps, and tells
// right matches from wrong ones far less well on the accuracy benchmark.
using CStepConfidence = std::function<double(std::string_view step)>;
std::vector<CPortedName> selectPortedNames(const CNameSide& primary, const CNameSide& secondary,
                                           const CFunctionMatches& matches, bool reverse,
                                           double minConfidence,
                                           const CStepConfidence& stepConfidence);
