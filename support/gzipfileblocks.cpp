// Deflate in blocks on several threads; see gzipfileblocks.h.
#include "gzipfileblocks.h"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <system_error>
#include <zlib.h>

namespace {

// What deflate can refer back to.
constexpr std::size_t DICTIONARYSIZE = 32 * 1024;

// One raw deflate stream, reset for every block.
class CDeflater {
public:
    explicit CDeflater(int level) {
        const int result =
            deflateInit2(&m_Stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
        if (result == Z_MEM_ERROR) {
            throw std::bad_alloc();
        }
        if (result != Z_OK) {
            throw std::runtime_error("zlib failed");
        }
    }
    ~CDeflater() { deflateEnd(&m_Stream); }
    // zlib's state keeps a pointer to its z_stream, so the stream must stay at the address where
    // it was initialised.
    CDeflater(const CDeflater&) = delete;
    CDeflater& operator=(const CDeflater&) = delete;

    // Deflates `input` after `dictionary` into `output`: up to a sync flush,
    // or to the end of the stream when `last`.
    void deflateBlock(const std::vector<unsigned char>& dictionary,
                      const std::vector<unsigned char>& input, bool last,
                      std::vector<unsigned char>& output) {
        // Keeps the level and the allocated memory but drops the history of the previous block, so
        // the output does not depend on which blocks this deflater handled before.
        if (deflateReset(&m_Stream) != Z_OK) {
            throw std::runtime_error("zlib failed");
        }
        if (!dictionary.empty() &&
            deflateSetDictionary(&m_Stream, dictionary.data(),
                                 static_cast<uInt>(dictionary.size())) != Z_OK) {
            throw std::runtime_error("zlib failed");
        }
        m_Stream.next_in = const_cast<unsigned char*>(input.data());
        m_Stream.avail_in = static_cast<uInt>(input.size());
        // A first estimate with spare room; the loop doubles the buffer when deflate fills it, and
        // `used` marks where the next round continues after the resize.
        output.resize(deflateBound(&m_Stream, static_cast<uLong>(input.size())) + 16);
        const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
        std::size_t used = 0;
        for (;;) {
            m_Stream.next_out = output.data() + used;
            m_Stream.avail_out = static_cast<uInt>(output.size() - used);
            const int result = deflate(&m_Stream, flush);
            if (result == Z_STREAM_ERROR) {
                throw std::runtime_error("zlib failed");
            }
            used = output.size() - m_Stream.avail_out;
            // A sync flush is complete when the input is gone and room is left; a full buffer
            // means that deflate must be called again with the same flush value. The last block is
            // complete at Z_STREAM_END.
            if (last ? result == Z_STREAM_END : m_Stream.avail_in == 0 && m_Stream.avail_out != 0) {
                break;
            }
            output.resize(output.size() * 2);
        }
        output.resize(used);
    }

private:
    z_stream m_Stream{};
};

} // namespace

// Shared by m_Pending, m_Waiting and the thread at work on it. m_Input has to stay until drain has
// used its size to combine the CRCs.
struct CGzipFileBlocks::CBlock {
    std::vector<unsigned char> m_Dictionary;
    std::vector<unsigned char> m_Input;
    bool m_Last = false;
    // Set by the thread that deflates the block, read once m_Done is.
    std::vector<unsigned char> m_Output;
    uint32_t m_Crc = 0;
    std::exception_ptr m_Failure;
    bool m_Done = false; // under the mutex

