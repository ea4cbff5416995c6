// Decompressed gzip content in blocks: ISA-L's output, handed on only once
// the data a window further on has decoded cleanly, and, where ISA-L finds
// damage, zlib's reading of the same file, so that a damaged file shows
// exactly as it always has.
#pragma once

#include "binaryinput.h"
#include "gzipinflater.h"

#include <boost/iostreams/filtering_streambuf.hpp>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <streambuf>
#include <vector>

class CVerifiedInflater {
public:
    // Reads the gzip data of `source` from its current position.
    explicit CVerifiedInflater(std::streambuf& source);
    CVerifiedInflater(const CVerifiedInflater&) = delete;
    CVerifiedInflater& operator=(const CVerifiedInflater&) = delete;

    // The next block of the content, empty at its end. Bad data is thrown as
    // boost::iostreams::gzip_error after the blocks that Boost's gzip
    // decompressor behind a CReadAheadBuffer would have given before it (the
    // reader of earlier versions): when ISA-L finds damage, the file is read
    // again from its start that way, and the blocks go on from where they
    // were. Only when ISA-L took damaged data for good data further than the
    // window's 1 MiB before finding the damage, the error comes at that point
    // instead. A member whose trailer does not match its data (a wrong CRC-32
    // or length, see isGzipTrailerMismatch) is no damage of the compressed
    // data: every byte up to that trailer is given, then the error is thrown
    // (gzip::bad_crc or gzip::bad_length), and nothing after it is read.
    std::vector<char> nextBlock();

private:
    void fillWindow();
    std::vector<char> nextSlowBlock();
    void startSlow();

    std::streambuf& m_Source;
    std::streampos m_Start;
    CGzipInflater m_Fast;
    // Blocks decoded by ISA-L and not yet handed on.
    std::deque<std::vector<char>> m_Window;
    std::size_t m_WindowBytes = 0;
    bool m_FastEnded = false;
    std::exception_ptr m_FastError;
    // A trailer that did not match, thrown once the window is handed on.
    std::exception_ptr m_TrailerMismatch;
    uint64_t m_HandedOn = 0;
    // The reading of earlier versions, once ISA-L has found damage.
    std::unique_ptr<boost::iostreams::filtering_istreambuf> m_Slow;
    std::unique_ptr<CReadAheadBuffer> m_SlowAhead;
};
