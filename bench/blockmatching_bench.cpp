// Time of the basic block matching of one function pair of two real
// programs, for profiling the block steps on the functions that cost most
// (a diff's -v log and its results show which). The programs come from
// VELMORA_BLOCKS_PRIMARY and VELMORA_BLOCKS_SECONDARY (export base paths,
// without ".callGraph"), the pair from VELMORA_BLOCKS_PAIR
// ("primary:secondary", entry point addresses in hex); without them the
// benchmark reports that it was skipped. The pair is matched on its own:
// "basicBlock: call reference matching" sees no other function matches.
#include "basicblockmatching.h"
#include "instruction.h"
#include "loadedprogram.h"
#include "matchingconfiguration.h"
#include "programloader.h"
#include "shippedconfiguration.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

struct CPrograms {
    CMnemonicTable m_Mnemonics;
    CLoadedProgram m_Primary;
    CLoadedProgram m_Secondary;
    CFlowGraph* m_PrimaryFunction = nullptr;
    CFlowGraph* m_SecondaryFunction = nullptr;
};

CFlowGraph* functionAt(CLoadedProgram& program, uint64_t address) {
    for (CFlowGraph* function : program.getFlowGraphs()) {
        if (function->getEntryPointAddress() == address) {
            return function;
        }
    }
    return nullptr;
}

// Loaded once for all iterations; null with the reason in `error`.
std::unique_ptr<CPrograms> loadFromEnvironment(std::string& error) {
    const char* primary = std::getenv("VELMORA_BLOCKS_PRIMARY");
    const char* secondary = std::getenv("VELMORA_BLOCKS_SECONDARY");
    const char* pair = std::getenv("VELMORA_BLOCKS_PAIR");
    if (primary == nullptr || secondary == nullptr || pair == nullptr) {
        error = "set VELMORA_BLOCKS_PRIMARY, VELMORA_BLOCKS_SECONDARY and VELMORA_BLOCKS_PAIR";
        return nullptr;
    }
    const std::string addresses(pair);
    const std::size_t colon = addresses.find(':');
    if (colon == std::string::npos) {
        error = "VELMORA_BLOCKS_PAIR must be primary:secondary in hex";
        return nullptr;
    }
    auto programs = std::make_unique<CPrograms>();
    loadProgram(primary, programs->m_Primary, programs->m_Mnemonics);
    loadProgram(secondary, programs->m_Secondary, programs->m_Mnemonics);
    programs->m_PrimaryFunction =
        functionAt(programs->m_Primary, std::stoull(addresses.substr(0, colon), nullptr, 16));
    programs->m_SecondaryFunction =
        functionAt(programs->m_Secondary, std::stoull(addresses.substr(colon + 1), nullptr, 16));
    if (programs->m_PrimaryFunction == nullptr || programs->m_SecondaryFunction == nullptr) {
        error = "no function at one of the addresses of VELMORA_BLOCKS_PAIR";
        return nullptr;
    }
    return programs;
}

void matchOnePair(benchmark::State& state) {
    std::string error;
    static const std::unique_ptr<CPrograms> programs = loadFromEnvironment(error);
    if (!programs) {
        state.SkipWithError(error.c_str());
        return;
    }
    const CShippedConfiguration shipped;
    const CMatchingConfiguration& configuration = shipped.m_Configuration;
    CFlowGraph& primary = *programs->m_PrimaryFunction;
    CFlowGraph& secondary = *programs->m_SecondaryFunction;
    std::size_t matched = 0;
    for (auto _ : state) {
        primary.resetMatches();
        secondary.resetMatches();
        CFunctionMatches matches;
        CMatchingContext context(programs->m_Primary.getCallGraph(),
                                 programs->m_Secondary.getCallGraph(),
                                 programs->m_Primary.getFlowGraphs(),
                                 programs->m_Secondary.getFlowGraphs(), matches, configuration);
        CFunctionMatch& match = *context.m_Store.add(primary, secondary, "").first;
        matchBasicBlocks(match, context, context.m_Scratch);
        matched = match.getBasicBlockMatches().size();
    }
    state.counters["blocks"] = static_cast<double>(primary.getBasicBlockCount());
    state.counters["edges"] = static_cast<double>(primary.getEdgeCount());
    state.counters["matched"] = static_cast<double>(matched);
}

} // namespace

BENCHMARK(matchOnePair)->Unit(benchmark::kMillisecond)->UseRealTime();
