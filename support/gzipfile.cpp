// zlib's raw deflate framed by a gzip header and trailer, written with
// write(2) and every result checked.
#include "gzipfile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <stdexcept>
#include <unistd.h>

namespace {

// Turns the bytes given to write() into one gzip member on a descriptor that the object owns. Both
// constructors end in startStream, which sets up either this class's own zlib stream or, from two
// threads on, a CGzipFileBlocks. The output of either goes through writeOutput, which puts the
// header before the first bytes, and writeAll. close() ends the deflate data and appends CRC and
// size. A failure recorded by fail() stays in m_Failure, and checkWritable throws it again on
// later calls.
constexpr std::size_t OUTPUTSIZE = 64 * 1024;

// Magic, deflate, no flags, no time stamp, the extra flags (at 8), unknown
// system: the header the files have always had, so that their bytes do not
// change.
constexpr unsigned char HEADER[] = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 0xff};
constexpr std::size_t EXTRAFLAGS = 8;

} // namespace

CGzipFile::CGzipFile(const std::string& path, std::string name, int level, unsigned threads)
    : m_Name(std::move(name)) {
    m_Descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (m_Descriptor < 0) {
        throw std::runtime_error("cannot create " + m_Name + ": " + std::strerror(errno));
    }
    // The destructor does not run for an object whose constructor throws, so the descriptor is
    // released here and the file, just created or emptied, is removed.
    try {
        startStream(level, threads);
    } catch (...) {
        ::close(m_Descriptor);
        ::unlink(path.c_str());
        throw;
    }
}

CGzipFile::CGzipFile(int descriptor, std::string name, int level, unsigned threads)
    : m_Descriptor(descriptor), m_Name(std::move(name)) {
    // A failed start closes the descriptor too, so the caller must not close it after an
    // exception.
    try {
        startStream(level, threads);
    } catch (...) {
        ::close(m_Descriptor);
        throw;
    }
}

CGzipFile::~CGzipFile() {
    // The block compressor's threads stop first.
    const bool blocks = m_Blocks != nullptr;
    m_Blocks.reset();
    // In block mode m_StreamOpen is set although m_Stream was never initialised, so deflateEnd
    // must be skipped. After a complete close() the flag is false and the stream has already been
    // ended.
    if (m_StreamOpen && !blocks) {
        deflateEnd(&m_Stream);
    }
    if (m_Descriptor >= 0) {
        ::close(m_Descriptor);
    }
}

