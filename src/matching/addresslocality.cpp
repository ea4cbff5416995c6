// Address-order gaps between matches.
#include "addresslocality.h"

#include "flowgraph.h"
#include "functionmatch.h"
#include "internalerror.h"
#include "matchesbyvertex.h"
#include "matchingcontext.h"

#include <algorithm>

// Narrows down where an unmatched function's partner can lie, using address order and the matches
// already made. Each side records the nearest match before and after every function and a running
// count of its free functions, so the free functions of a gap are counted by one subtraction. A
// primary gap is carried to the secondary side through the partners of its two bounding matches;
// scores, candidate pairs and alignments all start from that pair of gaps. The gaps are a
// snapshot: matches made later count only after a refresh, which updates both sides first and the
// partners last.
void CAddressLocality::CSide::build(const CFunctionsInOrder& functions,
                                    const CMatchesByVertex& index) {
    m_Functions = functions.getFunctions();
    m_Vertices = functions.getVertices();
    m_MatchIndex = &index;
    m_IndexByVertex.assign(index.getCallGraph().getVertexCount(), NONE);
    for (std::size_t i = 0; i < m_Functions.size(); ++i) {
        if (m_Vertices[i] != CCallGraph::ms_InvalidVertex) {
            m_IndexByVertex[m_Vertices[i]] = static_cast<uint32_t>(i);
        } else {
            m_Index.emplace(m_Functions[i], static_cast<uint32_t>(i));
        }
    }
    // Only the functions that are free now can be free later: their flow
    // graphs alone are read.
    m_Eligible.assign(m_Functions.size(), 0);
    // indexOf is used inside this loop, so the match index pointer and both lookup tables have to
    // be filled before it. Functions already matched are not visited and keep the 0 set above.
    functions.forEachUnmatched(index, [&](const CFlowGraph* function) {
        const std::size_t i = static_cast<std::size_t>(indexOf(*function));
        // A function without blocks never takes part. A library function is left out only when it
        // is also trivial, so a trivial function that is not a library one stays eligible.
        m_Eligible[i] = function->getBasicBlockCount() > 0 &&
                        (!function->isLibrary() || !function->isTrivial());
    });
    m_Matched.resize(m_Functions.size());
    m_Previous.resize(m_Functions.size());
    m_Next.resize(m_Functions.size());
    // One entry more than there are functions, so that the count before index size, the bound used
    // when no match follows, can be read too.
    m_FreeBefore.resize(m_Functions.size() + 1);
    refresh();
}

// Two tables share the lookup: functions with a vertex go through the array, and the hash map
// holds just those that build found without one.
int64_t CAddressLocality::CSide::indexOf(const CFlowGraph& function) const {
    const CCallGraph::Vertex vertex = m_MatchIndex->vertexOf(function);
    if (vertex != CCallGraph::ms_InvalidVertex) {
        const uint32_t index = m_IndexByVertex[vertex];
        return index == NONE ? -1 : index;
    }
    const auto found = m_Index.find(&function);
    return found == m_Index.end() ? -1 : found->second;
}

void CAddressLocality::CSide::takeMatches() {
    for (std::size_t i = 0; i < m_Functions.size(); ++i) {
        const uint32_t vertex = m_Vertices[i];
        // The match index is asked by vertex, so a function without a vertex has to be asked for
        // its match directly.
        m_Matched[i] = vertex != CCallGraph::ms_InvalidVertex
                           ? m_MatchIndex->isMatched(vertex)
                           : m_Functions[i]->getFunctionMatch() != nullptr;
    }
}

