// Function starts from direct calls; see calltargets.h.
#include "calltargets.h"

#include "functionflow.h"
#include "parallel.h"

#include <memory>
#include <set>
#include <vector>

void discoverCallTargets(const CProgramImage& image, CFunctionIndex& functions, unsigned threads,
                         const std::function<bool(uint64_t)>& mayStart) {
    std::vector<std::unique_ptr<CFlowAnalyser>> analysers;
    for (unsigned t = 0; t < threads; ++t) {
        analysers.push_back(std::make_unique<CFlowAnalyser>(image, functions, false));
    }
    std::vector<CFunctionFlow> flows(threads);
    std::vector<std::set<uint64_t>> found(threads);
    std::vector<uint64_t> round;
    for (const auto& [address, function] : functions.functions()) {
        if (!function.m_Import) {
            round.push_back(address);
        }
    }
    while (!round.empty()) {
        runInParallel(round.size(), threads, [&](unsigned worker, std::size_t item) {
            CFunctionFlow& flow = flows[worker];
            analysers[worker]->analyse(round[item], flow);
            for (const CFlowInstruction& instruction : flow.m_Instructions) {
                const uint64_t target = instruction.m_Target;
                if (instruction.m_Flow == EFlow::CALL && target != 0 &&
                    target != instruction.m_Address + instruction.m_Size &&
                    !functions.isStart(target) && image.isExecutableAddress(target) &&
                    mayStart(target)) {
                    found[worker].insert(target);
                }
            }
        });
        std::set<uint64_t> all;
        for (std::set<uint64_t>& some : found) {
            all.merge(some);
            some.clear();
        }
        for (const uint64_t target : all) {
            functions.add(target);
        }
        round.assign(all.begin(), all.end());
    }
}
