// Pooled container nodes and their release.
#include "poolallocator.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

TEST(PoolAllocatorTest, NodeContainersWork) {
    std::set<int, std::less<int>, CPoolAllocator<int>> numbers;
    for (int i = 0; i < 1000; ++i) {
        numbers.insert(999 - i);
    }
    EXPECT_EQ(numbers.size(), 1000u);
    EXPECT_EQ(*numbers.begin(), 0);
    EXPECT_EQ(*numbers.rbegin(), 999);
}

TEST(PoolAllocatorTest, ReleaseReachesEveryPoolUsed) {
    struct CProbe {
        char m_Bytes[232];
    };
    CPoolAllocator<CProbe> allocator;
    std::vector<CProbe*> probes;
    for (int i = 0; i < 100; ++i) {
        probes.push_back(allocator.allocate(1));
    }
    for (CProbe* probe : probes) {
        allocator.deallocate(probe, 1);
    }
    // Every chunk of the probe's pool is free now: the release hands its
    // blocks back, so a second release of that pool finds nothing to free.
    releasePooledMemory();
    EXPECT_FALSE(CPoolAllocator<CProbe>::pool::release_memory());
}
