// The proximity MD indices around one hub function; see proximityhub.h.
#include "proximityhub.h"

#include "graphutility.h"
#include "internalerror.h"

#include <algorithm>
#include <boost/range/iterator_range.hpp>
#include <cstring>

namespace {

using Vertex = CCallGraph::Vertex;

bool isDuplicate(const CCallGraph::Graph& graph, const CCallGraph::Edge& edge) {
    return (graph[edge].m_Flags & CCallGraph::FLAG_DUPLICATE) != 0;
}

// A per-thread table of positions by vertex, NONE everywhere between uses.
std::vector<uint32_t>& positionTable(int which, std::size_t vertexCount) {
    thread_local std::vector<uint32_t> tables[2];
    std::vector<uint32_t>& table = tables[which];
    if (table.size() < vertexCount) {
        table.resize(vertexCount, 0xFFFFFFFF);
    }
    return table;
}

// Sorts positive doubles ascending by their bit patterns, which order as the
// values do: a least-significant-digit radix sort over bytes, skipping the
// bytes that all values share. Many thousands of values per call make this
// several times faster than a comparison sort.
void sortPositive(std::vector<double>::iterator begin, std::vector<double>::iterator end,
                  std::vector<uint64_t>& keys, std::vector<uint64_t>& buffer) {
    const std::size_t count = static_cast<std::size_t>(end - begin);
    if (count < 256) {
        std::sort(begin, end);
        return;
    }
    keys.resize(count);
    buffer.resize(count);
    std::memcpy(keys.data(), &*begin, count * sizeof(double));
    uint32_t histograms[8][256] = {};
    for (const uint64_t key : keys) {
        for (int digit = 0; digit < 8; ++digit) {
            ++histograms[digit][(key >> (8 * digit)) & 0xFF];
        }
    }
    for (int digit = 0; digit < 8; ++digit) {
        uint32_t* histogram = histograms[digit];
        if (histogram[(keys.front() >> (8 * digit)) & 0xFF] == count) {
            continue;
        }
        uint32_t offset = 0;
        for (int bin = 0; bin < 256; ++bin) {
            const uint32_t binCount = histogram[bin];
            histogram[bin] = offset;
            offset += binCount;
        }
        for (const uint64_t key : keys) {
            buffer[histogram[(key >> (8 * digit)) & 0xFF]++] = key;
        }
        keys.swap(buffer);
    }
    std::memcpy(&*begin, keys.data(), count * sizeof(double));
}

} // namespace

CProximityHub::CProximityHub(const CCallGraph::Graph& graph, Vertex hub)
    : m_Graph(graph), m_Position(positionTable(0, num_vertices(graph))),
      m_ExtraPosition(positionTable(1, num_vertices(graph))) {
    collectNeighbourhood(hub);
    collectCalls();
    sortValues();
    m_DeltaOut.assign(m_Vertices.size(), 0);
    m_DeltaIn.assign(m_Vertices.size(), 0);
    m_PlaceStamp.assign(m_Calls.size(), 0);
}

CProximityHub::~CProximityHub() {
    // The tables are the thread's: they are left as found, also when a call
    // ended with an exception.
    for (const Vertex vertex : m_Vertices) {
        m_Position[vertex] = NONE;
    }
    for (const Vertex vertex : m_Extra) {
        m_ExtraPosition[vertex] = NONE;
    }
}

// The hub and every function joined to it by a call in either direction.
void CProximityHub::collectNeighbourhood(Vertex hub) {
    m_Vertices.push_back(hub);
    m_Position[hub] = 0;
    const auto add = [&](Vertex vertex) {
        if (m_Position[vertex] == NONE) {
            m_Position[vertex] = static_cast<uint32_t>(m_Vertices.size());
            m_Vertices.push_back(vertex);
        }
    };
    for (const auto& in : boost::make_iterator_range(in_edges(hub, m_Graph))) {
        add(source(in, m_Graph));
    }
    for (const auto& out : boost::make_iterator_range(out_edges(hub, m_Graph))) {
        add(target(out, m_Graph));
    }
}

