// An index that finds positions in a sequence of ascending addresses with a
// few reads instead of a binary search over the whole sequence.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

// The addresses fall into buckets of 2^shift bytes from the lowest one, about
// four addresses a bucket and at most 2^20 buckets; each bucket keeps the
// position of its first address. A search then halves only the positions of
// one bucket. That matters where the addresses live in large records far
// apart in memory: each halving step of a plain binary search would be a
// cache miss.
class CAddressIndex {
public:
    using Position = uint32_t;

    // Indexes `count` ascending addresses; `addressAt(i)` gives the i-th.
    template <typename AddressAt>
    void build(Position count, AddressAt addressAt);
    void clear() { m_BucketStart.clear(); }

    // The first position whose address is not below `address` (`count` when
    // there is none), as std::lower_bound over the addresses gives it.
    template <typename AddressAt>
    Position lowerBound(uint64_t address, AddressAt addressAt) const;

private:
    static constexpr Position MAX_BUCKETS = Position{1} << 20;

    Position m_Count = 0;
    uint64_t m_LowestAddress = 0;
    unsigned m_BucketShift = 0;
    // One more entry than buckets; an empty bucket starts where the next one
    // does.
    std::vector<Position> m_BucketStart;
};

template <typename AddressAt>
void CAddressIndex::build(Position count, AddressAt addressAt) {
    m_Count = count;
    m_BucketStart.clear();
    if (count == 0) {
        return;
    }
    m_LowestAddress = addressAt(0);
    const uint64_t span = addressAt(count - 1) - m_LowestAddress;
    const uint64_t wanted = std::min<uint64_t>(MAX_BUCKETS, std::max<Position>(1, count / 4));
    m_BucketShift = 0;
    // A shift of 63 leaves at most two buckets, whatever the span.
    while (m_BucketShift < 63 && (span >> m_BucketShift) >= wanted) {
        ++m_BucketShift;
    }
    const uint64_t buckets = (span >> m_BucketShift) + 1;
    m_BucketStart.assign(buckets + 1, count);
    for (Position i = count; i-- > 0;) {
        m_BucketStart[(addressAt(i) - m_LowestAddress) >> m_BucketShift] = i;
    }
    for (uint64_t b = buckets; b-- > 0;) {
        m_BucketStart[b] = std::min(m_BucketStart[b], m_BucketStart[b + 1]);
    }
}

template <typename AddressAt>
CAddressIndex::Position CAddressIndex::lowerBound(uint64_t address, AddressAt addressAt) const {
    if (m_BucketStart.empty() || address <= m_LowestAddress) {
        return 0;
    }
    const uint64_t bucket = (address - m_LowestAddress) >> m_BucketShift;
    // Compared without adding to `bucket`: beyond the last address it can
    // be as large as 2^64 - 1.
    if (bucket >= m_BucketStart.size() - 1) {
        return m_Count;
    }
    // Every address before the bucket lies below `address`, every one from
    // the next bucket on above it.
    Position low = m_BucketStart[bucket];
    Position high = m_BucketStart[bucket + 1];
    while (low < high) {
        const Position mid = low + (high - low) / 2;
        if (addressAt(mid) < address) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    return low;
}
