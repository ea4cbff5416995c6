// Little-endian field reading with short-read detection.
#include "binaryinput.h"

#include <algorithm>
#include <cstring>
#include <utility>

// Supplies fields from a stream buffer while telling real data from missing data. readBytes and
// skip share the offset, the last count and the short mark, which is set but never cleared here.
// underflow refills the read-ahead memory in pieces, and holds back an error of the source until
// the bytes gathered before it have been consumed.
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
    // The gathered bytes are used up by now, so the held error is due. The exchange empties
    // m_Pending, so it is thrown once and a later call asks the source again.
    if (m_Pending) {
        std::rethrow_exception(std::exchange(m_Pending, nullptr));
    }
    // Gather in pieces, so that an error of the source costs only the piece
    // it occurred in, as reading without this buffer would.
    constexpr std::size_t piece = 4096;
    std::size_t filled = 0;
    while (filled < m_Buffer.size()) {
        const std::size_t wanted = std::min(piece, m_Buffer.size() - filled);
        std::streamsize got = 0;
        try {
            got = m_Source.sgetn(m_Buffer.data() + filled, static_cast<std::streamsize>(wanted));
        } catch (...) {
            // With nothing gathered there is no data to deliver first, so the error passes on at
            // once. An error in the third piece, after two full ones, still delivers 8192 bytes.
            if (filled == 0) {
                throw;
            }
            m_Pending = std::current_exception();
            break;
        }
        if (got <= 0) {
            break;
        }
        filled += static_cast<std::size_t>(got);
        // A piece smaller than asked ends the gathering, and what is there is handed out.
        if (static_cast<std::size_t>(got) < wanted) {
            break;
        }
    }
    if (filled == 0) {
        return traits_type::eof();
    }
    setg(m_Buffer.data(), m_Buffer.data(), m_Buffer.data() + filled);
    return traits_type::to_int_type(*gptr());
}
