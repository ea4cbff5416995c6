// Container node allocation from process-wide fixed-size pools.
//
// Node-based containers of the model and the matching engine (ordered sets
// and maps, lists) take their nodes from boost.pool singleton pools, one pool
// per node size, each guarded by its own lock. `releasePooledMemory` hands the
// blocks of every such pool that hold no live node back to the system; it is
// called between diffs and after errors.
#pragma once

#include <boost/pool/pool_alloc.hpp>
#include <boost/pool/singleton_pool.hpp>
#include <cstddef>
#include <new>

namespace poolallocator_detail {
using CReleaseFunction = bool (*)();
// Remembers a pool's release function; called once per pool size.
bool registerPool(CReleaseFunction release);
} // namespace poolallocator_detail

// A standard allocator over the singleton pool for sizeof(T): the fast pool
// allocator's behaviour, plus registration of every pool it touches so that
// `releasePooledMemory` can reach all of them.
template <typename T>
class CPoolAllocator {
public:
    using value_type = T;
    // A pool grows by blocks of doubling size, and it writes its free list
    // through every chunk of a new block at once, so a block that is barely
    // used is resident all the same. Blocks stop doubling at
    // MAX_BLOCK_CHUNKS chunks: what a pool holds beyond its live nodes stays
    // below one such block instead of up to half of the pool.
    static constexpr unsigned MAX_BLOCK_CHUNKS = 1u << 15;
    using pool = boost::singleton_pool<boost::fast_pool_allocator_tag, sizeof(T),
                                       boost::default_user_allocator_new_delete,
                                       boost::details::pool::default_mutex, 32, MAX_BLOCK_CHUNKS>;

    CPoolAllocator() noexcept = default;
    template <typename U>
    CPoolAllocator(const CPoolAllocator<U>&) noexcept {}

    T* allocate(std::size_t count) {
        static const bool registered = poolallocator_detail::registerPool(&pool::release_memory);
        (void)registered;
        void* memory = count == 1 ? pool::malloc() : pool::ordered_malloc(count);
        if (memory == nullptr) {
            throw std::bad_alloc();
        }
        return static_cast<T*>(memory);
    }

    void deallocate(T* memory, std::size_t count) noexcept {
        if (count == 1) {
            pool::free(memory);
        } else {
            pool::free(memory, count);
        }
    }

    template <typename U>
    bool operator==(const CPoolAllocator<U>&) const noexcept {
        return true;
    }
    template <typename U>
    bool operator!=(const CPoolAllocator<U>&) const noexcept {
        return false;
    }
};

// Returns the free blocks of every pool used so far to the system, each pool
// under its own lock. Live nodes are never touched, so this is safe while
// other threads use their containers.
void releasePooledMemory();
