// ISA-L's decompression checked against a window, with zlib's for damaged
// files; see verifiedinflater.h.
#include "verifiedinflater.h"

#include "gziperror.h"

#include <algorithm>
#include <boost/iostreams/filter/gzip.hpp>
#include <ios>

namespace {

constexpr std::size_t g_BlockSize = 256 * 1024;
// Far more than the data Boost's decompressor and the read-ahead buffer lose
// when they meet an error (a few KiB), and than ISA-L decodes of damaged
// data before it finds the damage, in all but rare cases.
constexpr std::size_t g_Window = 1024 * 1024;

} // namespace

CVerifiedInflater::CVerifiedInflater(std::streambuf& source)
    : m_Source(source), m_Start(source.pubseekoff(0, std::ios::cur, std::ios::in)), m_Fast(source) {
}

std::vector<char> CVerifiedInflater::nextBlock() {
    if (m_SlowAhead) {
        return nextSlowBlock();
    }
    fillWindow();
    if (m_FastError) {
        startSlow();
        return nextSlowBlock();
    }
    if (m_Window.empty() && m_TrailerMismatch) {
        std::rethrow_exception(m_TrailerMismatch);
    }
    if (m_Window.empty() || (!m_FastEnded && m_WindowBytes - m_Window.front().size() < g_Window)) {
        return {};
    }
    std::vector<char> block = std::move(m_Window.front());
    m_Window.pop_front();
    m_WindowBytes -= block.size();
    m_HandedOn += block.size();
    return block;
}

void CVerifiedInflater::fillWindow() {
    while (!m_FastEnded && !m_FastError && m_WindowBytes < g_Window + g_BlockSize) {
        std::vector<char> block(g_BlockSize);
        std::size_t size = 0;
        try {
            size = m_Fast.read(block.data(), block.size());
        } catch (const std::ios_base::failure& error) {
            if (isGzipTrailerMismatch(error)) {
                // All the data up to the trailer decoded: it is handed on
                // before the error, as Boost's decompressor would hand on
                // nearly all of it before a wrong CRC-32 (a wrong length it
                // does not see).
                m_TrailerMismatch = std::current_exception();
                m_FastEnded = true;
            } else {
                m_FastError = std::current_exception();
            }
            return;
        }
        if (size == 0) {
            m_FastEnded = true;
            return;
        }
        block.resize(size);
        m_WindowBytes += size;
        m_Window.push_back(std::move(block));
    }
}

void CVerifiedInflater::startSlow() {
    m_Window.clear();
    m_WindowBytes = 0;
    if (m_Start == std::streampos(std::streamoff(-1)) ||
        m_Source.pubseekpos(m_Start, std::ios::in) != m_Start) {
        std::rethrow_exception(m_FastError);
    }
    m_Slow = std::make_unique<boost::iostreams::filtering_istreambuf>();
    m_Slow->push(boost::iostreams::gzip_decompressor(15, 4096));
    m_Slow->push(m_Source);
    m_SlowAhead = std::make_unique<CReadAheadBuffer>(*m_Slow);
    // What was handed on already is read past; an error before its end comes
    // now.
    std::vector<char> scratch(g_BlockSize);
    uint64_t skipped = 0;
    while (skipped < m_HandedOn) {
        if (m_SlowAhead->sgetc() == std::streambuf::traits_type::eof()) {
            return;
        }
        const auto piece = static_cast<std::streamsize>(
            std::min<uint64_t>({static_cast<uint64_t>(m_SlowAhead->in_avail()),
                                m_HandedOn - skipped, scratch.size()}));
        skipped += static_cast<uint64_t>(m_SlowAhead->sgetn(scratch.data(), piece));
    }
}

std::vector<char> CVerifiedInflater::nextSlowBlock() {
    // Only what the read-ahead buffer holds is taken, so that an error it
    // passes on loses nothing it would not have lost before.
    if (m_SlowAhead->sgetc() == std::streambuf::traits_type::eof()) {
        return {};
    }
    std::vector<char> block(static_cast<std::size_t>(m_SlowAhead->in_avail()));
    m_SlowAhead->sgetn(block.data(), static_cast<std::streamsize>(block.size()));
    m_HandedOn += block.size();
    return block;
}