void CGzipFile::startStream(int level, unsigned threads) {
    m_ExtraFlags = level == Z_BEST_SPEED ? 4 : level == Z_BEST_COMPRESSION ? 2 : 0;
    if (threads >= 2) {
        m_Blocks = std::make_unique<CGzipFileBlocks>(level, threads);
        m_StreamOpen = true;
        return;
    }
    m_Output.resize(OUTPUTSIZE);
    // Raw deflate (negative window bits) with zlib's default window and
    // memory level; this class writes the gzip header and trailer itself.
    const int result =
        deflateInit2(&m_Stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    if (result == Z_MEM_ERROR) {
        throw std::bad_alloc();
    }
    if (result != Z_OK) {
        throw std::runtime_error("cannot create " + m_Name + ": zlib cannot start");
    }
    m_StreamOpen = true;
    m_Crc = static_cast<uint32_t>(crc32(0, nullptr, 0));
}

void CGzipFile::write(std::string_view bytes) {
    checkWritable();
    if (m_Blocks) {
        m_Size += static_cast<uint32_t>(bytes.size());
        runBlocks([&](const CGzipFileBlocks::CSink& sink) { m_Blocks->write(bytes, sink); });
        return;
    }
    while (!bytes.empty()) {
        // avail_in is a uInt, so a larger input goes in pieces: with a 32-bit uInt, 5 GiB takes
        // one round of 4294967295 bytes and one of 1073741825.
        const std::size_t chunk = std::min<std::size_t>(bytes.size(), UINT_MAX);
        const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
        m_Crc = static_cast<uint32_t>(crc32(m_Crc, data, static_cast<uInt>(chunk)));
        m_Size += static_cast<uint32_t>(chunk);
        m_Stream.next_in = const_cast<unsigned char*>(data);
        m_Stream.avail_in = static_cast<uInt>(chunk);
        deflateInput(Z_NO_FLUSH);
        bytes.remove_prefix(chunk);
    }
}

void CGzipFile::close() {
    checkWritable();
    if (m_Blocks) {
        runBlocks([&](const CGzipFileBlocks::CSink& sink) { m_Blocks->finish(sink); });
        // The CRC covers the whole input only once finish() has drained the blocks, and it must be
        // read before the reset.
        m_Crc = m_Blocks->getCrc();
        m_Blocks.reset();
    } else {
        m_Stream.next_in = nullptr;
        m_Stream.avail_in = 0;
        deflateInput(Z_FINISH);
        deflateEnd(&m_Stream);
    }
    m_StreamOpen = false;
    unsigned char trailer[8];
    for (int i = 0; i < 4; ++i) {
        // Least significant byte first, CRC before size: a size of 258 (0x102) is stored as 02 01
        // 00 00.
        trailer[i] = static_cast<unsigned char>(m_Crc >> (8 * i));
        trailer[4 + i] = static_cast<unsigned char>(m_Size >> (8 * i));
    }
    writeAll(trailer, sizeof trailer);
    // Given up before the call, so that the destructor does not close the same number a second
    // time when ::close reports an error.
    const int descriptor = m_Descriptor;
    m_Descriptor = -1;
    // Some file systems report a failed write only here.
    if (::close(descriptor) != 0) {
        fail(std::strerror(errno));
    }
}

void CGzipFile::checkWritable() const {
    if (!m_Failure.empty()) {
        throw std::runtime_error(m_Failure);
    }
    if (!m_StreamOpen) {
        throw std::runtime_error("cannot write " + m_Name + ": the file is closed");
    }
}

void CGzipFile::deflateInput(int flush) {
    for (;;) {
        m_Stream.next_out = m_Output.data();
        m_Stream.avail_out = static_cast<uInt>(m_Output.size());
        const int result = deflate(&m_Stream, flush);
        if (result == Z_STREAM_ERROR) {
            fail("zlib failed");
        }
        writeOutput(m_Output.data(), m_Output.size() - m_Stream.avail_out);
        // Without Z_FINISH, a completely filled buffer may mean that zlib holds more output, so
        // the loop runs until room is left over. If nothing was held after all, the extra round
        // returns Z_BUF_ERROR, which is no failure here.
        if (flush == Z_FINISH ? result == Z_STREAM_END
                              : m_Stream.avail_in == 0 && m_Stream.avail_out != 0) {
            return;
        }
    }
}

template <typename Step>
void CGzipFile::runBlocks(const Step& step) {
    try {
        step([this](const unsigned char* bytes, std::size_t size) { writeOutput(bytes, size); });
    } catch (const std::runtime_error& error) {
        // A failed write inside the sink has already gone through fail() and carries the full
        // message; wrapping it again would repeat the prefix. An error of the compressor itself,
        // such as "zlib failed", gets the file's name here.
        if (m_Failure.empty()) {
            fail(error.what());
        }
        throw;
    }
}

// The deflate data, after the header when it is the first.
void CGzipFile::writeOutput(const unsigned char* bytes, std::size_t size) {
    if (!m_HeaderWritten) {
        unsigned char header[sizeof HEADER];
        std::copy(std::begin(HEADER), std::end(HEADER), header);
        header[EXTRAFLAGS] = m_ExtraFlags;
        writeAll(header, sizeof header);
        m_HeaderWritten = true;
    }
    writeAll(bytes, size);
}

void CGzipFile::writeAll(const unsigned char* bytes, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(m_Descriptor, bytes, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0) {
            fail(std::strerror(errno));
        }
        if (written == 0) {
            // write(2) makes no progress only when the device takes nothing more.
            fail(std::strerror(ENOSPC));
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
}

void CGzipFile::fail(const std::string& reason) {
    m_Failure = "cannot write " + m_Name + ": " + reason;
    throw std::runtime_error(m_Failure);
}