// Two passes find the nearest matches. With matched flags 0 1 0 0 1, the forward pass gives
// m_Previous = -1 -1 1 1 1 and the backward pass m_Next = 1 4 4 4 5. The matches must be taken
// first, since both passes and isFree read m_Matched.
void CAddressLocality::CSide::refresh() {
    takeMatches();
    const int64_t size = static_cast<int64_t>(m_Functions.size());
    int64_t previous = -1;
    m_FreeBefore[0] = 0;
    m_Free.clear();
    for (int64_t i = 0; i < size; ++i) {
        // Stored before previous moves on, so a matched function gets the match before it and not
        // itself. The backward pass keeps the same order.
        m_Previous[i] = static_cast<int32_t>(previous);
        if (m_Matched[i] != 0) {
            previous = i;
        }
        const bool free = isFree(static_cast<std::size_t>(i));
        m_FreeBefore[i + 1] = m_FreeBefore[i] + (free ? 1 : 0);
        if (free) {
            m_Free.push_back(static_cast<uint32_t>(i));
        }
    }
    int64_t next = size;
    for (int64_t i = size - 1; i >= 0; --i) {
        m_Next[i] = static_cast<int32_t>(next);
        if (m_Matched[i] != 0) {
            next = i;
        }
    }
}

std::vector<CFlowGraph*> CAddressLocality::CSide::freeFunctions() const {
    std::vector<CFlowGraph*> functions;
    functions.reserve(m_Free.size());
    for (const uint32_t index : m_Free) {
        functions.push_back(m_Functions[index]);
    }
    return functions;
}

std::span<const uint32_t> CAddressLocality::CSide::freeIndicesBetween(int64_t first,
                                                                      int64_t last) const {
    // The number of free functions up to and including first is also the position in m_Free of the
    // first one after it. The result is a view into m_Free, so the next refresh makes it stale.
    return std::span<const uint32_t>(m_Free).subspan(m_FreeBefore[first + 1],
                                                     freeBetween(first, last));
}

// Copies the pointers out, so unlike the span of indices the result does not depend on m_Free
// afterwards.
std::vector<CFlowGraph*> CAddressLocality::CSide::freeFunctionsBetween(int64_t first,
                                                                       int64_t last) const {
    std::vector<CFlowGraph*> functions;
    for (const uint32_t index : freeIndicesBetween(first, last)) {
        functions.push_back(m_Functions[index]);
    }
    return functions;
}

// Needs first < last, with -1 and size allowed as open ends; equal bounds could wrap the unsigned
// result. With free flags 0 1 1 0 1, m_FreeBefore is 0 0 1 2 2 3, and freeBetween(0, 3) is
// m_FreeBefore[3] - m_FreeBefore[1] = 2.
uint32_t CAddressLocality::CSide::freeBetween(int64_t first, int64_t last) const {
    // Free functions strictly between the two indices.
    return m_FreeBefore[last] - m_FreeBefore[first + 1];
}

CAddressLocality::CAddressLocality(CMatchingContext& context) {
    m_Primary.build(context.functionsInOrder(true), context.m_Store.byVertex(true));
    m_Secondary.build(context.functionsInOrder(false), context.m_Store.byVertex(false));
    m_Partners.assign(m_Primary.m_Functions.size(), UNKNOWN_PARTNER);
    // Partners are looked up in the secondary side's tables, so both sides must be built by now.
    takePartners();
}

void CAddressLocality::refresh() {
    m_Primary.refresh();
    m_Secondary.refresh();
    takePartners();
}

void CAddressLocality::takePartners() {
    const int64_t size = static_cast<int64_t>(m_Primary.m_Functions.size());
    // Only matches next to a free function bound a gap that alignGaps or addCandidates looks at,
    // so the other partners are not worked out. A new match can become a bound, which is why each
    // refresh runs this again.
    for (const uint32_t index : m_Primary.m_Free) {
        for (const int64_t bound :
             {int64_t{m_Primary.m_Previous[index]}, int64_t{m_Primary.m_Next[index]}}) {
            // -1 and size stand for a missing match and have no partner to look up.
            if (bound >= 0 && bound < size && m_Partners[bound] == UNKNOWN_PARTNER) {
                m_Partners[bound] = static_cast<int32_t>(partnerIndex(bound));
            }
        }
    }
}

