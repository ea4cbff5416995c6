// Address-order gaps between matches.
#include "addresslocality.h"

#include "flowgraph.h"
#include "functionmatch.h"
#include "functionmatching.h"
#include "matchingcontext.h"

#include <algorithm>

namespace {

bool isFree(const CFlowGraph& function) {
    return isEligible(function) && function.getBasicBlockCount() > 0;
}

} // namespace

// The order of `functions` is taken over unchanged, so it must already be address order: every gap
// and rank below is computed from positions in this list.
void CAddressLocality::CSide::build(const CFlowGraphs& functions) {
    m_Functions.assign(functions.begin(), functions.end());
    m_Index.reserve(m_Functions.size());
    for (std::size_t i = 0; i < m_Functions.size(); ++i) {
        m_Index.emplace(m_Functions[i], static_cast<uint32_t>(i));
    }
    m_Previous.resize(m_Functions.size());
    m_Next.resize(m_Functions.size());
    // One entry more than there are functions, so that the last one holds the total and
    // freeBetween accepts `size` as its upper bound.
    m_FreeBefore.resize(m_Functions.size() + 1);
    refresh();
}

// Two passes over the current match state. With five functions, those at 1 and 4 matched and the
// rest free, m_Previous becomes -1, -1, 1, 1, 1, m_Next becomes 1, 4, 4, 4, 5 and m_FreeBefore
// becomes 0, 1, 1, 2, 3, 3.
void CAddressLocality::CSide::refresh() {
    const int64_t size = static_cast<int64_t>(m_Functions.size());
    int64_t previous = -1;
    m_FreeBefore[0] = 0;
    for (int64_t i = 0; i < size; ++i) {
        const CFlowGraph& function = *m_Functions[i];
        // Stored before the function itself is tested, so a matched function refers to the match
        // before it and not to itself. The backward pass does the same.
        m_Previous[i] = previous;
        if (function.getFunctionMatch() != nullptr) {
            previous = i;
        }
        m_FreeBefore[i + 1] = m_FreeBefore[i] + (isFree(function) ? 1 : 0);
    }
    int64_t next = size;
    for (int64_t i = size - 1; i >= 0; --i) {
        m_Next[i] = next;
        if (m_Functions[i]->getFunctionMatch() != nullptr) {
            next = i;
        }
    }
}

std::vector<CFlowGraph*> CAddressLocality::CSide::freeFunctions() const {
    std::vector<CFlowGraph*> functions;
    // The total of the last refresh only sizes the reservation; membership is tested against the
    // current match state.
    functions.reserve(m_FreeBefore.back());
    for (CFlowGraph* function : m_Functions) {
        if (isFree(*function)) {
            functions.push_back(function);
        }
    }
    return functions;
}

// Needs first < last, or the unsigned difference can wrap. The sentinels -1 and size are valid
// bounds. In the example at refresh, (1, 4) gives m_FreeBefore[4] - m_FreeBefore[2] = 3 - 1 = 2.
uint32_t CAddressLocality::CSide::freeBetween(int64_t first, int64_t last) const {
    // Free functions strictly between the two indices.
    return m_FreeBefore[last] - m_FreeBefore[first + 1];
}

CAddressLocality::CAddressLocality(const CMatchingContext& context) {
    m_Primary.build(context.m_PrimaryFunctions);
    m_Secondary.build(context.m_SecondaryFunctions);
}

void CAddressLocality::refresh() {
    m_Primary.refresh();
    m_Secondary.refresh();
}

