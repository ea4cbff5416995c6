// Results files written under a temporary name and renamed into place.
#include "outputfile.h"

#include "outputcommit.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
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

// An output buffer over a file descriptor. A write error is remembered (the
// first one) and the data is dropped, so that the layers above keep a simple
// "always accepted" contract and the error surfaces once, in `commit`.
class COutputFile::CBuffer : public std::streambuf {
public:
    explicit CBuffer(int descriptor) : m_Descriptor(descriptor), m_Data(1 << 16) {
        setp(m_Data.data(), m_Data.data() + m_Data.size());
    }
    ~CBuffer() override { closeDescriptor(); }

    int getError() const { return m_Error; }

    // Writes out what is buffered and closes the descriptor; returns the
    // first error seen (0 when there was none).
    int finish() {
        flushBuffer();
        // The descriptor is closed even after a write error, but a failing close is recorded only
        // when no earlier error was.
        if (m_Descriptor >= 0 && ::close(m_Descriptor) != 0 && m_Error == 0) {
            m_Error = errno;
        }
        // Keeps the destructor from closing the same number again, which could by then belong to
        // another open file.
        m_Descriptor = -1;
        return m_Error;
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
        const char* data = pbase();
        std::size_t size = static_cast<std::size_t>(pptr() - pbase());
        // A write may take only part of the data: if 40000 of 65536 bytes are taken, the loop goes
        // on with the other 25536. After EINTR the same bytes are tried again; another error ends
        // the loop, and later flushes then write nothing.
        while (size > 0 && m_Error == 0) {
            const ssize_t written = ::write(m_Descriptor, data, size);
            if (written < 0) {
                if (errno != EINTR) {
                    m_Error = errno;
                }
                continue;
            }
            data += written;
            size -= static_cast<std::size_t>(written);
        }
        // Makes the whole buffer free again, which also drops whatever an error left unwritten.
        setp(m_Data.data(), m_Data.data() + m_Data.size());
    }

    void closeDescriptor() {
        if (m_Descriptor >= 0) {
            ::close(m_Descriptor);
            m_Descriptor = -1;
        }
    }

    int m_Descriptor;
    int m_Error = 0;
    std::vector<char> m_Data;
};

// The directory part is kept, so the later rename stays within one directory. For "out/a.results",
// process 1234 and serial 0 the result is "out/.a.results.1234-0.tmp".
std::string temporarySiblingPath(const std::string& path) {
    static constexpr std::size_t MAXIMUM_NAME = 200;
    static std::atomic<unsigned> serial{0};
    const std::size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // With ten digits each for process id and serial, the additions take 27 bytes, so a name cut
    // to 200 ends at 227.
    if (name.size() > MAXIMUM_NAME) {
        name.resize(MAXIMUM_NAME);
    }
    return directory + "." + name + "." + std::to_string(::getpid()) + "-" +
           std::to_string(serial.fetch_add(1)) + ".tmp";
}

COutputFile::COutputFile(const std::string& path) : m_Path(path) {
    int descriptor = -1;
    // A name left by a crashed process with a reused id is skipped, not
    // overwritten.
    for (int attempt = 0; descriptor < 0; ++attempt) {
        m_TemporaryPath = temporarySiblingPath(path);
        m_Registration = CTemporaryPath(m_TemporaryPath, CTemporaryPath::EKind::File);
        // O_EXCL makes the open fail with EEXIST when the name exists, which leads to a new
        // serial; other errors end the attempts at once.
        descriptor = ::open(m_TemporaryPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // Read before the registration is released, which might change errno.
        const int error = errno;
        if (descriptor < 0) {
            m_Registration.release();
            if (error != EEXIST || attempt == 100) {
                throw std::runtime_error("cannot create " + path + ": " + systemReason(error));
            }
        }
    }
    m_Registration.created();
    m_Buffer = std::make_unique<CBuffer>(descriptor);
    m_Stream = std::make_unique<std::ostream>(m_Buffer.get());
    // A new stream takes the global locale, which could change the decimal point or group digits.
    m_Stream->imbue(std::locale::classic());
}

COutputFile::~COutputFile() {
    if (!m_Committed) {
        // The stream points to the buffer and goes first; the buffer then closes the descriptor
        // before the file is unlinked. Data still buffered is not written.
        m_Stream.reset();
        m_Buffer.reset();
        ::unlink(m_TemporaryPath.c_str());
    }
}

void COutputFile::commit() {
    m_Stream->flush();
    int error = m_Buffer->finish();
    // The file is already complete and closed here. The open commit takes over both the name and
    // the registration, so this object must no longer unlink the file.
    if (error == 0 && COutputCommit::current() != nullptr) {
        COutputCommit::current()->addFile(m_TemporaryPath, m_Path, std::move(m_Registration));
        m_Committed = true;
        return;
    }
    if (error == 0 && ::rename(m_TemporaryPath.c_str(), m_Path.c_str()) != 0) {
        error = errno;
    }
    // m_Committed is still false here, so the destructor removes the temporary file after this
    // exception.
    if (error != 0) {
        throw std::runtime_error("cannot write " + m_Path + ": " + systemReason(error));
    }
    m_Committed = true;
    m_Registration.release();
}