// The degrees inside the neighbourhood (every call counts, parallel or not),
// the calls inside it that have a value, and the calls leaving it.
void CProximityHub::collectCalls() {
    const std::size_t count = m_Vertices.size();
    m_Out.assign(count, 0);
    m_In.assign(count, 0);
    m_TouchingBegin.assign(count + 1, 0);
    for (uint32_t from = 0; from < count; ++from) {
        for (const auto& out : boost::make_iterator_range(out_edges(m_Vertices[from], m_Graph))) {
            const Vertex target = boost::target(out, m_Graph);
            const uint32_t to = m_Position[target];
            if (to == NONE) {
                m_Leaving.push_back({target, from, isDuplicate(m_Graph, out)});
                continue;
            }
            ++m_Out[from];
            ++m_In[to];
            if (!isDuplicate(m_Graph, out)) {
                m_Calls.push_back({from, to});
                ++m_TouchingBegin[from + 1];
                if (to != from) {
                    ++m_TouchingBegin[to + 1];
                }
            }
        }
    }
    std::sort(m_Leaving.begin(), m_Leaving.end(),
              [](const LeavingCall& a, const LeavingCall& b) { return a.m_Target < b.m_Target; });
    for (std::size_t position = 0; position < count; ++position) {
        m_TouchingBegin[position + 1] += m_TouchingBegin[position];
    }
    m_Touching.resize(m_TouchingBegin[count]);
    std::vector<uint32_t> next(m_TouchingBegin.begin(), m_TouchingBegin.end() - 1);
    for (uint32_t call = 0; call < m_Calls.size(); ++call) {
        m_Touching[next[m_Calls[call].m_From]++] = call;
        if (m_Calls[call].m_To != m_Calls[call].m_From) {
            m_Touching[next[m_Calls[call].m_To]++] = call;
        }
    }
}

double CProximityHub::valueOf(uint32_t outFrom, uint32_t inFrom, uint32_t inTo,
                              uint32_t outTo) const {
    const CMdIndexWeights& weights = standardMdIndexWeights();
    double x = weights.getRoot(2) * static_cast<double>(outFrom);
    x = x + weights.getRoot(1) * static_cast<double>(inFrom);
    x = x + weights.getRoot(3) * static_cast<double>(inTo);
    x = x + weights.getRoot(4) * static_cast<double>(outTo);
    requireCondition(x != 0.0, "mdIndex");
    return 1.0 / x;
}

void CProximityHub::sortValues() {
    std::vector<std::pair<double, uint32_t>> values;
    values.reserve(m_Calls.size());
    for (uint32_t call = 0; call < m_Calls.size(); ++call) {
        const BaseCall& c = m_Calls[call];
        values.emplace_back(valueOf(m_Out[c.m_From], m_In[c.m_From], m_In[c.m_To], m_Out[c.m_To]),
                            call);
    }
    std::sort(values.begin(), values.end());
    m_Sorted.resize(values.size());
    m_SortedPlace.resize(values.size());
    m_Prefix.assign(1, 0.0);
    m_Prefix.reserve(values.size() + 1);
    for (uint32_t place = 0; place < values.size(); ++place) {
        m_Sorted[place] = values[place].first;
        m_SortedPlace[values[place].second] = place;
        m_Prefix.push_back(m_Prefix.back() + values[place].first);
    }
    orderIncoming();
}

// Per function, its calls from other functions of the neighbourhood by the
// callers' part of the value, largest first: that is ascending value.
void CProximityHub::orderIncoming() {
    const CMdIndexWeights& weights = standardMdIndexWeights();
    const auto callerPart = [&](uint32_t call) {
        const uint32_t from = m_Calls[call].m_From;
        const double x = weights.getRoot(2) * static_cast<double>(m_Out[from]);
        return x + weights.getRoot(1) * static_cast<double>(m_In[from]);
    };
    // The calls into a function are those touching it that end there.
    m_IncomingBegin.assign(1, 0);
    m_Incoming.clear();
    for (uint32_t position = 0; position < m_Vertices.size(); ++position) {
        for (uint32_t i = m_TouchingBegin[position]; i < m_TouchingBegin[position + 1]; ++i) {
            const BaseCall& call = m_Calls[m_Touching[i]];
            if (call.m_To == position && call.m_From != position) {
                m_Incoming.push_back(m_Touching[i]);
            }
        }
        std::sort(m_Incoming.begin() + m_IncomingBegin.back(), m_Incoming.end(),
                  [&](uint32_t a, uint32_t b) { return callerPart(a) > callerPart(b); });
        m_IncomingBegin.push_back(static_cast<uint32_t>(m_Incoming.size()));
    }
}

