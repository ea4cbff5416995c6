// Results files written under a temporary name and renamed into place.
#include "outputfile.h"

#include "gzipfile.h"
#include "outputcommit.h"

#include <cerrno>
#include <locale>
#include <stdexcept>
#include <streambuf>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace {

std::string systemReason(int error) {
    return std::system_category().message(error);
}

} // namespace

// An output buffer over a file descriptor, written as it is or through a
// gzip compressor. A write error is remembered (the first one) and the data
// is dropped, so that the layers above keep a simple "always accepted"
// contract and the error surfaces once, in `commit`.
class COutputFile::CBuffer : public std::streambuf {
public:
    CBuffer(int descriptor, const std::string& path, EContent content, unsigned threads)
        : m_Descriptor(descriptor), m_Path(path), m_Data(1 << 16) {
        if (content == EContent::Gzip) {
            m_Descriptor = -1;
            m_Gzip = std::make_unique<CGzipFile>(descriptor, path, CGzipFile::DEFAULT, threads);
        }
        setp(m_Data.data(), m_Data.data() + m_Data.size());
    }
    ~CBuffer() override {
        if (m_Descriptor >= 0) {
            ::close(m_Descriptor);
        }
    }

    // Writes out what is buffered and closes the file; returns the message
    // of the first failure (empty when there was none).
    const std::string& finish() {
        flushBuffer();
        if (m_Gzip) {
            if (m_Failure.empty()) {
                try {
                    m_Gzip->close();
                } catch (const std::runtime_error& error) {
                    m_Failure = error.what();
                }
            }
            m_Gzip.reset();
        } else if (m_Descriptor >= 0) {
            if (::close(m_Descriptor) != 0) {
                fail(errno);
            }
            m_Descriptor = -1;
        }
        return m_Failure;
    }

protected:
    int_type overflow(int_type character) override {
        // Flushing empties the buffer even after an error, so there is room for the character that
        // did not fit.
        flushBuffer();
        if (!traits_type::eq_int_type(character, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(character);
            pbump(1);
        }
        return traits_type::not_eof(character);
    }

    // Reports success in any case, which keeps the stream usable; the error waits in m_Error.
    int sync() override {
        flushBuffer();
        return 0;
    }

private:
    void flushBuffer() {
        const std::size_t size = static_cast<std::size_t>(pptr() - pbase());
        if (size > 0 && m_Failure.empty()) {
            if (m_Gzip) {
                try {
                    m_Gzip->write(std::string_view(pbase(), size));
                } catch (const std::runtime_error& error) {
                    m_Failure = error.what();
                }
            } else {
                writeAll(pbase(), size);
            }
        }
        setp(m_Data.data(), m_Data.data() + m_Data.size());
    }

    void writeAll(const char* data, std::size_t size) {
        while (size > 0) {
            const ssize_t written = ::write(m_Descriptor, data, size);
            if (written < 0) {
                if (errno != EINTR) {
                    fail(errno);
                    return;
                }
                continue;
            }
            data += written;
            size -= static_cast<std::size_t>(written);
        }
    }

    void fail(int error) {
        if (m_Failure.empty()) {
            m_Failure = "cannot write " + m_Path + ": " + systemReason(error);
        }
    }

    int m_Descriptor;
    std::unique_ptr<CGzipFile> m_Gzip;
    std::string m_Path;
    std::string m_Failure;
    std::vector<char> m_Data;
};

COutputFile::COutputFile(const std::string& path, EContent content, unsigned compressionThreads)
    : m_File(path) {
    m_Buffer =
        std::make_unique<CBuffer>(m_File.takeDescriptor(), path, content, compressionThreads);
    m_Stream = std::make_unique<std::ostream>(m_Buffer.get());
    m_Stream->imbue(std::locale::classic());
}

// The stream and its buffer go before the pending file removes the
// temporary file.
COutputFile::~COutputFile() = default;

void COutputFile::commit() {
    m_Stream->flush();
    const std::string failure = m_Buffer->finish();
    if (!failure.empty()) {
        throw std::runtime_error(failure);
    }
    if (COutputCommit::current() != nullptr) {
        COutputCommit::current()->addFile(m_File.temporaryPath(), m_File.path(), m_File.handOver());
        return;
    }
    const std::string reason = m_File.moveIntoPlace();
    if (!reason.empty()) {
        throw std::runtime_error("cannot write " + m_File.path() + ": " + reason);
    }
}