    void deflateWith(CDeflater& deflater) {
        try {
            m_Crc =
                static_cast<uint32_t>(crc32(0, m_Input.data(), static_cast<uInt>(m_Input.size())));
            deflater.deflateBlock(m_Dictionary, m_Input, m_Last, m_Output);
        } catch (...) {
            // An exception leaving a thread's function would end the process, so it is kept here
            // and thrown again by drain on the calling thread.
            m_Failure = std::current_exception();
        }
    }
};

CGzipFileBlocks::CGzipFileBlocks(int level, unsigned threads) : m_Level(level) {
    m_Input.reserve(BLOCKSIZE);
    m_Crc = static_cast<uint32_t>(crc32(0, nullptr, 0));
    try {
        for (unsigned i = 0; i < threads; ++i) {
            m_Threads.emplace_back([this] { run(); });
        }
    } catch (const std::system_error&) {
        // The system's limit: the threads that started do the work, or this
        // one when none did.
    }
    // Bounds the memory held: with 4 threads, 8 blocks of up to 1 MiB of input each may be
    // pending, and a ninth makes drain wait for the oldest.
    m_MaxPending = 2 * std::max<std::size_t>(m_Threads.size(), 1);
}

CGzipFileBlocks::~CGzipFileBlocks() {
    {
        const std::lock_guard lock(m_Mutex);
        // A thread in the middle of a block finishes it before it sees m_Stop, so the joins below
        // can take that long.
        m_Stop = true;
        m_Waiting.clear();
    }
    m_Changed.notify_all();
    for (std::thread& thread : m_Threads) {
        thread.join();
    }
}

void CGzipFileBlocks::write(std::string_view bytes, const CSink& sink) {
    while (!bytes.empty()) {
        // A full block goes only once more input follows: the last block,
        // full or not, ends the stream.
        if (m_Input.size() == BLOCKSIZE) {
            submit(false, sink);
        }
        const std::size_t part = std::min(BLOCKSIZE - m_Input.size(), bytes.size());
        const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
        m_Input.insert(m_Input.end(), data, data + part);
        bytes.remove_prefix(part);
    }
}

void CGzipFileBlocks::finish(const CSink& sink) {
    submit(true, sink);
}

void CGzipFileBlocks::submit(bool last, const CSink& sink) {
    auto block = std::make_shared<CBlock>();
    // Copied before m_Dictionary is replaced below: this block needs the bytes before it, the next
    // one the end of this one. After a first full block of 1048576 bytes, the new dictionary is
    // its bytes 1015808 to 1048575.
    block->m_Dictionary = m_Dictionary;
    block->m_Input = std::move(m_Input);
    block->m_Last = last;
    if (!last) {
        const std::size_t size = std::min(block->m_Input.size(), DICTIONARYSIZE);
        m_Dictionary.assign(block->m_Input.end() - static_cast<std::ptrdiff_t>(size),
                            block->m_Input.end());
        m_Input = std::vector<unsigned char>();
        m_Input.reserve(BLOCKSIZE);
    }
    if (m_Threads.empty()) {
        CDeflater deflater(m_Level);
        block->deflateWith(deflater);
        block->m_Done = true;
        m_Pending.push_back(std::move(block));
    } else {
        {
            const std::lock_guard lock(m_Mutex);
            m_Pending.push_back(block);
            m_Waiting.push_back(std::move(block));
        }
        m_Changed.notify_all();
    }
    drain(last, sink);
}

void CGzipFileBlocks::drain(bool all, const CSink& sink) {
    for (;;) {
        std::shared_ptr<CBlock> block;
        {
            std::unique_lock lock(m_Mutex);
            if (m_Pending.empty()) {
                return;
            }
            if (all || m_Pending.size() > m_MaxPending) {
                m_Changed.wait(lock, [&] { return m_Pending.front()->m_Done; });
            } else if (!m_Pending.front()->m_Done) {
                return;
            }
            // Taken out under the lock but handed to the sink outside it, so that a slow write
            // does not hold up the threads.
            block = std::move(m_Pending.front());
            m_Pending.pop_front();
        }
        if (block->m_Failure) {
            std::rethrow_exception(block->m_Failure);
        }
        // Joins the checksum of the earlier blocks with this one's without reading the data again;
        // the order of the two and the length of the second matter.
        m_Crc = static_cast<uint32_t>(
            crc32_combine(m_Crc, block->m_Crc, static_cast<z_off_t>(block->m_Input.size())));
        sink(block->m_Output.data(), block->m_Output.size());
    }
}

void CGzipFileBlocks::run() {
    std::unique_ptr<CDeflater> deflater;
    std::exception_ptr startFailure;
    try {
        deflater = std::make_unique<CDeflater>(m_Level);
    } catch (...) {
        // Kept rather than thrown: the thread goes on to take blocks and marks them done with this
        // failure, since drain would otherwise wait for them forever.
        startFailure = std::current_exception();
    }
    std::unique_lock lock(m_Mutex);
    for (;;) {
        m_Changed.wait(lock, [&] { return m_Stop || !m_Waiting.empty(); });
        if (m_Stop) {
            return;
        }
        const std::shared_ptr<CBlock> block = std::move(m_Waiting.front());
        m_Waiting.pop_front();
        lock.unlock();
        if (deflater) {
            block->deflateWith(*deflater);
        } else {
            block->m_Failure = startFailure;
        }
        lock.lock();
        // Set under the mutex after the results are stored, so that drain sees them complete. Idle
        // threads and a waiting drain share one condition variable, so waking a single waiter
        // could miss the one concerned.
        block->m_Done = true;
        m_Changed.notify_all();
    }
}
