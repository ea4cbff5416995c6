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
    // 32 chunks: exactly the pool's first block.
    for (int i = 0; i < 32; ++i) {
        probes.push_back(allocator.allocate(1));
    }
    // Freed last to first, the pool's free list ends up in address order,
    // which is what lets the pool recognise a block as wholly free.
    for (auto probe = probes.rbegin(); probe != probes.rend(); ++probe) {
        allocator.deallocate(*probe, 1);
    }
    // The release hands the pool's blocks back, so a second release of that
    // pool finds nothing left to free.
    releasePooledMemory();
    EXPECT_FALSE(CPoolAllocator<CProbe>::pool::release_memory());
}
