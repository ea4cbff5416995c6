// Properties of whole diffs over many generated programs: a program diffed
// against itself, and a pair diffed both ways round.
//
// VELMORA_PROPERTY_SEEDS sets how many seeds each test runs (the default
// below; the sanitizer builds set fewer, see tests/CMakeLists.txt).
#include "difffigures.h"
#include "syntheticprogram.h"
#include "testsupport/matchingfixture.h"
#include "testsupport/testutil.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace matchingfixture;

namespace {

constexpr uint32_t DEFAULT_SEEDS = 300;

uint32_t seedCount() {
    const char* text = std::getenv("VELMORA_PROPERTY_SEEDS");
    if (text == nullptr || *text == '\0') {
        return DEFAULT_SEEDS;
    }
    return static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
}

// The generated programs of one seed: the size cycles through small and
// medium programs, the change rate through none to most functions.
struct CCase {
    uint64_t m_Seed;
    uint32_t m_Functions;
    uint32_t m_ChangePercent;

    std::string describe() const {
        return "seed " + std::to_string(m_Seed) + ", " + std::to_string(m_Functions) +
               " functions, " + std::to_string(m_ChangePercent) + "% changed";
    }
};

CCase caseOf(uint64_t seed) {
    static const uint32_t SIZES[] = {2, 7, 25, 60, 120, 250, 500};
    static const uint32_t CHANGES[] = {0, 3, 10, 30, 60, 100};
    return {seed, SIZES[seed % std::size(SIZES)] + static_cast<uint32_t>(seed % 13),
            CHANGES[(seed / std::size(SIZES)) % std::size(CHANGES)]};
}

using CProgramFiles = std::pair<CCallGraphFile, std::vector<CFlowGraphFileRecord>>;

CProgramFiles filesOf(const CSyntheticProgram& program) {
    return {renderCallGraph(program), renderFlowGraphs(program)};
}

// What a diff gave for one function pair.
struct CPairOutcome {
    std::string m_Algorithm;
    double m_Similarity = 0.0;
    double m_Confidence = 0.0;
    // Block address pairs.
    std::set<std::pair<uint64_t, uint64_t>> m_Blocks;
    uint32_t m_Instructions = 0;
    // The two functions have the same bytes and the same blocks.
    bool m_Identical = false;
    // The flow graph edges of both functions, as block address pairs; an
    // edge can be there twice (a conditional jump to the block after it).
    std::multiset<std::pair<uint64_t, uint64_t>> m_PrimaryEdges;
    std::multiset<std::pair<uint64_t, uint64_t>> m_SecondaryEdges;
};

std::multiset<std::pair<uint64_t, uint64_t>> edgesOf(const CFlowGraph& function) {
    std::multiset<std::pair<uint64_t, uint64_t>> result;
    const auto [begin, end] = function.getEdges();
    for (auto edge = begin; edge != end; ++edge) {
        result.emplace(function.getAddress(function.getSource(*edge)),
                       function.getTargetAddress(*edge));
    }
    return result;
}

// The edges of `from` whose two blocks are matched to two blocks that
// `to` has an edge between: each edge of `from` counts once, also when
// `to` has that edge fewer times.
uint32_t matchedEdges(const std::multiset<std::pair<uint64_t, uint64_t>>& from,
                      const std::multiset<std::pair<uint64_t, uint64_t>>& to,
                      const std::map<uint64_t, uint64_t>& blocks) {
    uint32_t count = 0;
    for (const auto& [source, target] : from) {
        const auto matchedSource = blocks.find(source);
        const auto matchedTarget = blocks.find(target);
        count += matchedSource != blocks.end() && matchedTarget != blocks.end() &&
                 to.contains({matchedSource->second, matchedTarget->second});
    }
    return count;
}

// A finished diff, kept as plain values so that the programs can go.
struct CDiffOutcome {
    std::map<std::pair<uint64_t, uint64_t>, CPairOutcome> m_Matches;
    CDiffFigures m_Figures;
};

CDiffOutcome diffPrograms(const CProgramFiles& primary, const CProgramFiles& secondary,
                          const CTestConfiguration& configuration,
                          const std::function<void(CTestDiff&)>& inspect = {}) {
    CTestDiff diff(primary, secondary, configuration);
    matchFunctions(diff.m_Context);
    CDiffOutcome outcome;
    outcome.m_Figures = computeDiffFigures(
        configuration.configuration(), diff.m_Primary.m_CallGraph, diff.m_Secondary.m_CallGraph,
        diff.m_Primary.m_Functions, diff.m_Secondary.m_Functions, diff.m_Matches);
    for (const CFunctionMatch& match : diff.m_Matches) {
        CPairOutcome& pair =
            outcome.m_Matches[{match.getPrimaryAddress(), match.getSecondaryAddress()}];
        pair.m_Algorithm = match.getAlgorithmName();
        pair.m_Similarity = match.getSimilarity();
        pair.m_Confidence = match.getConfidence();
        const CFlowGraph& primaryFunction = *match.getPrimary();
        const CFlowGraph& secondaryFunction = *match.getSecondary();
        pair.m_Identical =
            primaryFunction.getByteHash() == secondaryFunction.getByteHash() &&
            primaryFunction.getPrime() == secondaryFunction.getPrime() &&
            primaryFunction.getBasicBlockCount() == secondaryFunction.getBasicBlockCount() &&
            primaryFunction.getInstructions().size() == secondaryFunction.getInstructions().size();
        pair.m_PrimaryEdges = edgesOf(primaryFunction);
        pair.m_SecondaryEdges = edgesOf(secondaryFunction);
        for (const CBasicBlockMatch& block : match.getBasicBlockMatches()) {
            pair.m_Blocks.emplace(block.getPrimaryAddress(), block.getSecondaryAddress());
            pair.m_Instructions += block.getInstructionMatchCount();
        }
    }
    if (inspect) {
        inspect(diff);
    }
    return outcome;
}

const std::string LEARNED = "function: learned similarity assignment";
const std::string CALL_REFERENCES = "function: call reference matching";

// A configuration of the diffs, and the steps whose matches need not be the
// same both ways round.
struct CNamedConfiguration {
    std::string m_Name;
    std::unique_ptr<CTestConfiguration> m_Configuration;
    std::set<std::string> m_Directional;
};

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    if (at == std::string::npos) {
        throw std::logic_error("no " + from + " in the configuration");
    }
    return text.replace(at, from.size(), to);
}

