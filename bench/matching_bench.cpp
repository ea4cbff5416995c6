// Time of a whole diff (function and basic block matching with scoring) of a
// generated program against a changed version of itself, by program size:
// shows how the matching engine grows with its input.
#include "callgraphreader.h"
#include "flowgraphreader.h"
#include "functionmatching.h"
#include "instruction.h"
#include "loadedprogram.h"
#include "matchingconfiguration.h"
#include "shippedconfiguration.h"
#include "syntheticprogram.h"

#include <benchmark/benchmark.h>
#include <sstream>

namespace {

// Both sides are encoded in memory and read back through the ordinary readers, so matching works
// on the structures a loaded program has. They are built once per size, then cleared and matched
// again in each iteration, with the clearing inside the measured time.
struct CLoaded {
    explicit CLoaded(const CSyntheticProgram& program) {
        std::istringstream callGraph(encodeCallGraph(renderCallGraph(program)));
        readCallGraph(callGraph, false, m_Program.getCallGraph(), "benchmark");
        std::istringstream flowGraphs(encodeFlowGraphs(renderFlowGraphs(program)));
        readFlowGraphs(flowGraphs, false, "benchmark", m_Program.getCallGraph(),
                       m_Program.getFlowGraphs(), m_Mnemonics);
    }
    // Clears both the matches and the step flags a diff leaves on the functions; otherwise the
    // next iteration would start from the last one's results.
    void reset() {
        for (CFlowGraph* function : m_Functions) {
            function->resetMatches();
        }
        resetStepFlags(m_Functions);
    }

    CMnemonicTable m_Mnemonics;
    CLoadedProgram m_Program;
    // Bound to parts of m_Program, so these references must stay declared after it.
    CCallGraph& m_CallGraph = m_Program.getCallGraph();
    CFlowGraphs& m_Functions = m_Program.getFlowGraphs();
};

void diffBySize(benchmark::State& state) {
    const CShippedConfiguration shipped;
    const CMatchingConfiguration& configuration = shipped.m_Configuration;

    const CSyntheticProgram original = generateProgram(static_cast<uint32_t>(state.range(0)), 1);
    CLoaded primary(original);
    CLoaded secondary(mutateProgram(original, 2, 10));
    std::size_t matched = 0;
    for (auto _ : state) {
        primary.reset();
        secondary.reset();
        // Fresh for each iteration and declared before the context, which refers to it.
        CFunctionMatches matches;
        CMatchingContext context(primary.m_CallGraph, secondary.m_CallGraph, primary.m_Functions,
                                 secondary.m_Functions, matches, configuration);
        matchFunctions(context);
        matched = matches.size();
    }
    state.counters["functions"] = static_cast<double>(primary.m_Functions.size());
    state.counters["matches"] = static_cast<double>(matched);
}

} // namespace

// Sizes double, so between neighbours a time ratio near 2 means linear growth and near 4
// quadratic.
BENCHMARK(diffBySize)
    ->Arg(500)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(4000)
    ->Arg(8000)
    ->Arg(16000)
    ->Unit(benchmark::kMillisecond);