// Maps the two matches around the primary function to their partners' positions. Partners at 7 and
// 10 give the gap (7, 10); partners at 10 and 7 cross and give false. A side without a match stays
// open, at -1 or size. The bounds are written even when the result is false.
bool CAddressLocality::secondaryGap(uint32_t index, int64_t& previous, int64_t& next) const {
    const int64_t before = m_Primary.m_Previous[index];
    const int64_t after = m_Primary.m_Next[index];
    previous = -1;
    next = static_cast<int64_t>(m_Secondary.m_Functions.size());
    if (before >= 0) {
        const CFlowGraph* partner =
            m_Primary.m_Functions[before]->getFunctionMatch()->getSecondary();
        // The match found at the last refresh must still exist here, and at() throws if the
        // partner is not among the secondary functions.
        previous = m_Secondary.m_Index.at(partner);
    }
    if (after < static_cast<int64_t>(m_Primary.m_Functions.size())) {
        const CFlowGraph* partner =
            m_Primary.m_Functions[after]->getFunctionMatch()->getSecondary();
        next = m_Secondary.m_Index.at(partner);
    }
    return previous < next;
}

double CAddressLocality::score(const CFlowGraph& primary, const CFlowGraph& secondary) const {
    const auto left = m_Primary.m_Index.find(&primary);
    const auto right = m_Secondary.m_Index.find(&secondary);
    if (left == m_Primary.m_Index.end() || right == m_Secondary.m_Index.end()) {
        return 0.0;
    }
    int64_t previous = 0;
    int64_t next = 0;
    const int64_t position = right->second;
    if (!secondaryGap(left->second, previous, next) || position <= previous || position >= next) {
        return 0.0;
    }
    const uint32_t primaryFree =
        m_Primary.freeBetween(m_Primary.m_Previous[left->second], m_Primary.m_Next[left->second]);
    const uint32_t secondaryFree = m_Secondary.freeBetween(previous, next);
    // With three free functions in each gap and one of them before each function, the result is 1
    // rather than 1/3.
    if (primaryFree == secondaryFree &&
        m_Primary.freeBetween(m_Primary.m_Previous[left->second], left->second) ==
            m_Secondary.freeBetween(previous, position)) {
        // As many free functions on both sides, and at the same rank: the
        // layout did not change here.
        return 1.0;
    }
    // Gaps with 2 and 5 free functions give 0.2. The 1u keeps the divisor above zero when neither
    // gap has a free function.
    return 1.0 / static_cast<double>(std::max({primaryFree, secondaryFree, 1u}));
}

void CAddressLocality::addCandidates(
    std::size_t limit,
    boost::unordered_flat_set<std::pair<CFlowGraph*, CFlowGraph*>>& pairs) const {
    const int64_t size = static_cast<int64_t>(m_Primary.m_Functions.size());
    for (int64_t i = 0; i < size; ++i) {
        CFlowGraph* primary = m_Primary.m_Functions[i];
        if (!isFree(*primary)) {
            continue;
        }
        int64_t previous = 0;
        int64_t next = 0;
        if (!secondaryGap(static_cast<uint32_t>(i), previous, next)) {
            continue;
        }
        const std::size_t primaryFree =
            m_Primary.freeBetween(m_Primary.m_Previous[i], m_Primary.m_Next[i]);
        const std::size_t secondaryFree = m_Secondary.freeBetween(previous, next);
        if (secondaryFree == 0) {
            continue;
        }
        // The limit applies to each pair of gaps, not to the whole set. With a limit of 100, gaps
        // of 10 and 10 add all their pairs, 11 and 11 add one pair per primary function, and 11
        // and 12 add none.
        if (primaryFree * secondaryFree > limit) {
            if (primaryFree == secondaryFree) {
                // Only the function at the same rank.
                uint32_t rank = m_Primary.freeBetween(m_Primary.m_Previous[i], i);
                for (int64_t j = previous + 1; j < next; ++j) {
                    CFlowGraph* secondary = m_Secondary.m_Functions[j];
                    // The rank is only counted down at free functions, because the left operand is
                    // tested first: rank 2 passes over two of them and takes the third.
                    if (isFree(*secondary) && rank-- == 0) {
                        pairs.emplace(primary, secondary);
                        break;
                    }
                }
            }
            continue;
        }
        for (int64_t j = previous + 1; j < next; ++j) {
            CFlowGraph* secondary = m_Secondary.m_Functions[j];
            if (isFree(*secondary)) {
                pairs.emplace(primary, secondary);
            }
        }
    }
}
