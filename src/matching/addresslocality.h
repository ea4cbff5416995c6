// Where an unmatched function lies among the matched ones in address order:
// builds of one source keep its functions in nearly the same order, so the
// matches before and after a function bound where its partner can be.
#pragma once

#include "flowgraphs.h"
#include "functionmatch.h"
#include "functionsinorder.h"

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>
#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <vector>

class CFlowGraph;
class CMatchesByVertex;
class CMatchingContext;

// The functions of a diff in address order, with the matches among them as
// of the last refresh. Matches are only added while it lives: a function
// matched when it is made stays matched.
class CAddressLocality {
public:
    explicit CAddressLocality(CMatchingContext& context);

    // Takes in the matches made since the last refresh (or construction):
    // linear in the number of functions, with no allocation.
    void refresh();

    // The free functions (unmatched, eligible, with blocks) of each side in
    // address order, as of the last refresh.
    std::vector<CFlowGraph*> freePrimary() const { return m_Primary.freeFunctions(); }
    std::vector<CFlowGraph*> freeSecondary() const { return m_Secondary.freeFunctions(); }

    // 1 / max(k, k') when `secondary` lies in the gap that the nearest
    // matches around `primary` bound on the secondary side, k and k' being
    // the unmatched functions in the two gaps; 0 when it lies outside or
    // the bounding matches cross.
    double score(const CFlowGraph& primary, const CFlowGraph& secondary) const;

    // The pairs that keep their order when the free functions of two
    // corresponding gaps (at most `limit` pairs) are aligned: the alignment
    // (a longest common subsequence weighted by `similarity` less `bias`,
    // pairs at or under the bias never aligned) that a build's inserted or
    // removed functions do not shift. Gaps in primary address order; the
    // result has no duplicates and depends on the gaps and scores only.
    std::vector<std::pair<CFlowGraph*, CFlowGraph*>>
    alignGaps(std::size_t limit, double bias,
              const std::function<double(const CFlowGraph&, const CFlowGraph&)>& similarity) const;

    // Adds every pair of unmatched functions of two corresponding gaps with
    // at most `limit` pairs.
    void addCandidates(std::size_t limit,
                       boost::unordered_flat_set<std::pair<CFlowGraph*, CFlowGraph*>>& pairs) const;

private:
    struct CSide {
        std::span<CFlowGraph* const> m_Functions; // address order
        // The index of a function in m_Functions by its vertex (NONE for a
        // vertex without one), and of the few functions without a vertex.
        static constexpr uint32_t NONE = UINT32_MAX;
        std::vector<uint32_t> m_IndexByVertex;
        boost::unordered_flat_map<const CFlowGraph*, uint32_t> m_Index;
        // Per function: index of the nearest matched function before it
        // (-1 for none) and after it (size for none).
        std::vector<int32_t> m_Previous;
        std::vector<int32_t> m_Next;
        // Free functions (unmatched, with blocks) before each index.
        std::vector<uint32_t> m_FreeBefore;
        // Per function: whether it takes part while unmatched (blocks, not a
        // trivial library function), which no match changes; 0 for the
        // functions matched at the start, which stay matched.
        std::vector<uint8_t> m_Eligible;
        // Indices of the free functions, ascending, as of the last refresh.
        std::vector<uint32_t> m_Free;
        // Per function: whether it was matched at the last refresh.
        std::vector<uint8_t> m_Matched;
        // Per function: its vertex in the index of this side's matches
        // (ms_InvalidVertex for a function that is not one of its graph's),
        // so that a refresh reads the index instead of every flow graph.
        std::span<const uint32_t> m_Vertices;
        const CMatchesByVertex* m_MatchIndex = nullptr;

        // The index of `function`, -1 when it is not one of this side's.
        int64_t indexOf(const CFlowGraph& function) const;

        bool isFree(std::size_t index) const {
            return m_Eligible[index] != 0 && m_Matched[index] == 0;
        }

        void build(const CFunctionsInOrder& functions, const CMatchesByVertex& index);
        void refresh();
        // Fills m_Matched with the matches as they are now.
        void takeMatches();
        uint32_t freeBetween(int64_t first, int64_t last) const;
        // The indices of the free functions strictly between the two
        // indices, in order.
        std::span<const uint32_t> freeIndicesBetween(int64_t first, int64_t last) const;
        // The same functions.
        std::vector<CFlowGraph*> freeFunctionsBetween(int64_t first, int64_t last) const;
        std::vector<CFlowGraph*> freeFunctions() const;
    };

    // The gap around a primary function and the gap that corresponds to it
    // on the secondary side (indices of the bounding matches, exclusive), and
    // the free functions in each.
    struct CGap {
        int64_t m_PrimaryPrevious = 0;
        int64_t m_PrimaryNext = 0;
        int64_t m_SecondaryPrevious = 0;
        int64_t m_SecondaryNext = 0;
        uint32_t m_PrimaryFree = 0;
        uint32_t m_SecondaryFree = 0;
    };
    // The gaps around the primary function at `index`; false when the
    // secondary bounds cross.
    bool gapAround(uint32_t index, CGap& gap) const;

    // The gap on the secondary side that corresponds to the gap around the
    // primary function at `index`: (previous, next) secondary indices, or
    // nothing when the bounds cross.
    bool secondaryGap(uint32_t index, int64_t& previous, int64_t& next) const;
    // The secondary index of the partner of the matched primary function at
    // `primaryIndex`.
    int64_t partnerIndex(int64_t primaryIndex) const;
    // Works out partnerIndex for the matches that bound the gaps of the free
    // primary functions, where it is not known yet.
    void takePartners();

    CSide m_Primary;
    CSide m_Secondary;
    // Per primary function: the secondary index of its partner
    // (UNKNOWN_PARTNER until takePartners works it out). A match stays, so
    // the partner does not change.
    static constexpr int32_t UNKNOWN_PARTNER = -1;
    std::vector<int32_t> m_Partners;
};
