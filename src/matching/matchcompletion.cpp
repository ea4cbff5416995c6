// Basic block matching and scoring of new function matches, now or deferred.
#include "matchcompletion.h"

#include "basicblockmatching.h"
#include "parallel.h"
#include "scores.h"

#include <chrono>
#include <limits>
#include <vector>

void completeFunctionMatch(CFunctionMatch& match, CMatchingContext& context) {
    if (context.m_Pending.m_Defer &&
        match.getPrimary()->getBasicBlockCount() + match.getSecondary()->getBasicBlockCount() >=
            context.m_Pending.m_MinBlocks) {
        context.m_Pending.m_Matches.emplace_back(&match, context.m_Store.getLatestSerial());
        return;
    }
    matchBasicBlocks(match, context, context.m_Scratch);
    scoreMatch(match, context.m_Configuration);
}

void completePendingMatches(CMatchingContext& context) {
    // Fewer than this are not worth starting threads for.
    constexpr std::size_t MIN_PARALLEL = 16;
    std::vector<std::pair<CFunctionMatch*, uint32_t>> pending;
    pending.swap(context.m_Pending.m_Matches);
    const unsigned threads = pending.size() < MIN_PARALLEL ? 1 : context.m_Threads;
    std::vector<CBlockMatchingScratch>& others = context.m_Pending.m_OtherThreads;
    if (others.size() + 1 < threads) {
        others.resize(threads - 1);
    }
    const double ownBefore = basicBlockMatchingSeconds();
    const auto start = std::chrono::steady_clock::now();
    // Each match's blocks are its own, and the only thing block matching reads
    // of other matches is which functions were matched at the time (the call
    // reference key), so the matches can be done in any order. Block matching
    // only reads the context; each thread has its own scratch.
    const CMatchingContext& shared = context;
    runInParallel(pending.size(), threads, [&](unsigned worker, std::size_t item) {
        CBlockMatchingScratch& own = worker == 0 ? context.m_Scratch : others[worker - 1];
        const auto [match, latest] = pending[item];
        own.m_LatestVisibleSerial = latest;
        matchBasicBlocks(*match, shared, own);
        own.m_LatestVisibleSerial = std::numeric_limits<uint32_t>::max();
        scoreMatch(*match, shared.m_Configuration);
    });
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    addBasicBlockMatchingSeconds(wall - (basicBlockMatchingSeconds() - ownBefore));
}
