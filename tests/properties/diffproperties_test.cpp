// Properties of whole diffs over many generated programs: a program diffed
// against itself, and a pair diffed both ways round.
//
// VELMORA_PROPERTY_SEEDS sets how many seeds each test runs (the default
// below; the sanitizer builds set fewer, see tests/CMakeLists.txt), and
// VELMORA_PROPERTY_FIRST_SEED the first of them.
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

uint64_t setting(const char* variable, uint64_t fallback) {
    const char* text = std::getenv(variable);
    return text == nullptr || *text == '\0' ? fallback : std::strtoull(text, nullptr, 10);
}

uint32_t seedCount() {
    return static_cast<uint32_t>(setting("VELMORA_PROPERTY_SEEDS", DEFAULT_SEEDS));
}

// The seeds run: VELMORA_PROPERTY_FIRST_SEED (1 by default) and those after
// it, so that one seed a run printed can be run alone.
std::vector<uint64_t> seeds() {
    const uint64_t first = setting("VELMORA_PROPERTY_FIRST_SEED", 1);
    std::vector<uint64_t> result;
    for (uint64_t seed = first; seed < first + seedCount(); ++seed) {
        result.push_back(seed);
    }
    return result;
}

// The generated programs of one seed: the size cycles through small and
// medium programs, the change rate through none to most functions.
// Every third seed the program has twins (cloneFunctions).
struct CCase {
    uint64_t m_Seed;
    uint32_t m_Functions;
    uint32_t m_ChangePercent;
    uint32_t m_ClonePercent;

    std::string describe() const {
        return "seed " + std::to_string(m_Seed) + ", " + std::to_string(m_Functions) +
               " functions, " + std::to_string(m_ClonePercent) + "% cloned, " +
               std::to_string(m_ChangePercent) + "% changed";
    }

    CSyntheticProgram program() const {
        CSyntheticProgram program = generateProgram(m_Functions, m_Seed);
        return m_ClonePercent > 0 ? cloneFunctions(program, m_Seed + 2000, m_ClonePercent)
                                  : program;
    }
    CSyntheticProgram changed(const CSyntheticProgram& program) const {
        return mutateProgram(program, m_Seed + 1000, m_ChangePercent);
    }
};

CCase caseOf(uint64_t seed) {
    static const uint32_t SIZES[] = {2, 7, 25, 60, 120, 250, 500};
    static const uint32_t CHANGES[] = {0, 3, 10, 30, 60, 100};
    static const uint32_t CLONES[] = {5, 20, 50};
    return {seed, SIZES[seed % std::size(SIZES)] + static_cast<uint32_t>(seed % 13),
            CHANGES[(seed / std::size(SIZES)) % std::size(CHANGES)],
            seed % 3 == 0 ? CLONES[(seed / 3) % std::size(CLONES)] : 0};
}

using CProgramFiles = std::pair<CCallGraphFile, std::vector<CFlowGraphFileRecord>>;

CProgramFiles filesOf(const CSyntheticProgram& program) {
    return {renderCallGraph(program), renderFlowGraphs(program)};
}

// What tells functions apart apart from their place and their calls; two
// functions with blocks and the same content are twins.
struct CContent {
    uint32_t m_ByteHash = 0;
    uint64_t m_Prime = 0;
    uint32_t m_Blocks = 0;
    uint32_t m_Instructions = 0;

    auto operator<=>(const CContent&) const = default;
};

CContent contentOf(const CFlowGraph& function) {
    return {function.getByteHash(), function.getPrime(), function.getBasicBlockCount(),
            static_cast<uint32_t>(function.getInstructions().size())};
}

// What a diff gave for one function pair.
struct CPairOutcome {
    std::string m_Algorithm;
    double m_Similarity = 0.0;
    double m_Confidence = 0.0;
    // Block address pairs.
    std::set<std::pair<uint64_t, uint64_t>> m_Blocks;
    uint32_t m_Instructions = 0;
    // The match's place in the order the matches were made.
    uint32_t m_Serial = 0;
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
    // The functions of each side that have a twin on their side.
    std::set<uint64_t> m_PrimaryTwins;
    std::set<uint64_t> m_SecondaryTwins;
};