// The shipped configuration; the same with the hand-weighted similarity
// assignment in place of the learned one; and the one of the golden tests,
// which runs the key steps only.
//
// The learned pair score reads the evidence of a pair in a fixed order,
// primary first (sizes, neighbours and candidate counts of the row and of
// the column), and its trees are not symmetric in them: the same pair gets
// another probability the other way round, so that the mutual-best rounds
// can accept another pair, and the call reference matching that follows
// the step goes on from other matches. The matches of the steps before it
// are made before it runs and must mirror.
const std::vector<CNamedConfiguration>& configurations() {
    static const std::vector<CNamedConfiguration> all = [] {
        const std::string shipped =
            readTextFile(std::string(VELMORA_SOURCE_DIR) + "/config/Corvane.xml");
        std::vector<CNamedConfiguration> result;
        result.push_back(
            {"shipped", std::make_unique<CTestConfiguration>(shipped), {LEARNED, CALL_REFERENCES}});
        result.push_back({"hand-weighted",
                          std::make_unique<CTestConfiguration>(
                              replaced(shipped, LEARNED, "function: similarity assignment")),
                          {}});
        result.push_back({"key steps",
                          std::make_unique<CTestConfiguration>(readTextFile(
                              std::string(VELMORA_SOURCE_DIR) + "/tests/golden/Corvane.xml")),
                          {}});
        return result;
    }();
    return all;
}

std::string hex(uint64_t value) {
    std::ostringstream text;
    text << std::hex << "0x" << value;
    return text.str();
}

} // namespace

