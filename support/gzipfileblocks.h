// The deflate data of a gzip file compressed in fixed blocks on several
// threads. The input is cut every BLOCKSIZE bytes, whatever the sizes of the
// writes; each block is deflated on its own with the 32 KiB before it as the
// dictionary and ends byte-aligned (a sync flush, the last one with the final
// block), so that the blocks' outputs put one after another are a single
// deflate stream. The cuts depend on nothing but the input, so the bytes are
// the same for any number of threads; an input of at most one block gives the
// bytes of one deflate stream over all of it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

class CGzipFileBlocks {
public:
    static constexpr std::size_t BLOCKSIZE = 1 << 20;

    // Where compressed bytes go, in order; may throw (the block compressor
    // is then left unusable).
    using CSink = std::function<void(const unsigned char* bytes, std::size_t size)>;

    // Starts `threads` threads that deflate at zlib's `level` (raw deflate,
    // the default window and memory sizes). Blocks are deflated on the
    // calling thread when no thread can be started.
    CGzipFileBlocks(int level, unsigned threads);
    // Stops the threads; blocks not written yet are dropped.
    ~CGzipFileBlocks();
    CGzipFileBlocks(const CGzipFileBlocks&) = delete;
    CGzipFileBlocks& operator=(const CGzipFileBlocks&) = delete;

    // Takes `bytes` in; hands the output of the blocks deflated so far to
    // `sink`, waiting for the oldest block only when too many are pending.
    // Throws std::runtime_error "zlib failed" (or std::bad_alloc) when a block
    // could not be deflated.
    void write(std::string_view bytes, const CSink& sink);
    // Deflates the last block as the end of the stream and hands everything
    // still pending to `sink`. Throws as write() does.
    void finish(const CSink& sink);

    // The CRC-32 of the blocks handed to a sink so far (all the input after
    // finish()).
    uint32_t getCrc() const { return m_Crc; }

private:
    struct CBlock;

    void submit(bool last, const CSink& sink);
    // Hands finished blocks to `sink` in order: all of them when `all`,
    // else those done already and, while too many are pending, the oldest
    // once it is done.
    void drain(bool all, const CSink& sink);
    void run();

    const int m_Level;
    std::vector<unsigned char> m_Input;      // of the block being filled
    std::vector<unsigned char> m_Dictionary; // the last 32 KiB before it
    std::size_t m_MaxPending = 0;
    uint32_t m_Crc = 0;

    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::deque<std::shared_ptr<CBlock>> m_Pending; // in input order
    std::deque<std::shared_ptr<CBlock>> m_Waiting; // not yet taken by a thread
    bool m_Stop = false;
    std::vector<std::thread> m_Threads;
};
