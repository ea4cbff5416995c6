// Running the same work over numbered items on several threads.
#pragma once

#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

// Calls work(worker, item) for every item in [0, count): worker w of
// `workers` takes the items w, w + workers, w + 2 × workers, … Returns when
// all are done; the first exception thrown by any call is thrown again then
// (the other workers stop at their next item). A worker whose thread cannot
// be started (the system's thread or memory limit) runs on the calling
// thread after the first one, so fewer threads do the same work.
template <typename Work>
void runInParallel(std::size_t count, unsigned workers, Work work) {
    if (workers <= 1 || count <= 1) {
        for (std::size_t item = 0; item < count; ++item) {
            work(0u, item);
        }
        return;
    }
    std::exception_ptr failure;
    std::mutex failureMutex;
    // Read before every item: an atomic, since a lock taken by every worker
    // for every item costs more than small items do.
    std::atomic<bool> failed = false;
    const auto run = [&](unsigned worker) {
        try {
            for (std::size_t item = worker; item < count; item += workers) {
                if (failed.load(std::memory_order_relaxed)) {
                    return;
                }
                work(worker, item);
            }
        } catch (...) {
            std::lock_guard lock(failureMutex);
            if (!failed) {
                failure = std::current_exception();
                failed = true;
            }
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(workers);
    std::vector<unsigned> unstarted;
    for (unsigned worker = 1; worker < workers; ++worker) {
        try {
            threads.emplace_back(run, worker);
        } catch (const std::system_error&) {
            unstarted.push_back(worker);
        }
    }
    run(0);
    for (const unsigned worker : unstarted) {
        run(worker);
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}