bool CAddressLocality::secondaryGap(uint32_t index, int64_t& previous, int64_t& next) const {
    const int64_t before = m_Primary.m_Previous[index];
    const int64_t after = m_Primary.m_Next[index];
    // Without a match on one side of the function, the secondary gap runs to that end of the
    // address order.
    previous = -1;
    next = static_cast<int64_t>(m_Secondary.m_Functions.size());
    // The partners of the bounds of a free function are known (takePartners).
    const auto partner = [&](int64_t bound) {
        const int32_t known = m_Partners[bound];
        // score can be asked about a function that is not free, whose bounds may not have been
        // filled in; those are worked out on the spot.
        return known != UNKNOWN_PARTNER ? int64_t{known} : partnerIndex(bound);
    };
    if (before >= 0) {
        previous = partner(before);
    }
    if (after < static_cast<int64_t>(m_Primary.m_Functions.size())) {
        next = partner(after);
    }
    // If the bounds at 4 and 9 have partners at 20 and 12, the matches cross and no secondary gap
    // lies between them. Callers rely on this check before they count free functions, as
    // freeBetween needs ordered bounds.
    return previous < next;
}

int64_t CAddressLocality::partnerIndex(int64_t primaryIndex) const {
    const CFlowGraph& partner =
        *m_Primary.m_Functions[primaryIndex]->getFunctionMatch()->getSecondary();
    const int64_t index = m_Secondary.indexOf(partner);
    requireCondition(index >= 0, "the partner is a function of the secondary side");
    return index;
}

bool CAddressLocality::gapAround(uint32_t index, CGap& gap) const {
    if (!secondaryGap(index, gap.m_SecondaryPrevious, gap.m_SecondaryNext)) {
        return false;
    }
    gap.m_PrimaryPrevious = m_Primary.m_Previous[index];
    gap.m_PrimaryNext = m_Primary.m_Next[index];
    gap.m_PrimaryFree = m_Primary.freeBetween(gap.m_PrimaryPrevious, gap.m_PrimaryNext);
    gap.m_SecondaryFree = m_Secondary.freeBetween(gap.m_SecondaryPrevious, gap.m_SecondaryNext);
    return true;
}

double CAddressLocality::score(const CFlowGraph& primary, const CFlowGraph& secondary) const {
    const int64_t left = m_Primary.indexOf(primary);
    const int64_t position = m_Secondary.indexOf(secondary);
    if (left < 0 || position < 0) {
        return 0.0;
    }
    CGap gap;
    if (!gapAround(static_cast<uint32_t>(left), gap) || position <= gap.m_SecondaryPrevious ||
        position >= gap.m_SecondaryNext) {
        return 0.0;
    }
    // Rank is the number of free functions of the gap that come before the function. With 3 free
    // on each side, the second of one against the second of the other gives 1.0, and against the
    // third 1/3.
    if (gap.m_PrimaryFree == gap.m_SecondaryFree &&
        m_Primary.freeBetween(gap.m_PrimaryPrevious, left) ==
            m_Secondary.freeBetween(gap.m_SecondaryPrevious, position)) {
        // As many free functions on both sides, and at the same rank: the
        // layout did not change here.
        return 1.0;
    }
    return 1.0 / static_cast<double>(std::max({gap.m_PrimaryFree, gap.m_SecondaryFree, 1u}));
}

void CAddressLocality::addCandidates(
    std::size_t limit,
    boost::unordered_flat_set<std::pair<CFlowGraph*, CFlowGraph*>>& pairs) const {
    for (const uint32_t index : m_Primary.m_Free) {
        CFlowGraph* primary = m_Primary.m_Functions[index];
        CGap gap;
        if (!gapAround(index, gap) || gap.m_SecondaryFree == 0) {
            continue;
        }
        const std::span<const uint32_t> secondary =
            m_Secondary.freeIndicesBetween(gap.m_SecondaryPrevious, gap.m_SecondaryNext);
        // Widened before multiplying, so that the product is not computed in 32 bits. With a limit
        // of 1000, gaps of 40 and 40 free functions make 1600 pairs and fall back to one pair per
        // function.
        if (std::size_t{gap.m_PrimaryFree} * gap.m_SecondaryFree > limit) {
            if (gap.m_PrimaryFree == gap.m_SecondaryFree) {
                // Only the function at the same rank.
                const uint32_t rank = m_Primary.freeBetween(gap.m_PrimaryPrevious, index);
                // rank is a valid position here: the primary function is itself free, so its rank
                // is below m_PrimaryFree, which equals the size of secondary.
                pairs.emplace(primary, m_Secondary.m_Functions[secondary[rank]]);
            }
            continue;
        }
        for (const uint32_t j : secondary) {
            pairs.emplace(primary, m_Secondary.m_Functions[j]);
        }
    }
}

