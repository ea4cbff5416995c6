// The basic block matching driver and propagation.
#include "basicblockmatching.h"

#include "matchingconfiguration.h"

#include <algorithm>
#include <chrono>

// Pairs up the basic blocks of two matched functions by running the configured steps in order.
// Each step first sees all blocks still unmatched, then is repeated on the unmatched neighbours of
// existing block matches until a sweep adds nothing. Once the steps are through, propagation pairs
// neighbours that are the sole unmatched ones on both sides. Block lists are passed around as
// sorted addresses without duplicates, which the lookup by binary search and the size checks
// depend on. The time spent is summed per thread.
void normalizeBlocks(CBlockAddresses& blocks) {
    std::sort(blocks.begin(), blocks.end());
    blocks.erase(std::unique(blocks.begin(), blocks.end()), blocks.end());
}

namespace {

void unmatchedBlocks(const CFlowGraph& graph, CBlockAddresses& blocks) {
    blocks.clear();
    for (CFlowGraph::Vertex vertex = 0; vertex < graph.getBasicBlockCount(); ++vertex) {
        if (graph.getBasicBlock(vertex).m_BasicBlockMatch == nullptr) {
            blocks.push_back(graph.getAddress(vertex));
        }
    }
    normalizeBlocks(blocks);
}

using CNeighbours = void (*)(const CFlowGraph&, uint64_t, CBlockAddresses&);

// One neighbourhood sweep of `steps.front()`: successors, then predecessors
// of every block match, walking the live set of block matches.
bool sweepNeighbourhoods(CFunctionMatch& match, const CMatchingContext& context,
                         CBlockMatchingScratch& scratch, CFlowGraphStepRange steps) {
    const CFlowGraph& primary = *match.getPrimary();
    const CFlowGraph& secondary = *match.getSecondary();
    const CBasicBlockMatches& blockMatches = match.getBasicBlockMatches();
    CBlockAddresses primaryBlocks;
    CBlockAddresses secondaryBlocks;
    bool matched = false;
    // All matches are swept for successors before any is swept for predecessors, so the second
    // pass already starts from what the first one added.
    for (const CNeighbours neighbours : {&unmatchedSuccessors, &unmatchedPredecessors}) {
        // findMatches can add to the match being walked, so the container must keep this iterator
        // valid across insertions. end() is read anew on each turn for the same reason.
        for (auto blockMatch = blockMatches.begin(); blockMatch != blockMatches.end();
             ++blockMatch) {
            neighbours(primary, blockMatch->getPrimaryAddress(), primaryBlocks);
            neighbours(secondary, blockMatch->getSecondaryAddress(), secondaryBlocks);
            if (!primaryBlocks.empty() && !secondaryBlocks.empty()) {
                // The compound assignment runs the step each time; a short-circuiting || would
                // stop calling it after the first success.
                matched |=
                    steps.front()->findMatches({primary, secondary, primaryBlocks, secondaryBlocks,
                                                match, context, scratch, steps});
            }
        }
    }
    return matched;
}

// Matches the single unmatched successor (then predecessor) of every block
// match with its counterpart, as long as a sweep finds one.
void propagate(CFunctionMatch& match, const CMatchingContext& context) {
    const std::string* name =
        context.m_Configuration.internAlgorithmName("basicBlock: propagation (size==1)");
    const CFlowGraph& primary = *match.getPrimary();
    const CFlowGraph& secondary = *match.getSecondary();
    const CBasicBlockMatches& blockMatches = match.getBasicBlockMatches();
    CBlockAddresses primaryBlocks;
    CBlockAddresses secondaryBlocks;
    bool matched = true;
    // A match added late in a round can leave a block visited earlier with a single unmatched
    // neighbour, so rounds go on until one adds nothing.
    while (matched) {
        matched = false;
        for (auto blockMatch = blockMatches.begin(); blockMatch != blockMatches.end();
             ++blockMatch) {
            for (const CNeighbours neighbours : {&unmatchedSuccessors, &unmatchedPredecessors}) {
                neighbours(primary, blockMatch->getPrimaryAddress(), primaryBlocks);
                neighbours(secondary, blockMatch->getSecondaryAddress(), secondaryBlocks);
                // No block content is compared here. If a matched pair has successors a, b and x,
                // y, and a is already matched with x, then b and y are the only ones left and are
                // paired.
                if (primaryBlocks.size() == 1 && secondaryBlocks.size() == 1) {
                    matched |= match
                                   .addBasicBlockMatch(primaryBlocks.front(),
                                                       secondaryBlocks.front(), name)
                                   .second;
                }
            }
        }
    }
}

} // namespace