// A program diffed against itself: every function (imports without a flow
// graph included) is matched with itself, every block and instruction of it
// with itself, and each match has similarity 1 and a confidence in (0, 1).
// The whole diff's counts are all matched, so its similarity is its
// confidence times the weights of the terms that have something to count.
//
// The generated programs hold no two functions alike (their instruction
// bytes are random), so no step has a reason to pair a function with
// another than itself.
TEST(DiffPropertiesTest, ProgramAgainstItself) {
    for (const CNamedConfiguration& named : configurations()) {
        SCOPED_TRACE(named.m_Name);
        for (uint64_t seed = 1; seed <= seedCount(); ++seed) {
            const CCase test = caseOf(seed);
            SCOPED_TRACE(test.describe());
            CSyntheticProgram program = generateProgram(test.m_Functions, test.m_Seed);
            if (seed % 2 == 0) {
                program = mutateProgram(program, seed + 1000, test.m_ChangePercent);
            }
            const CProgramFiles files = filesOf(program);
            if (files.second.empty()) {
                // A mutation of a tiny program can drop its only function, and an
                // input without a flow graph is refused.
                continue;
            }
            std::map<uint64_t, std::pair<uint32_t, uint32_t>> functions; // blocks, instructions
            const CDiffOutcome outcome =
                diffPrograms(files, files, *named.m_Configuration, [&](CTestDiff& diff) {
                    for (const CFlowGraph* function : diff.m_Primary.m_Functions) {
                        functions[function->getEntryPointAddress()] = {
                            function->getBasicBlockCount(),
                            static_cast<uint32_t>(function->getInstructions().size())};
                    }
                });
            std::set<uint64_t> matched;
            for (const auto& [addresses, pair] : outcome.m_Matches) {
                SCOPED_TRACE(hex(addresses.first) + " with " + hex(addresses.second) + " by " +
                             pair.m_Algorithm);
                EXPECT_EQ(addresses.first, addresses.second);
                matched.insert(addresses.first);
                const auto [blocks, instructions] = functions.at(addresses.first);
                EXPECT_EQ(pair.m_Blocks.size(), blocks);
                EXPECT_EQ(pair.m_Instructions, instructions);
                for (const auto& [primaryBlock, secondaryBlock] : pair.m_Blocks) {
                    EXPECT_EQ(primaryBlock, secondaryBlock);
                }
                EXPECT_EQ(pair.m_Similarity, 1.0);
                EXPECT_GT(pair.m_Confidence, 0.0);
                EXPECT_LT(pair.m_Confidence, 1.0);
            }
            for (const auto& [address, sizes] : functions) {
                EXPECT_TRUE(matched.contains(address)) << hex(address) << " unmatched";
            }
            const CDiffFigures& figures = outcome.m_Figures;
            for (const char* kind : {"(library)", "(non-library)"}) {
                const std::string suffix = std::string(" ") + kind;
                EXPECT_EQ(figures.count(("function matches" + suffix).c_str()),
                          figures.count(("functions primary" + suffix).c_str()));
                EXPECT_EQ(figures.count(("basicBlock matches" + suffix).c_str()),
                          figures.count(("basicBlocks primary" + suffix).c_str()));
                EXPECT_EQ(figures.count(("instruction matches" + suffix).c_str()),
                          figures.count(("instructions primary" + suffix).c_str()));
                EXPECT_EQ(figures.count(("flowGraph edge matches" + suffix).c_str()),
                          figures.count(("flowGraph edges primary" + suffix).c_str()));
            }
            // Each count term is its matches over the mean of both sides' totals,
            // and a term whose totals are 0 (no edges, as in a program of
            // single-block functions) adds nothing: its weight is missing from
            // the sum, which is 1 otherwise.
            double expected = 0.20; // the call graph MD indices are equal
            for (const auto& [weight, total] :
                 {std::pair{0.35, "flowGraph edges primary (non-library)"},
                  std::pair{0.25, "basicBlocks primary (non-library)"},
                  std::pair{0.10, "functions primary (non-library)"},
                  std::pair{0.10, "instructions primary (non-library)"}}) {
                expected += figures.count(total) > 0 ? weight : 0.0;
            }
            EXPECT_DOUBLE_EQ(figures.m_Similarity, std::min(expected, 1.0) * figures.m_Confidence);
            if (testing::Test::HasFailure()) {
                return; // the first failing seed tells enough
            }
        }
    }
}

