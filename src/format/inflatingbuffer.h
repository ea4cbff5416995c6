// The decompressed content of a gzip file as a stream buffer, decoded ahead
// on a thread of its own when asked, so that decoding the next blocks
// overlaps parsing the last one.
#pragma once

#include "verifiedinflater.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <streambuf>
#include <thread>
#include <vector>

class CInflatingBuffer : public std::streambuf {
public:
    // Decompresses `source` (see CVerifiedInflater) on the reading thread,
    // or, with `decodeAhead`, on a thread of its own a few blocks ahead of
    // the reads (on the reading thread when no thread can be started).
    // Either way the reads see the same bytes, and an error of the data
    // reaches the read after the bytes CVerifiedInflater gives before it, as
    // boost::iostreams::gzip_error; every read after it throws it again.
    CInflatingBuffer(std::streambuf& source, bool decodeAhead);
    ~CInflatingBuffer() override;
    CInflatingBuffer(const CInflatingBuffer&) = delete;
    CInflatingBuffer& operator=(const CInflatingBuffer&) = delete;

protected:
    int_type underflow() override;

private:
    struct CBlock {
        // Empty at the end of the content.
        std::vector<char> m_Data;
        // Set on the block after the last one decoded before an error.
        std::exception_ptr m_Error;
    };

    void decodeAhead();
    bool nextBlockInline();
    bool nextBlockAhead();

    CVerifiedInflater m_Inflater;
    CBlock m_Current;
    std::exception_ptr m_Failed;
    bool m_Ended = false;

    // Between the reading thread and the decoding thread.
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::deque<CBlock> m_Ready;
    bool m_Stopping = false;
    std::thread m_Decoder;
};