double CProximityHub::computeFor(Vertex other) {
    requireCondition(m_Position[other] != NONE, "other is a neighbour of the hub");
    if (other == m_Vertices.front()) {
        // The hub calling itself: its neighbourhood is the hub's.
        return m_Prefix.back();
    }
    collectExtra(other);
    if (m_Extra.empty()) {
        return m_Prefix.back();
    }
    // The value is a function of the functions around both ends alone: the
    // hub's neighbourhood and what `other` adds. Calls whose other ends add
    // the same functions (callers of the hub that call the same few others)
    // share it.
    m_Key.assign(m_Extra.begin(), m_Extra.end());
    std::sort(m_Key.begin(), m_Key.end());
    if (const auto known = m_Known.find(m_Key); known != m_Known.end()) {
        clearExtra();
        return known->second;
    }
    countExtraDegrees();
    if (++m_Stamp == 0) {
        std::fill(m_PlaceStamp.begin(), m_PlaceStamp.end(), 0);
        m_Stamp = 1;
    }
    m_FirstRemoved = m_Sorted.size();
    m_Added.clear();
    m_RunEnds.clear();
    replaceTouchedValues();
    addExtraValues();
    sortAdded();
    const double sum = mergedSum();
    for (const uint32_t position : m_Touched) {
        m_DeltaOut[position] = 0;
        m_DeltaIn[position] = 0;
    }
    m_Touched.clear();
    clearExtra();
    m_Known.emplace(m_Key, sum);
    return sum;
}

void CProximityHub::clearExtra() {
    for (const Vertex vertex : m_Extra) {
        m_ExtraPosition[vertex] = NONE;
    }
    m_Extra.clear();
}

std::size_t CProximityHub::KeyHash::operator()(const std::vector<Vertex>& key) const {
    // FNV-1a over the vertex numbers.
    uint64_t hash = 0xcbf29ce484222325ULL;
    for (const Vertex vertex : key) {
        hash = (hash ^ vertex) * 0x100000001b3ULL;
    }
    return static_cast<std::size_t>(hash);
}

// The neighbours of `other` outside the hub's neighbourhood.
void CProximityHub::collectExtra(Vertex other) {
    const auto add = [&](Vertex vertex) {
        if (m_Position[vertex] == NONE && m_ExtraPosition[vertex] == NONE) {
            m_ExtraPosition[vertex] = static_cast<uint32_t>(m_Extra.size());
            m_Extra.push_back(vertex);
        }
    };
    for (const auto& in : boost::make_iterator_range(in_edges(other, m_Graph))) {
        add(source(in, m_Graph));
    }
    for (const auto& out : boost::make_iterator_range(out_edges(other, m_Graph))) {
        add(target(out, m_Graph));
    }
}

void CProximityHub::touch(uint32_t position) {
    if (m_DeltaOut[position] == 0 && m_DeltaIn[position] == 0) {
        m_Touched.push_back(position);
    }
}

// Degrees of the added functions, and what the calls between them and the
// hub's part add to the degrees there.
void CProximityHub::countExtraDegrees() {
    m_ExtraOut.assign(m_Extra.size(), 0);
    m_ExtraIn.assign(m_Extra.size(), 0);
    for (uint32_t extra = 0; extra < m_Extra.size(); ++extra) {
        for (const auto& out : boost::make_iterator_range(out_edges(m_Extra[extra], m_Graph))) {
            const Vertex target = boost::target(out, m_Graph);
            if (const uint32_t to = m_Position[target]; to != NONE) {
                ++m_ExtraOut[extra];
                touch(to);
                ++m_DeltaIn[to];
            } else if (const uint32_t extraTo = m_ExtraPosition[target]; extraTo != NONE) {
                ++m_ExtraOut[extra];
                ++m_ExtraIn[extraTo];
            }
        }
        const auto [begin, end] = leavingTo(m_Extra[extra]);
        for (auto leaving = begin; leaving != end; ++leaving) {
            ++m_ExtraIn[extra];
            touch(leaving->m_From);
            ++m_DeltaOut[leaving->m_From];
        }
    }
}

// The values of the calls with an added function at one end.
void CProximityHub::addExtraValues() {
    for (uint32_t extra = 0; extra < m_Extra.size(); ++extra) {
        for (const auto& out : boost::make_iterator_range(out_edges(m_Extra[extra], m_Graph))) {
            if (isDuplicate(m_Graph, out)) {
                continue;
            }
            const Vertex target = boost::target(out, m_Graph);
            if (const uint32_t to = m_Position[target]; to != NONE) {
                m_Added.push_back(
                    valueOf(m_ExtraOut[extra], m_ExtraIn[extra], baseIn(to), baseOut(to)));
            } else if (const uint32_t extraTo = m_ExtraPosition[target]; extraTo != NONE) {
                m_Added.push_back(valueOf(m_ExtraOut[extra], m_ExtraIn[extra], m_ExtraIn[extraTo],
                                          m_ExtraOut[extraTo]));
            }
        }
        const auto [begin, end] = leavingTo(m_Extra[extra]);
        for (auto leaving = begin; leaving != end; ++leaving) {
            if (!leaving->m_Duplicate) {
                m_Added.push_back(valueOf(baseOut(leaving->m_From), baseIn(leaving->m_From),
                                          m_ExtraIn[extra], m_ExtraOut[extra]));
            }
        }
    }
}

