// What the similarity steps compare of one function: a few counts, a sketch
// of its mnemonics, the imports it calls and the strings it references.
#pragma once

#include "smallconstants.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

class CCallGraph;
class CFlowGraph;

// The content of one function, independent of its addresses and of the
// register allocation, so that two builds of a function at different
// optimisation levels still look alike. Computed once per diff from the
// loaded model and dropped after the step: nothing of it is kept.
struct CFunctionFeatures {
    static constexpr std::size_t MNEMONIC_BUCKETS = 32;

    uint32_t m_Blocks = 0;
    uint32_t m_Edges = 0;
    uint32_t m_Instructions = 0;
    uint32_t m_Calls = 0;
    uint16_t m_Loops = 0;
    // Instructions per mnemonic bucket (the mnemonic's prime hashed into 32
    // buckets), saturating at 65535.
    std::array<uint16_t, MNEMONIC_BUCKETS> m_Mnemonics{};
    // Sorted, distinct hashes of the names of the imported functions called.
    std::vector<uint32_t> m_Imports;
    // Sorted, distinct string-reference values of the blocks that reference
    // strings.
    std::vector<uint32_t> m_Strings;
    // Sorted, distinct primes of the blocks with at least a few
    // instructions: blocks that an optimisation left alone keep their prime.
    std::vector<uint32_t> m_BlockPrimes;
    // The function's constants (CFlowGraph::getConstants), borrowed.
    std::span<const uint32_t> m_Constants;
    // Its immediates from 2 to 255 (CFlowGraph::getSmallConstants).
    CSmallConstants m_SmallConstants;
};

// The features of `function`, whose calls are resolved in `callGraph`.
CFunctionFeatures computeFunctionFeatures(const CFlowGraph& function, const CCallGraph& callGraph);

// Similarity of two functions' content in [0, 1]: the mnemonic sketches, the
// sizes, and (where either side has any) the imports called and the strings
// referenced. 1 for identical features.
double featureSimilarity(const CFunctionFeatures& primary, const CFunctionFeatures& secondary);

// The parts featureSimilarity weighs, each in [0, 1]; a set part is -1 where
// neither side has any of that set. The learned pair score reads them one by
// one.
struct CContentParts {
    double m_Mnemonics = 0.0;
    double m_Blocks = 0.0;
    double m_Edges = 0.0;
    double m_Instructions = 0.0;
    double m_Calls = 0.0;
    double m_Loops = 0.0;
    double m_Imports = -1.0;
    double m_BlockPrimes = -1.0;
    double m_Constants = -1.0;
    double m_SmallConstants = -1.0;
    double m_Strings = -1.0;
};
CContentParts contentParts(const CFunctionFeatures& primary, const CFunctionFeatures& secondary);
// featureSimilarity of the two functions whose parts these are.
double contentSimilarity(const CContentParts& parts);

// A function's features with those of some of its callees folded in, as an
// inlining compiler would: counts and mnemonics added, sets united (the small
// constants stay the function's own). Owns the
// united constants that m_Features.m_Constants shows (a move keeps them).
struct CFoldedFeatures {
    CFunctionFeatures m_Features;
    std::vector<uint32_t> m_Constants;
};
CFoldedFeatures foldFeatures(const CFunctionFeatures& function,
                             std::span<const CFunctionFeatures* const> callees);

// The callees an inlining compiler would fold into `function`: its distinct,
// non-library callees of at most 16 blocks, at most 16 of them, in call
// order. Empty for a function that is no vertex of its call graph.
std::vector<const CFlowGraph*> calleesToFold(const CFlowGraph& function);

// Hash of a sorted set of hashes; 0 for the empty set.
uint64_t hashOfSet(const std::vector<uint32_t>& values);
