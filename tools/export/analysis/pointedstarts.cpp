// Adding the code pointers that lead outside every known function as starts.
#include "pointedstarts.h"

#include "functionflow.h"
#include "parallel.h"

#include <memory>
#include <unordered_set>

std::size_t addPointedStarts(const CProgramImage& image, CFunctionIndex& functions,
                             const std::vector<uint64_t>& pointers, unsigned threads) {
    if (pointers.empty()) {
        return 0;
    }
    const std::unordered_set<uint64_t> wanted(pointers.begin(), pointers.end());
    std::vector<uint64_t> starts;
    for (const auto& entry : functions.functions()) {
        if (!entry.second.m_Import) {
            starts.push_back(entry.first);
        }
    }
    std::vector<std::unique_ptr<CFlowAnalyser>> analysers;
    for (unsigned t = 0; t < threads; ++t) {
        analysers.push_back(std::make_unique<CFlowAnalyser>(image, functions, false));
    }
    std::vector<CFunctionFlow> flows(threads);
    std::vector<std::unordered_set<uint64_t>> reached(threads);
    runInParallel(starts.size(), threads, [&](unsigned worker, std::size_t item) {
        analysers[worker]->analyse(starts[item], flows[worker]);
        for (const CFlowInstruction& instruction : flows[worker].m_Instructions) {
            if (wanted.count(instruction.m_Address) != 0) {
                reached[worker].insert(instruction.m_Address);
            }
        }
    });
    std::size_t added = 0;
    for (const uint64_t pointer : pointers) {
        bool inside = false;
        for (const std::unordered_set<uint64_t>& some : reached) {
            inside = inside || some.count(pointer) != 0;
        }
        if (!inside && image.isExecutableAddress(pointer) && functions.add(pointer)) {
            ++added;
        }
    }
    return added;
}