// Takes a call of the hub's out of the sum and puts its value with the
// changed degrees in. Returns false when it was taken out already.
bool CProximityHub::replace(uint32_t call) {
    const uint32_t place = m_SortedPlace[call];
    if (m_PlaceStamp[place] == m_Stamp) {
        return false;
    }
    m_PlaceStamp[place] = m_Stamp;
    m_FirstRemoved = std::min<std::size_t>(m_FirstRemoved, place);
    const BaseCall& c = m_Calls[call];
    m_Added.push_back(
        valueOf(baseOut(c.m_From), baseIn(c.m_From), baseIn(c.m_To), baseOut(c.m_To)));
    return true;
}

// The hub's calls at a function whose degree changed get new values. The
// calls into such a function from functions whose degrees stayed keep their
// order (their callers' part of the sum is unchanged and the same amount is
// added to each), so each gives an ascending run without sorting; the rest
// are left at the end of m_Added for sortAdded.
void CProximityHub::replaceTouchedValues() {
    for (const uint32_t position : m_Touched) {
        for (uint32_t i = m_IncomingBegin[position]; i < m_IncomingBegin[position + 1]; ++i) {
            const uint32_t call = m_Incoming[i];
            if (!isTouched(m_Calls[call].m_From)) {
                replace(call);
            }
        }
        if (m_Added.size() > (m_RunEnds.empty() ? 0 : m_RunEnds.back())) {
            m_RunEnds.push_back(m_Added.size());
        }
    }
    for (const uint32_t position : m_Touched) {
        for (uint32_t i = m_TouchingBegin[position]; i < m_TouchingBegin[position + 1]; ++i) {
            replace(m_Touching[i]);
        }
    }
}

// Sorts what is not in a run yet and merges the runs into one.
void CProximityHub::sortAdded() {
    const std::size_t sorted = m_RunEnds.empty() ? 0 : m_RunEnds.back();
    sortPositive(m_Added.begin() + static_cast<std::ptrdiff_t>(sorted), m_Added.end(), m_Keys,
                 m_KeyBuffer);
    if (m_Added.size() > sorted) {
        m_RunEnds.push_back(m_Added.size());
    }
    while (m_RunEnds.size() > 1) {
        std::size_t begin = 0;
        std::vector<std::size_t> merged;
        for (std::size_t run = 0; run + 1 < m_RunEnds.size(); run += 2) {
            std::inplace_merge(m_Added.begin() + static_cast<std::ptrdiff_t>(begin),
                               m_Added.begin() + static_cast<std::ptrdiff_t>(m_RunEnds[run]),
                               m_Added.begin() + static_cast<std::ptrdiff_t>(m_RunEnds[run + 1]));
            begin = m_RunEnds[run + 1];
            merged.push_back(begin);
        }
        if (m_RunEnds.size() % 2 == 1) {
            merged.push_back(m_RunEnds.back());
        }
        m_RunEnds.swap(merged);
    }
}

// The hub's values without the replaced ones, merged with the added ones, in
// ascending order; the running sum up to the first change is reused.
double CProximityHub::mergedSum() const {
    std::size_t place = m_FirstRemoved;
    if (!m_Added.empty()) {
        place = std::min<std::size_t>(
            place,
            std::lower_bound(m_Sorted.begin(), m_Sorted.end(), m_Added.front()) - m_Sorted.begin());
    }
    double sum = m_Prefix[place];
    std::size_t added = 0;
    while (place < m_Sorted.size() || added < m_Added.size()) {
        if (place < m_Sorted.size() && m_PlaceStamp[place] == m_Stamp) {
            ++place;
            continue;
        }
        if (added < m_Added.size() &&
            (place == m_Sorted.size() || m_Added[added] < m_Sorted[place])) {
            sum = sum + m_Added[added++];
        } else {
            sum = sum + m_Sorted[place++];
        }
    }
    return sum;
}

std::pair<std::vector<CProximityHub::LeavingCall>::const_iterator,
          std::vector<CProximityHub::LeavingCall>::const_iterator>
CProximityHub::leavingTo(Vertex target) const {
    return std::equal_range(
        m_Leaving.begin(), m_Leaving.end(), LeavingCall{target, 0, false},
        [](const LeavingCall& a, const LeavingCall& b) { return a.m_Target < b.m_Target; });
}