namespace {

// The pairs of the best order-keeping alignment of `left` with `right`,
// each pair weighing its similarity less `bias` (pairs without weight are
// never aligned), in order.
std::vector<std::pair<CFlowGraph*, CFlowGraph*>>
alignInOrder(const std::vector<CFlowGraph*>& left, const std::vector<CFlowGraph*>& right,
             double bias,
             const std::function<double(const CFlowGraph&, const CFlowGraph&)>& similarity) {
    const std::size_t n = left.size();
    const std::size_t m = right.size();
    // Each similarity is asked for once and kept, so the table and the walk back through it use
    // the same values.
    std::vector<double> weight(n * m);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < m; ++j) {
            weight[i * m + j] = similarity(*left[i], *right[j]) - bias;
        }
    }
    // best[i][j]: the heaviest alignment of left[i..] with right[j..].
    std::vector<double> best((n + 1) * (m + 1), 0.0);
    const auto at = [&](std::size_t i, std::size_t j) -> double& { return best[i * (m + 1) + j]; };
    // Filled from the end, because each cell needs the ones below, to the right and diagonally
    // after it. The extra row and column stay 0, the weight of aligning with nothing.
    for (std::size_t i = n; i-- > 0;) {
        for (std::size_t j = m; j-- > 0;) {
            const double w = weight[i * m + j];
            at(i, j) = std::max({at(i + 1, j), at(i, j + 1), w > 0.0 ? w + at(i + 1, j + 1) : 0.0});
        }
    }
    std::vector<std::pair<CFlowGraph*, CFlowGraph*>> aligned;
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < n && j < m) {
        const double w = weight[i * m + j];
        // Follows the choices that gave the best sum; on a tie it pairs first, then skips on the
        // left. With weights 0.125 0.5 / 0.5 0.125, pairing along the diagonal gives 0.25 but the
        // best is 0.5, so left[0] is skipped and left[1] is paired with right[0].
        if (w > 0.0 && at(i, j) == w + at(i + 1, j + 1)) {
            aligned.emplace_back(left[i], right[j]);
            ++i;
            ++j;
        } else if (at(i, j) == at(i + 1, j)) {
            ++i;
        } else {
            ++j;
        }
    }
    return aligned;
}

} // namespace

std::vector<std::pair<CFlowGraph*, CFlowGraph*>> CAddressLocality::alignGaps(
    std::size_t limit, double bias,
    const std::function<double(const CFlowGraph&, const CFlowGraph&)>& similarity) const {
    std::vector<std::pair<CFlowGraph*, CFlowGraph*>> aligned;
    // -2 cannot be a real m_Previous value, while -1 is one: it marks the gap before the first
    // match.
    int64_t gapStart = -2; // the primary anchor before the gap last aligned
    for (const uint32_t index : m_Primary.m_Free) {
        // m_Free is ascending, so the free functions of one gap follow each other and share
        // m_Previous. Setting gapStart before the checks below also makes a rejected gap be tested
        // just once.
        if (m_Primary.m_Previous[index] == gapStart) {
            continue;
        }
        // The first free function of a gap: the gap runs to the next match.
        gapStart = m_Primary.m_Previous[index];
        CGap gap;
        if (!gapAround(index, gap) || gap.m_SecondaryFree == 0 ||
            std::size_t{gap.m_PrimaryFree} * gap.m_SecondaryFree > limit) {
            continue;
        }
        const std::vector<CFlowGraph*> left =
            m_Primary.freeFunctionsBetween(gap.m_PrimaryPrevious, gap.m_PrimaryNext);
        const std::vector<CFlowGraph*> right =
            m_Secondary.freeFunctionsBetween(gap.m_SecondaryPrevious, gap.m_SecondaryNext);
        for (const auto& pair : alignInOrder(left, right, bias, similarity)) {
            aligned.push_back(pair);
        }
    }
    return aligned;
}
