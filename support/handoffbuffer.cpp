// Writing through a second thread; see handoffbuffer.h.
#include "handoffbuffer.h"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace {

// Blocks written but not yet taken by the thread: the writer waits beyond
// this, so memory stays at a few blocks.
constexpr std::size_t MAX_PENDING = 4;

} // namespace

// A block size of 0 is raised to 1, because overflow() stores a character right after handOff()
// and needs room for it.
CHandOffBuffer::CHandOffBuffer(std::ostream& target, std::size_t blockSize)
    : m_Target(target), m_BlockSize(std::max<std::size_t>(blockSize, 1)) {
    m_Block.resize(m_BlockSize);
    setp(m_Block.data(), m_Block.data() + m_Block.size());
    try {
        m_Thread = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        // No thread to be had (the system's limit): blocks are written on
        // this thread instead.
    }
}

CHandOffBuffer::~CHandOffBuffer() {
    stop(true);
}

// m_Done is set under the lock so that the thread cannot miss it between testing its condition and
// going to sleep. The joinable test makes a second call harmless, as when the destructor follows
// finish().
void CHandOffBuffer::stop(bool drop) {
    {
        const std::lock_guard lock(m_Mutex);
        if (drop) {
            m_Full.clear();
        }
        m_Done = true;
    }
    m_Changed.notify_all();
    if (m_Thread.joinable()) {
        m_Thread.join();
    }
}

// Queues the filled part of the current block and starts a new one.
void CHandOffBuffer::handOff() {
    const std::size_t used = static_cast<std::size_t>(pptr() - pbase());
    // Without a thread the block is written here, and an exception from the target goes straight
    // to the caller instead of into m_Failure.
    if (!m_Thread.joinable()) {
        m_Target.write(m_Block.data(), static_cast<std::streamsize>(used));
        setp(m_Block.data(), m_Block.data() + m_Block.size());
        return;
    }
    std::unique_lock lock(m_Mutex);
    if (used > 0) {
        // A stored failure also ends the wait; the block is still queued, but run() then discards
        // it unwritten.
        m_Changed.wait(lock, [&] { return m_Full.size() < MAX_PENDING || m_Failure; });
        // The block is cut to its filled part because run() writes block.size() bytes; its full
        // size is restored below.
        m_Block.resize(used);
        m_Full.push_back(std::move(m_Block));
        if (!m_Free.empty()) {
            m_Block = std::move(m_Free.back());
            m_Free.pop_back();
        } else {
            m_Block = std::vector<char>();
        }
    }
    lock.unlock();
    m_Changed.notify_all();
    // m_Block belongs to the writing side alone, so no lock is needed. The put area must be set
    // again because the old storage has moved into the queue.
    m_Block.resize(m_BlockSize);
    setp(m_Block.data(), m_Block.data() + m_Block.size());
}

// With eof as argument this only hands the block over. sync() is not overridden, so flushing the
// stream does not hand anything over.
CHandOffBuffer::int_type CHandOffBuffer::overflow(int_type c) {
    handOff();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    return traits_type::not_eof(c);
}

// Text may span blocks: with blocks of 4 bytes and 1 already used, 6 bytes are copied as 3, a
// hand-over, then 3.
std::streamsize CHandOffBuffer::xsputn(const char* text, std::streamsize count) {
    std::streamsize written = 0;
    while (written < count) {
        if (pptr() == epptr()) {
            handOff();
        }
        const std::streamsize room = epptr() - pptr();
        const std::streamsize part = std::min(room, count - written);
        std::memcpy(pptr(), text + written, static_cast<std::size_t>(part));
        pbump(static_cast<int>(part));
        written += part;
    }
    return written;
}

void CHandOffBuffer::run() {
    std::unique_lock lock(m_Mutex);
    for (;;) {
        m_Changed.wait(lock, [&] { return !m_Full.empty() || m_Done; });
        // An empty queue here means m_Done is set, so the thread ends only after draining what was
        // queued.
        if (m_Full.empty()) {
            return;
        }
        std::vector<char> block = std::move(m_Full.front());
        m_Full.pop_front();
        // The lock is released during the slow write so that the other side can go on queuing
        // blocks.
        lock.unlock();
        m_Changed.notify_all();
        try {
            // After a failure later blocks are taken but not written, so the target gets nothing
            // beyond the gap. Only this thread assigns m_Failure, so it may read it unlocked.
            if (!m_Failure) {
                m_Target.write(block.data(), static_cast<std::streamsize>(block.size()));
            }
        } catch (...) {
            lock.lock();
            m_Failure = std::current_exception();
            lock.unlock();
            m_Changed.notify_all();
        }
        lock.lock();
        m_Free.push_back(std::move(block));
    }
}

void CHandOffBuffer::finish() {
    handOff();
    stop(false);
    // The thread has been joined by now, so m_Failure can be read without the lock.
    if (m_Failure) {
        std::rethrow_exception(m_Failure);
    }
}