std::set<uint64_t> twinsOf(const CFlowGraphs& functions) {
    std::map<CContent, std::vector<uint64_t>> alike;
    for (const CFlowGraph* function : functions) {
        if (function->getBasicBlockCount() > 0) {
            alike[contentOf(*function)].push_back(function->getEntryPointAddress());
        }
    }
    std::set<uint64_t> twins;
    for (const auto& [content, addresses] : alike) {
        if (addresses.size() > 1) {
            twins.insert(addresses.begin(), addresses.end());
        }
    }
    return twins;
}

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
        pair.m_Serial = match.getSerial();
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
    outcome.m_PrimaryTwins = twinsOf(diff.m_Primary.m_Functions);
    outcome.m_SecondaryTwins = twinsOf(diff.m_Secondary.m_Functions);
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
    // Whether twins that nothing but their addresses tells apart can stay
    // unmatched against themselves.
    bool m_LeavesTwins = false;

    // The first match of a directional step in `diff`; UINT32_MAX for none.
    uint32_t firstDirectional(const CDiffOutcome& diff) const {
        uint32_t first = UINT32_MAX;
        for (const auto& [addresses, pair] : diff.m_Matches) {
            if (m_Directional.contains(pair.m_Algorithm)) {
                first = std::min(first, pair.m_Serial);
            }
        }
        return first;
    }
    // Whether `pair` is made by a directional step, or by the call reference
    // matching that goes on from the matches of one (after `first`, the
    // first of them).
    bool isDirectional(const CPairOutcome& pair, uint32_t first) const {
        return m_Directional.contains(pair.m_Algorithm) ||
               (pair.m_Algorithm == CALL_REFERENCES && pair.m_Serial > first);
    }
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
// the step goes on from other matches. The matches of the steps before it,
// call reference matching's included, are made before it runs and must
// mirror.
const std::vector<CNamedConfiguration>& configurations() {
    static const std::vector<CNamedConfiguration> all = [] {
        const std::string shipped =
            readTextFile(std::string(VELMORA_SOURCE_DIR) + "/config/Corvane.xml");
        std::vector<CNamedConfiguration> result;
        result.push_back(
            {"shipped", std::make_unique<CTestConfiguration>(shipped), {LEARNED}, true});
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

// Whether the block matches of a pair keep the blocks' order: the
// secondary addresses ascend with the primary ones.
bool inOrder(const std::set<std::pair<uint64_t, uint64_t>>& blocks) {
    uint64_t last = 0;
    for (const auto& [primary, secondary] : blocks) {
        if (secondary < last) {
            return false;
        }
        last = secondary;
    }
    return true;
}

void printFindings(const std::string& configuration,
                   const std::map<std::string, uint32_t>& findings) {
    std::cout << "[ summary  ] " << configuration << ", " << seedCount() << " seeds:";
    for (const auto& [finding, count] : findings) {
        std::cout << " " << finding << " " << count << ";";
    }
    std::cout << "\n";
}

} // namespace

// A program diffed against itself: every function (imports without a flow
// graph included) is matched with itself, every block and instruction of it
// with itself, and each match has similarity 1 and a confidence in (0, 1).
// When every function is matched, the whole diff's counts are all matched,
// so its similarity is its confidence times the weights of the terms that
// have something to count.
//
// Twins (cloneFunctions) share every key of content, so the key steps hand
// them on as a group; what tells them apart is their callers and their
// place. The address sequence step and the hand-weighted assignment's
// address alignment pair them by place, each with itself. The learned
// assignment accepts only pairs clearly ahead of the runner-up, and a twin
// without callers has its copy and its twin's copy as candidates with the
// same evidence but their place: with the shipped configuration such twins
// may stay unmatched, and only they.
TEST(DiffPropertiesTest, ProgramAgainstItself) {
    for (const CNamedConfiguration& named : configurations()) {
        SCOPED_TRACE(named.m_Name);
        std::map<std::string, uint32_t> findings;
        for (const uint64_t seed : seeds()) {
            const CCase test = caseOf(seed);
            SCOPED_TRACE(test.describe());
            CSyntheticProgram program = test.program();
            if (seed % 2 == 0) {
                program = test.changed(program);
            }
            const CProgramFiles files = filesOf(program);
            if (files.second.empty()) {
                // A mutation of a tiny program can drop its only function, and an
                // input without a flow graph is refused.
                continue;
            }
            std::map<uint64_t, CContent> functions;
            const CDiffOutcome outcome =
                diffPrograms(files, files, *named.m_Configuration, [&](CTestDiff& diff) {
                    for (const CFlowGraph* function : diff.m_Primary.m_Functions) {
                        functions[function->getEntryPointAddress()] = contentOf(*function);
                    }
                });
            findings["functions with a twin"] += outcome.m_PrimaryTwins.size();
            std::set<uint64_t> called;
            for (const CCallGraphFileEdge& edge : files.first.m_Edges) {
                called.insert(edge.m_Target);
            }
            const auto hasTwin = [&](uint64_t address) {
                return outcome.m_PrimaryTwins.contains(address);
            };
            std::set<uint64_t> matched;
            for (const auto& [addresses, pair] : outcome.m_Matches) {
                const auto [primary, secondary] = addresses;
                SCOPED_TRACE(hex(primary) + " with " + hex(secondary) + " by " + pair.m_Algorithm);
                matched.insert(primary);
                EXPECT_EQ(primary, secondary);
                const CContent& content = functions.at(primary);
                EXPECT_EQ(pair.m_Blocks.size(), content.m_Blocks);
                EXPECT_EQ(pair.m_Instructions, content.m_Instructions);
                for (const auto& [primaryBlock, secondaryBlock] : pair.m_Blocks) {
                    EXPECT_EQ(primaryBlock - primary, secondaryBlock - secondary);
                }
                EXPECT_EQ(pair.m_Similarity, 1.0);
                EXPECT_GT(pair.m_Confidence, 0.0);
                EXPECT_LT(pair.m_Confidence, 1.0);
            }
            uint32_t unmatched = 0;
            for (const auto& [address, content] : functions) {
                if (!matched.contains(address)) {
                    EXPECT_TRUE(named.m_LeavesTwins && hasTwin(address) &&
                                !called.contains(address))
                        << hex(address) << " unmatched";
                    ++unmatched;
                }
            }
            findings["twins left unmatched"] += unmatched;
            if (unmatched > 0) {
                std::cout << "[ finding  ] " << named.m_Name << ", " << test.describe() << ": "
                          << unmatched << " twins left unmatched\n";
            }
            if (unmatched > 0) {
                continue; // the counts below leave them out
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
        printFindings(named.m_Name, findings);
        if (seedCount() >= 30) {
            EXPECT_GT(findings["functions with a twin"], 0u) << "the twins are missing";
        }
    }
}

// A pair diffed both ways round: the function matches of S against P are
// those of P against S mirrored, made by the same steps, but for the steps
// the configuration names directional and for twins. Within a mirrored
// match the block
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
//
// Twins: a function with a twin on its side has two candidates that only
// their places tell apart. The similarity assignment aligns the free
// functions of two corresponding address gaps in order (a weighted longest
// common subsequence), and of several best alignments it takes the one that
// passes over primary functions first: with twins A, B on one side and A'
// (changed) and B' (a copy of both) on the other, P against S aligns B with
// B' and S against P aligns B' with A. So a pair of which one function has
// a twin can be made one way round only (and its functions stay unmatched
// or go to the twin the other way); such pairs are printed.
//
// Not asserted away, but known: the similarity assignment gives a free
// function candidates only within the gap that its nearest matches bound,
// the matches before and after it on the primary side, and no gap at all
// when one of them is matched far away (the bounds cross). The other way
// round, the nearest matches of a candidate partner can bound a gap that
// holds the function. Beside such a far match the step can pair one way
// round only; in 2000 seeds of the sizes here no pair did, but in larger
// programs some do (2500 functions, 60% changed, seed 13 of velmora-synth,
// mutated with seed 1013).
TEST(DiffPropertiesTest, PairBothWaysRound) {
    for (const CNamedConfiguration& named : configurations()) {
        SCOPED_TRACE(named.m_Name);
        std::map<std::string, uint32_t> findings;
        for (const uint64_t seed : seeds()) {
            const CCase test = caseOf(seed);
            SCOPED_TRACE(test.describe());
            const CSyntheticProgram primary = test.program();
            const CSyntheticProgram secondary = test.changed(primary);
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
            const uint32_t forwardFirst = named.firstDirectional(forward);
            const uint32_t backwardFirst = named.firstDirectional(backward);
            bool pairsDiffer = false;
            const auto oneWay = [&](const char* way, const std::pair<uint64_t, uint64_t>& addresses,
                                    const CPairOutcome& pair, uint32_t first) {
                pairsDiffer = true;
                const std::string text = std::string(way) + " only: " + hex(addresses.first) +
                                         " with " + hex(addresses.second) + " by " +
                                         pair.m_Algorithm;
                const bool twins = forward.m_PrimaryTwins.contains(addresses.first) ||
                                   forward.m_SecondaryTwins.contains(addresses.second);
                if (named.isDirectional(pair, first) || twins) {
                    ++findings[twins ? "pairs of twins one way only"
                                     : "directional pairs one way only"];
                    std::cout << "[ finding  ] " << named.m_Name << ", " << test.describe() << ": "
                              << text << (twins ? " (twins)" : "") << "\n";
                } else {
                    ADD_FAILURE() << text;
                }
            };
            for (const auto& [addresses, pair] : forward.m_Matches) {
                const auto found = mirrored.find(addresses);
                if (found == mirrored.end()) {
                    oneWay("forward", addresses, pair, forwardFirst);
                    continue;
                }
                const CPairOutcome& other = *found->second;
                mirrored.erase(found);
                const std::string where = hex(addresses.first) + " with " + hex(addresses.second) +
                                          " by " + pair.m_Algorithm;
                SCOPED_TRACE(where);
                if (!named.isDirectional(pair, forwardFirst) ||
                    !named.isDirectional(other, backwardFirst)) {
                    EXPECT_EQ(pair.m_Algorithm, other.m_Algorithm);
                }
                std::set<std::pair<uint64_t, uint64_t>> otherBlocks;
                for (const auto& [secondaryBlock, primaryBlock] : other.m_Blocks) {
                    otherBlocks.emplace(primaryBlock, secondaryBlock);
                }
                if (pair.m_Identical) {
                    EXPECT_TRUE(otherBlocks == pair.m_Blocks) << "identical functions";
                }
                const auto report = [&](const std::string& finding) {
                    ++findings[finding];
                    std::cout << "[ finding  ] " << named.m_Name << ", " << test.describe() << ": "
                              << where << ": " << finding << "\n";
                };
                if (otherBlocks != pair.m_Blocks) {
                    report(inOrder(pair.m_Blocks) && inOrder(otherBlocks)
                               ? "block matches differ, in order"
                               : "block matches differ, crossing");
                    continue;
                }
                EXPECT_EQ(pair.m_Instructions, other.m_Instructions);
                if (pair.m_Algorithm == LEARNED || other.m_Algorithm == LEARNED) {
                    if (pair.m_Confidence != other.m_Confidence) {
                        ++findings["learned pairs whose confidence differs"];
                    }
                    continue;
                }
                EXPECT_EQ(pair.m_Confidence, other.m_Confidence);
                std::map<uint64_t, uint64_t> forwardBlocks;
                std::map<uint64_t, uint64_t> backwardBlocks;
                for (const auto& [primaryBlock, secondaryBlock] : pair.m_Blocks) {
                    forwardBlocks[primaryBlock] = secondaryBlock;
                    backwardBlocks[secondaryBlock] = primaryBlock;
                }
                if (matchedEdges(pair.m_PrimaryEdges, pair.m_SecondaryEdges, forwardBlocks) !=
                    matchedEdges(pair.m_SecondaryEdges, pair.m_PrimaryEdges, backwardBlocks)) {
                    report("matched edges differ");
                    continue;
                }
                // The MD index term adds 1 to one side's index before the
                // other's: the last bits may differ.
                EXPECT_NEAR(pair.m_Similarity, other.m_Similarity, 1e-12);
                if (pair.m_Similarity != other.m_Similarity) {
                    ++findings["similarities that differ in rounding only"];
                }
            }
            for (const auto& [addresses, pair] : mirrored) {
                oneWay("backward", addresses, *pair, backwardFirst);
            }

            ++findings[pairsDiffer ? "seeds whose function pairs differ" : "seeds mirrored"];
            if (testing::Test::HasFailure()) {
                return;
            }
        }
        printFindings(named.m_Name, findings);
    }
}
