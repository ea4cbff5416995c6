// Registry of the pools behind CPoolAllocator; see poolallocator.h.
#include "poolallocator.h"

#include <mutex>
#include <vector>

namespace {

struct CPoolRegistry {
    std::mutex m_Mutex;
    std::vector<poolallocator_detail::CReleaseFunction> m_Releases;
};

// Built on first use, so a pool may register during static initialisation, whatever the order of
// the translation units.
CPoolRegistry& registry() {
    static CPoolRegistry instance;
    return instance;
}

} // namespace

bool poolallocator_detail::registerPool(CReleaseFunction release) {
    CPoolRegistry& pools = registry();
    std::lock_guard<std::mutex> lock(pools.m_Mutex);
    pools.m_Releases.push_back(release);
    return true;
}

void releasePooledMemory() {
    CPoolRegistry& pools = registry();
    std::vector<poolallocator_detail::CReleaseFunction> releases;
    {
        // Only the copy is made under the registry's lock; a pool that registers while the
        // releases run is not held up and waits for the next call.
        std::lock_guard<std::mutex> lock(pools.m_Mutex);
        releases = pools.m_Releases;
    }
    for (const poolallocator_detail::CReleaseFunction release : releases) {
        release(); // takes the pool's own lock
    }
}
