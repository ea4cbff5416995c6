// Time of the proximity MD index of every call of a real call graph: one
// call at a time, and shared around hubs on one and two threads. The call
// graph comes from VELMORA_PROXIMITY_CALLGRAPH (a .callGraph file, for
// example the LLVM 15 export of bench/perf/run.sh); without it the
// benchmarks report that they were skipped.
#include "callgraph.h"
#include "callgraphreader.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

std::unique_ptr<CCallGraph> loadFromEnvironment(benchmark::State& state) {
    const char* path = std::getenv("VELMORA_PROXIMITY_CALLGRAPH");
    if (path == nullptr) {
        state.SkipWithError("set VELMORA_PROXIMITY_CALLGRAPH to a .callGraph file");
        return nullptr;
    }
    auto callGraph = std::make_unique<CCallGraph>();
    readCallGraph(path, *callGraph);
    return callGraph;
}

// Times `compute(callGraph, edges)` over every call of a freshly read call
// graph (the values are cached per call, so each iteration reads it anew).
template <typename Compute>
void timeAllCalls(benchmark::State& state, Compute compute) {
    for (auto _ : state) {
        state.PauseTiming();
        const std::unique_ptr<CCallGraph> callGraph = loadFromEnvironment(state);
        if (!callGraph) {
            return;
        }
        const auto [begin, end] = callGraph->getEdges();
        const std::vector<CCallGraph::Edge> edges(begin, end);
        state.ResumeTiming();
        compute(*callGraph, edges);
        state.counters["calls"] = static_cast<double>(edges.size());
    }
}

void oneByOne(benchmark::State& state) {
    timeAllCalls(state, [](CCallGraph& callGraph, const std::vector<CCallGraph::Edge>& edges) {
        double sum = 0.0;
        for (const CCallGraph::Edge& edge : edges) {
            sum += callGraph.getProximityMdIndex(edge);
        }
        benchmark::DoNotOptimize(sum);
    });
}

void sharedAroundHubs(benchmark::State& state) {
    const auto threads = static_cast<unsigned>(state.range(0));
    timeAllCalls(state, [&](CCallGraph& callGraph, const std::vector<CCallGraph::Edge>& edges) {
        callGraph.computeProximityMdIndices(edges, threads);
    });
}

} // namespace

BENCHMARK(oneByOne)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(sharedAroundHubs)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
