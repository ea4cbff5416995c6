// A stream buffer that hands what is written to it, in large blocks, to a
// second thread that writes them on to another stream: formatting on one
// thread overlaps with the slow work of the target (compression) on the
// other, and the target receives the same bytes in the same order.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <thread>
#include <vector>

class CHandOffBuffer : public std::streambuf {
public:
    // Starts the thread that writes to `target`, which nothing else may use
    // until finish() returns.
    explicit CHandOffBuffer(std::ostream& target, std::size_t blockSize = 1 << 20);
    CHandOffBuffer(const CHandOffBuffer&) = delete;
    CHandOffBuffer& operator=(const CHandOffBuffer&) = delete;
    // Stops the thread; blocks not written yet are dropped.
    ~CHandOffBuffer() override;

    // Hands the last block over and waits until the thread has written
    // everything to the target. Throws again what writing to the target
    // threw. Nothing may be written afterwards.
    void finish();

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;

private:
    void handOff();
    void run();
    // Ends the thread once it has written what is queued, or at once,
    // dropping the queue.
    void stop(bool drop);

    std::ostream& m_Target;
    const std::size_t m_BlockSize;
    std::vector<char> m_Block;
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::deque<std::vector<char>> m_Full;
    std::vector<std::vector<char>> m_Free;
    bool m_Done = false;
    std::exception_ptr m_Failure;
    std::thread m_Thread;
};
