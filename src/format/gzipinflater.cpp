// Decompressing gzip data with ISA-L; see gzipinflater.h.
#include "gzipinflater.h"

#include <algorithm>
#include <boost/iostreams/filter/gzip.hpp>
#include <cstring>
#include <isa-l/igzip_lib.h>
#include <utility>

namespace {

namespace gzip = boost::iostreams::gzip;

constexpr std::size_t g_InputSize = 256 * 1024;

[[noreturn]] void fail(int code) {
    throw boost::iostreams::gzip_error(code);
}

// Bad compressed data, told as zlib's inflate tells it.
[[noreturn]] void failData() {
    throw boost::iostreams::gzip_error(
        boost::iostreams::zlib_error(boost::iostreams::zlib::data_error));
}

} // namespace

CGzipInflater::CGzipInflater(std::streambuf& source)
    : m_Source(source), m_State(std::make_unique<inflate_state>()), m_Input(g_InputSize) {}

CGzipInflater::~CGzipInflater() = default;

std::size_t CGzipInflater::read(char* out, std::size_t size) {
    if (m_Pending) {
        std::rethrow_exception(std::exchange(m_Pending, nullptr));
    }
    std::size_t done = 0;
    try {
        while (done < size && m_Stage != EState::DONE) {
            switch (m_Stage) {
            case EState::HEADER:
                readHeader();
                break;
            case EState::BODY:
                done += readBody(reinterpret_cast<unsigned char*>(out) + done, size - done);
                break;
            case EState::TRAILER:
                readTrailer();
                break;
            case EState::DONE:
                break;
            }
        }
    } catch (...) {
        if (done == 0 && m_Produced == 0) {
            throw;
        }
        done += std::exchange(m_Produced, 0);
        m_Pending = std::current_exception();
    }
    return done;
}

std::size_t CGzipInflater::readBody(unsigned char* out, std::size_t size) {
    inflate_state& state = *m_State;
    state.next_out = out;
    state.avail_out = static_cast<uint32_t>(std::min<std::size_t>(size, UINT32_MAX));
    const uint32_t wanted = state.avail_out;
    bool sourceEnded = false;
    while (true) {
        state.next_in = m_Input.data() + m_InputStart;
        state.avail_in = static_cast<uint32_t>(m_InputEnd - m_InputStart);
        const uint32_t outBefore = state.avail_out;
        const uint32_t inBefore = state.avail_in;
        const int result = isal_inflate(&state);
        m_InputStart = static_cast<std::size_t>(state.next_in - m_Input.data());
        // What was produced so far counts even when this call failed.
        m_Produced = wanted - state.avail_out;
        if (result < 0) {
            failData();
        }
        if (state.block_state == ISAL_BLOCK_FINISH) {
            // Whole bytes the inflater took into its bit buffer but did not
            // use belong to the trailer.
            m_InputStart -= static_cast<std::size_t>(state.read_in_length / 8);
            state.read_in_length = 0;
            state.read_in = 0;
            m_Stage = EState::TRAILER;
            break;
        }
        if (state.avail_out == 0) {
            break;
        }
        if (m_InputStart == m_InputEnd) {
            const bool progressed = state.avail_out != outBefore || state.avail_in != inBefore;
            if (sourceEnded && !progressed) {
                // The data ends inside the compressed stream.
                fail(gzip::bad_footer);
            }
            if (!sourceEnded && !refill()) {
                sourceEnded = true;
            }
        }
    }
    return std::exchange(m_Produced, 0);
}

void CGzipInflater::readHeader() {
    // The first byte of a header starts a member; without one the content
    // has ended (or, before the first member, there is no gzip data at all).
    const int id1 = nextByte();
    if (id1 != 0x1f || nextByte() != 0x8b) {
        fail(gzip::bad_header);
    }
    const int method = nextByte();
    if (method < 0) {
        fail(gzip::bad_header);
    }
    if (method != gzip::method::deflate) {
        fail(gzip::bad_method);
    }
    const int flags = nextByte();
    if (flags < 0) {
        fail(gzip::bad_header);
    }
    // Modification time (4), extra flags (1), operating system (1).
    skipBytes(6);
    if ((flags & gzip::flags::extra) != 0) {
        const int low = nextByte();
        const int high = nextByte();
        if (high < 0) {
            fail(gzip::bad_header);
        }
        skipBytes(static_cast<uint32_t>(low | (high << 8)));
    }
    if ((flags & gzip::flags::name) != 0) {
        skipString();
    }
    if ((flags & gzip::flags::comment) != 0) {
        skipString();
    }
    if ((flags & gzip::flags::header_crc) != 0) {
        skipBytes(2);
    }
    isal_inflate_init(m_State.get());
    m_State->crc_flag = ISAL_GZIP_NO_HDR;
    m_Stage = EState::BODY;
}

void CGzipInflater::readTrailer() {
    uint32_t fields[2] = {0, 0};
    for (int i = 0; i < 8; ++i) {
        const int byte = nextByte();
        if (byte < 0) {
            fail(gzip::bad_footer);
        }
        fields[i / 4] |= static_cast<uint32_t>(byte) << (8 * (i % 4));
    }
    if (fields[0] != m_State->crc) {
        fail(gzip::bad_crc);
    }
    // The length is recorded modulo 2^32, as the inflater counts it; each
    // member counts from 0 (isal_inflate_init).
    if (fields[1] != m_State->total_out) {
        fail(gzip::bad_length);
    }
    // Anything after a member must be another member.
    if (nextByte() < 0) {
        m_Stage = EState::DONE;
    } else {
        --m_InputStart;
        m_Stage = EState::HEADER;
    }
}

int CGzipInflater::nextByte() {
    if (m_InputStart == m_InputEnd && !refill()) {
        return -1;
    }
    return m_Input[m_InputStart++];
}

bool CGzipInflater::refill() {
    // The inflater reads ahead into a bit buffer of 8 bytes and, at the end of
    // a member, gives back what it did not use by moving its input pointer
    // back: those bytes stay in front of the new ones.
    const std::size_t keep = std::min<std::size_t>(m_InputEnd, 8);
    std::memmove(m_Input.data(), m_Input.data() + m_InputEnd - keep, keep);
    m_InputStart = keep;
    m_InputEnd = keep;
    const std::streamsize got = m_Source.sgetn(reinterpret_cast<char*>(m_Input.data() + keep),
                                               static_cast<std::streamsize>(m_Input.size() - keep));
    if (got <= 0) {
        return false;
    }
    m_InputEnd += static_cast<std::size_t>(got);
    return true;
}

void CGzipInflater::skipBytes(uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        if (nextByte() < 0) {
            fail(gzip::bad_header);
        }
    }
}

void CGzipInflater::skipString() {
    int byte = 0;
    do {
        byte = nextByte();
        if (byte < 0) {
            fail(gzip::bad_header);
        }
    } while (byte != 0);
}
