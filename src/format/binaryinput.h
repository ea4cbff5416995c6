// Little-endian field reading from a stream buffer for the two input readers,
// with short reads detected and counted rather than silently read as zeros.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <streambuf>
#include <vector>

// Reads ahead from another stream buffer in large chunks, so that the many
// small field reads are served from memory rather than through the
// decompressing filter chain one call at a time. Errors of the source (a
// damaged compressed stream) are passed on by the read that reaches the
// point where they occurred.
class CReadAheadBuffer : public std::streambuf {
public:
    explicit CReadAheadBuffer(std::streambuf& source, std::size_t size = 65536)
        : m_Source(source), m_Buffer(size) {}

protected:
    int_type underflow() override;

private:
    std::streambuf& m_Source;
    std::vector<char> m_Buffer;
    // An error of the source met after some data had been gathered; passed
    // on once that data has been consumed.
    std::exception_ptr m_Pending;
};

class CBinaryInput {
public:
    explicit CBinaryInput(std::streambuf& buffer) : m_Buffer(buffer) {}

    // Read `size` bytes; bytes that are not there are zero-filled and the
    // input is marked short. Exceptions of the buffer (a damaged compressed
    // stream) are passed on.
    void readBytes(void* data, std::size_t size);
    // Reads an unsigned little-endian integer of sizeof(T) bytes.
    template <typename T>
    T read() {
        unsigned char bytes[sizeof(T)];
        readBytes(bytes, sizeof(T));
        T value = 0;
        for (std::size_t i = sizeof(T); i-- > 0;) {
            value = static_cast<T>((value << 8) | bytes[i]);
        }
        return value;
    }
    // Skips `size` bytes through a fixed buffer (never allocates from the
    // count); marks the input short when fewer are there.
    void skip(uint64_t size);

    // True once a read or skip found fewer bytes than asked for.
    bool isShort() const { return m_Short; }
    // The bytes read or skipped so far: the offset in the (decompressed)
    // content since this object was made.
    uint64_t getOffset() const { return m_Offset; }
    // The bytes the last read or skip actually found.
    std::size_t getLastCount() const { return m_LastCount; }

private:
    std::streambuf& m_Buffer;
    uint64_t m_Offset = 0;
    std::size_t m_LastCount = 0;
    bool m_Short = false;
};
