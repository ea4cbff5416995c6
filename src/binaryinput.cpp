// Little-endian field reading with short-read detection.
#include "binaryinput.h"

#include <algorithm>
#include <cstring>

// Fetches raw bytes for field reading from a stream buffer and records how many were really there.
// readBytes and skip loop over partial deliveries until the size is met or the source gives
// nothing, then both update the last count and the running offset. underflow refills a memory
// block from another source whenever its bytes are used up.
void CBinaryInput::readBytes(void* data, std::size_t size) {
    char* out = static_cast<char*>(data);
    std::size_t done = 0;
    // Small fields come straight from the buffer's get area when it holds
    // them: no virtual call per field.
    if (size <= 16 && m_Buffer.in_avail() >= static_cast<std::streamsize>(size)) {
        for (; done < size; ++done) {
            out[done] = std::streambuf::traits_type::to_char_type(m_Buffer.sbumpc());
        }
    }
    while (done < size) {
        const std::streamsize got =
            m_Buffer.sgetn(out + done, static_cast<std::streamsize>(size - done));
        if (got <= 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    if (done < size) {
        // Zeros keep a field from holding leftover memory; m_Short tells them from real zeros, as
        // m_LastCount and m_Offset count found bytes only.
        std::memset(out + done, 0, size - done);
        m_Short = true;
    }
    m_LastCount = done;
    m_Offset += done;
}

void CBinaryInput::skip(uint64_t size) {
    char scratch[4096];
    uint64_t done = 0;
    while (done < size) {
        const std::size_t chunk =
            static_cast<std::size_t>(std::min<uint64_t>(sizeof scratch, size - done));
        const std::streamsize got = m_Buffer.sgetn(scratch, static_cast<std::streamsize>(chunk));
        if (got <= 0) {
            m_Short = true;
            break;
        }
        done += static_cast<uint64_t>(got);
    }
    m_LastCount = static_cast<std::size_t>(done);
    m_Offset += done;
}

CReadAheadBuffer::int_type CReadAheadBuffer::underflow() {
    if (gptr() < egptr()) {
        return traits_type::to_int_type(*gptr());
    }
    const std::streamsize got =
        m_Source.sgetn(m_Buffer.data(), static_cast<std::streamsize>(m_Buffer.size()));
    if (got <= 0) {
        return traits_type::eof();
    }
    // Only the bytes delivered become readable, which may be fewer than the buffer holds.
    setg(m_Buffer.data(), m_Buffer.data(), m_Buffer.data() + got);
    return traits_type::to_int_type(*gptr());
}
