// Decompressed gzip content, decoded ahead; see inflatingbuffer.h.
#include "inflatingbuffer.h"

#include <system_error>
#include <utility>

namespace {

// Blocks decoded ahead of the reads: enough to absorb the reader's uneven
// pace.
constexpr std::size_t g_BlocksAhead = 4;

} // namespace

CInflatingBuffer::CInflatingBuffer(std::streambuf& source, bool decodeAhead) : m_Inflater(source) {
    if (!decodeAhead) {
        return;
    }
    // When the thread cannot start, m_Decoder stays unjoinable, and underflow() picks the inline
    // path by that alone.
    try {
        m_Decoder = std::thread(&CInflatingBuffer::decodeAhead, this);
    } catch (const std::system_error&) {
        // Decoded on the reading thread instead.
    }
}

CInflatingBuffer::~CInflatingBuffer() {
    if (m_Decoder.joinable()) {
        {
            // Set under the mutex so that the change cannot fall between the decoder's test of its
            // condition and its sleep, which would lose the wake-up and leave join() waiting.
            const std::lock_guard lock(m_Mutex);
            m_Stopping = true;
        }
        m_Changed.notify_all();
        m_Decoder.join();
    }
}

CInflatingBuffer::int_type CInflatingBuffer::underflow() {
    if (gptr() < egptr()) {
        return traits_type::to_int_type(*gptr());
    }
    if (m_Failed) {
        std::rethrow_exception(m_Failed);
    }
    // The decoder has returned after its empty last block, so waiting for another one would never
    // end.
    if (m_Ended) {
        return traits_type::eof();
    }
    // A thread that has finished stays joinable until it is joined, so the choice never changes in
    // mid-content and m_Inflater is used by one thread only.
    const bool got = m_Decoder.joinable() ? nextBlockAhead() : nextBlockInline();
    if (!got) {
        m_Ended = true;
        setg(nullptr, nullptr, nullptr);
        return traits_type::eof();
    }
    char* const data = m_Current.m_Data.data();
    setg(data, data, data + m_Current.m_Data.size());
    return traits_type::to_int_type(*gptr());
}

bool CInflatingBuffer::nextBlockInline() {
    try {
        m_Current.m_Data = m_Inflater.nextBlock();
    } catch (...) {
        m_Failed = std::current_exception();
        throw;
    }
    return !m_Current.m_Data.empty();
}

bool CInflatingBuffer::nextBlockAhead() {
    std::unique_lock lock(m_Mutex);
    m_Changed.wait(lock, [&] { return !m_Ready.empty(); });
    m_Current = std::move(m_Ready.front());
    m_Ready.pop_front();
    lock.unlock();
    // Wakes a decoder that waits because the queue was full.
    m_Changed.notify_all();
    if (m_Current.m_Error) {
        m_Failed = m_Current.m_Error;
        std::rethrow_exception(m_Failed);
    }
    return !m_Current.m_Data.empty();
}

void CInflatingBuffer::decodeAhead() {
    while (true) {
        {
            std::unique_lock lock(m_Mutex);
            // With four blocks queued and one in m_Current, at most five decoded blocks are held.
            m_Changed.wait(lock, [&] { return m_Stopping || m_Ready.size() < g_BlocksAhead; });
            if (m_Stopping) {
                return;
            }
        }
        // Decoded without the lock, so the reader can take queued blocks meanwhile.
        CBlock block;
        try {
            block.m_Data = m_Inflater.nextBlock();
        } catch (...) {
            // An exception leaving the thread's function would end the program, so it travels in
            // the queue behind the good blocks.
            block.m_Error = std::current_exception();
        }
        const bool last = block.m_Error || block.m_Data.empty();
        {
            const std::lock_guard lock(m_Mutex);
            m_Ready.push_back(std::move(block));
        }
        m_Changed.notify_all();
        if (last) {
            return;
        }
    }
}
