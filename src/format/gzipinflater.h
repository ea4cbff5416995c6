// Decompressing gzip data with ISA-L's inflate, which decodes several times
// faster than zlib, with the container read as the program has always read
// it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <streambuf>
#include <vector>

struct inflate_state;

// Reads the gzip stream of `source` as one content: members one after
// another (a following member is read on as the same content), each one's
// header parsed (method deflate; the optional name, comment, extra field and
// header check skipped unchecked) and its trailer's CRC-32 and length
// (modulo 2^32) compared with the member's decompressed data. Damage of any
// kind — a bad header, bad compressed data, a wrong CRC-32 (gzip::bad_crc),
// a wrong length (gzip::bad_length, checked after the CRC-32), data that ends
// early, bytes after a member that start no member — is thrown from read() as
// boost::iostreams::gzip_error (a std::ios_base::failure), once the data
// before the point where it was found has been returned.
class CGzipInflater {
public:
    explicit CGzipInflater(std::streambuf& source);
    ~CGzipInflater();
    CGzipInflater(const CGzipInflater&) = delete;
    CGzipInflater& operator=(const CGzipInflater&) = delete;

    // Decompresses up to `size` bytes into `out`; returns how many, fewer
    // only at the end of the content, 0 once it has all been returned.
    std::size_t read(char* out, std::size_t size);

private:
    enum class EState { HEADER, BODY, TRAILER, DONE };

    std::size_t readBody(unsigned char* out, std::size_t size);
    void readHeader();
    void readTrailer();
    // The next input byte, or -1 at the end of the source.
    int nextByte();
    bool refill();
    void skipBytes(uint32_t count);
    void skipString();

    std::streambuf& m_Source;
    std::unique_ptr<inflate_state> m_State;
    std::vector<unsigned char> m_Input;
    std::size_t m_InputStart = 0;
    std::size_t m_InputEnd = 0;
    EState m_Stage = EState::HEADER;
    // What the body read that failed had produced.
    std::size_t m_Produced = 0;
    // An error met after some data of a read() had been produced; thrown by
    // the next read().
    std::exception_ptr m_Pending;
};