// A pair diffed both ways round: the function matches of S against P are
// those of P against S mirrored, made by the same steps (but for the steps
// the configuration names directional). Within a mirrored match the block
// matches mirror when the two functions are identical; and wherever the
// block matches mirror, so do the similarity and the confidence, which are
// computed from them alone (but for a confidence the learned model gave,
// and for the similarity of a pair whose matched edges differ: see below).
//
// The block matches of two functions that differ can differ both ways round
// by design: the neighbourhood sweeps and the propagation visit the block
// matches in the order of their primary blocks, and the first visit that
// finds a single unmatched pair takes it; the other way round another
// visit comes first. Such differences are counted and printed, not failed.
// The matched edges of a pair are the primary function's edges between
// matched blocks that the secondary function has too, each counted once:
// an edge the primary holds twice and the secondary once counts twice one
// way round and once the other, and the similarity differs with it.
TEST(DiffPropertiesTest, PairBothWaysRound) {
    for (const CNamedConfiguration& named : configurations()) {
        SCOPED_TRACE(named.m_Name);
        std::map<std::string, uint32_t> findings;
        for (uint64_t seed = 1; seed <= seedCount(); ++seed) {
            const CCase test = caseOf(seed);
            SCOPED_TRACE(test.describe());
            const CSyntheticProgram primary = generateProgram(test.m_Functions, test.m_Seed);
            const CSyntheticProgram secondary =
                mutateProgram(primary, seed + 1000, test.m_ChangePercent);
            const CProgramFiles primaryFiles = filesOf(primary);
            const CProgramFiles secondaryFiles = filesOf(secondary);
            if (primaryFiles.second.empty() || secondaryFiles.second.empty()) {
                // As above.
                ++findings["seeds skipped"];
                continue;
            }
            const CDiffOutcome forward =
                diffPrograms(primaryFiles, secondaryFiles, *named.m_Configuration);
            const CDiffOutcome backward =
                diffPrograms(secondaryFiles, primaryFiles, *named.m_Configuration);
            std::map<std::pair<uint64_t, uint64_t>, const CPairOutcome*> mirrored;
            for (const auto& [addresses, pair] : backward.m_Matches) {
                mirrored[{addresses.second, addresses.first}] = &pair;
            }
            bool pairsDiffer = false;
            const auto oneWay = [&](const char* way, const std::pair<uint64_t, uint64_t>& addresses,
                                    const CPairOutcome& pair) {
                pairsDiffer = true;
                const std::string text = std::string(way) + " only: " + hex(addresses.first) +
                                         " with " + hex(addresses.second) + " by " +
                                         pair.m_Algorithm;
                if (named.m_Directional.contains(pair.m_Algorithm)) {
                    std::cout << "[ finding  ] " << named.m_Name << ", " << test.describe() << ": "
                              << text << "\n";
                } else {
                    ADD_FAILURE() << text;
                }
            };
            for (const auto& [addresses, pair] : forward.m_Matches) {
                const auto found = mirrored.find(addresses);
                if (found == mirrored.end()) {
                    oneWay("forward", addresses, pair);
                    continue;
                }
                const CPairOutcome& other = *found->second;
                mirrored.erase(found);
                SCOPED_TRACE(hex(addresses.first) + " with " + hex(addresses.second) + " by " +
                             pair.m_Algorithm);
                if (!named.m_Directional.contains(pair.m_Algorithm) ||
                    !named.m_Directional.contains(other.m_Algorithm)) {
                    EXPECT_EQ(pair.m_Algorithm, other.m_Algorithm);
                }
                std::set<std::pair<uint64_t, uint64_t>> otherBlocks;
                for (const auto& [secondaryBlock, primaryBlock] : other.m_Blocks) {
                    otherBlocks.emplace(primaryBlock, secondaryBlock);
                }
                if (pair.m_Identical) {
                    EXPECT_TRUE(otherBlocks == pair.m_Blocks) << "identical functions";
                }
                if (otherBlocks != pair.m_Blocks) {
                    ++findings["pairs whose block matches differ"];
                    continue;
                }
                EXPECT_EQ(pair.m_Instructions, other.m_Instructions);
                if (pair.m_Algorithm == LEARNED || other.m_Algorithm == LEARNED) {
                    if (pair.m_Confidence != other.m_Confidence) {
                        ++findings["learned pairs whose confidence differs"];
                    }
                    continue;
                }
                EXPECT_NEAR(pair.m_Confidence, other.m_Confidence, 1e-12);
                std::map<uint64_t, uint64_t> forwardBlocks;
                std::map<uint64_t, uint64_t> backwardBlocks;
                for (const auto& [primaryBlock, secondaryBlock] : pair.m_Blocks) {
                    forwardBlocks[primaryBlock] = secondaryBlock;
                    backwardBlocks[secondaryBlock] = primaryBlock;
                }
                if (matchedEdges(pair.m_PrimaryEdges, pair.m_SecondaryEdges, forwardBlocks) !=
                    matchedEdges(pair.m_SecondaryEdges, pair.m_PrimaryEdges, backwardBlocks)) {
                    ++findings["pairs whose matched edges differ"];
                    continue;
                }
                EXPECT_NEAR(pair.m_Similarity, other.m_Similarity, 1e-12);
            }
            for (const auto& [addresses, pair] : mirrored) {
                oneWay("backward", addresses, *pair);
            }
            ++findings[pairsDiffer ? "seeds whose function pairs differ" : "seeds mirrored"];
            if (testing::Test::HasFailure()) {
                return;
            }
        }
        std::cout << "[ summary  ] " << named.m_Name << ", " << seedCount() << " seeds:";
        for (const auto& [finding, count] : findings) {
            std::cout << " " << finding << " " << count << ";";
        }
        std::cout << "\n";
    }
}