// blocks must be sorted, as normalizeBlocks leaves them; on an unsorted list the binary search can
// miss an address that is there.
bool containsBlock(const CBlockAddresses& blocks, uint64_t address) {
    return std::binary_search(blocks.begin(), blocks.end(), address);
}

// Here address has to be that of a block of graph, which holds for callers that take it from a
// block match of the same side.
void unmatchedSuccessors(const CFlowGraph& graph, uint64_t address, CBlockAddresses& blocks) {
    blocks.clear();
    const auto [begin, end] = graph.getOutEdges(graph.getVertex(address));
    for (auto edge = begin; edge != end; ++edge) {
        const CFlowGraph::Vertex target = graph.getTarget(*edge);
        if (graph.getBasicBlock(target).m_BasicBlockMatch == nullptr) {
            blocks.push_back(graph.getAddress(target));
        }
    }
    // Two edges can lead to the same block. Without removing the duplicate, propagate would count
    // it as two candidates and not pair it.
    normalizeBlocks(blocks);
}

void unmatchedPredecessors(const CFlowGraph& graph, uint64_t address, CBlockAddresses& blocks) {
    blocks.clear();
    const auto [begin, end] = graph.getInEdges(graph.getVertex(address));
    for (auto edge = begin; edge != end; ++edge) {
        const CFlowGraph::Vertex source = graph.getSource(*edge);
        if (graph.getBasicBlock(source).m_BasicBlockMatch == nullptr) {
            blocks.push_back(graph.getAddress(source));
        }
    }
    normalizeBlocks(blocks);
}

namespace {

// One total per thread, so timers need no locking and each thread reads, resets and adds to its
// own total only.
thread_local std::chrono::steady_clock::duration tl_BasicBlockMatchingTime{};

// Adds the lifetime of the object to the calling thread's basic block
// matching time.
class CBasicBlockMatchingTimer {
public:
    CBasicBlockMatchingTimer() : m_Start(std::chrono::steady_clock::now()) {}
    ~CBasicBlockMatchingTimer() {
        tl_BasicBlockMatchingTime += std::chrono::steady_clock::now() - m_Start;
    }
    // A copy would add the same stretch of time a second time when destroyed.
    CBasicBlockMatchingTimer(const CBasicBlockMatchingTimer&) = delete;
    CBasicBlockMatchingTimer& operator=(const CBasicBlockMatchingTimer&) = delete;

private:
    std::chrono::steady_clock::time_point m_Start;
};

} // namespace

double basicBlockMatchingSeconds() {
    return std::chrono::duration<double>(tl_BasicBlockMatchingTime).count();
}

void resetBasicBlockMatchingSeconds() {
    tl_BasicBlockMatchingTime = {};
}

void addBasicBlockMatchingSeconds(double seconds) {
    // The cast drops any fraction below one tick of the clock.
    tl_BasicBlockMatchingTime += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(seconds));
}

void matchBasicBlocks(CFunctionMatch& match, const CMatchingContext& context,
                      CBlockMatchingScratch& scratch) {
    // Being a local object, it also counts the time when the function returns early.
    const CBasicBlockMatchingTimer timer;
    const CFlowGraph& primary = *match.getPrimary();
    const CFlowGraph& secondary = *match.getSecondary();
    const CFlowGraphStepList& steps = context.m_Configuration.getBasicBlockSteps();
    scratch.startPair();
    CBlockAddresses primaryBlocks;
    CBlockAddresses secondaryBlocks;
    for (std::size_t first = 0; first < steps.size(); ++first) {
        // Listed anew for each step, since the previous step and its sweeps may have matched some
        // of these blocks.
        unmatchedBlocks(primary, primaryBlocks);
        unmatchedBlocks(secondary, secondaryBlocks);
        if (primaryBlocks.empty() || secondaryBlocks.empty()) {
            // With one side used up no further pair is possible, so the remaining steps and the
            // propagation are skipped.
            return;
        }
        // The range starts at the current step and keeps the later ones behind it; for first = 2
        // of 5 steps it holds steps 2, 3 and 4.
        const CFlowGraphStepRange remaining = CFlowGraphStepRange(steps).subspan(first);
        remaining.front()->findMatches({primary, secondary, primaryBlocks, secondaryBlocks, match,
                                        context, scratch, remaining});
        // Each new match brings its own neighbours into reach, so the same step is swept again
        // before the next one gets its turn.
        while (sweepNeighbourhoods(match, context, scratch, remaining)) {
        }
    }
    propagate(match, context);
}
