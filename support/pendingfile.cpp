// Files and folders written under a temporary name; see pendingfile.h.
#include "pendingfile.h"

#include <atomic>
#include <boost/filesystem.hpp>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <stdexcept>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace fs = boost::filesystem;

namespace {

// A name left by a crashed process with a reused id is skipped this many
// times before creating fails.
constexpr int ATTEMPTS = 100;

std::string systemReason(int error) {
    return std::system_category().message(error);
}

} // namespace

// Staying in the folder of `path` keeps the later rename within one directory. For "out/a.txt",
// process 42 and serial 0 the result is "out/.a.txt.42-0.tmp"; without a slash the name is
// relative to the current folder.
std::string temporarySiblingPath(const std::string& path) {
    static std::atomic<unsigned> serial{0};
    const std::size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.size() > TEMPORARY_NAME_KEPT) {
        name.resize(TEMPORARY_NAME_KEPT);
    }
    return directory + "." + name + "." + std::to_string(::getpid()) + "-" +
           std::to_string(serial.fetch_add(1)) + ".tmp";
}

// Takes ".a.txt.42-0.tmp" apart as "a.txt.42-0", with the last dot at 5 and the last dash at 8:
// name "a.txt", process 42.
std::optional<CTemporaryName> parseTemporaryName(const std::string& fileName) {
    static const std::string END = ".tmp";
    if (fileName.size() < 1 + END.size() || fileName[0] != '.' || !fileName.ends_with(END)) {
        return std::nullopt;
    }
    const std::string marked = fileName.substr(1, fileName.size() - 1 - END.size());
    // Searched from the end, because the name itself may contain dots and dashes.
    const std::size_t dot = marked.rfind('.');
    const std::size_t dash = marked.rfind('-');
    // Demands a non-empty name and at least one digit on either side of the dash. The limit of ten
    // process digits keeps std::stol within a 64-bit long.
    if (dot == std::string::npos || dot == 0 || dash == std::string::npos || dash < dot + 2 ||
        dash + 1 == marked.size() || dash - dot - 1 > 10) {
        return std::nullopt;
    }
    const auto digits = [&marked](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            if (marked[i] < '0' || marked[i] > '9') {
                return false;
            }
        }
        return true;
    };
    if (!digits(dot + 1, dash) || !digits(dash + 1, marked.size())) {
        return std::nullopt;
    }
    return CTemporaryName{marked.substr(0, dot), std::stol(marked.substr(dot + 1, dash - dot - 1))};
}

CTemporaryPath CPendingPath::handOver() {
    // From here on isPending() is false, so the destructor leaves the path alone.
    m_Done = true;
    return std::move(m_Registration);
}

void CPendingPath::registerNextName(CTemporaryPath::EKind kind) {
    m_TemporaryPath = temporarySiblingPath(m_Path);
    m_Registration = CTemporaryPath(m_TemporaryPath, kind);
}

std::string CPendingPath::rename() {
    // A failure changes nothing in the object: the path stays pending and registered, and the
    // destructor still removes it.
    if (::rename(m_TemporaryPath.c_str(), m_Path.c_str()) != 0) {
        return systemReason(errno);
    }
    m_Done = true;
    m_Registration.release();
    return "";
}

CPendingFile::CPendingFile(std::string path) : CPendingPath(std::move(path)) {
    for (int attempt = 0; m_Descriptor < 0; ++attempt) {
        registerNextName(CTemporaryPath::EKind::File);
        // O_EXCL makes open fail with EEXIST when the name is taken, instead of opening what
        // stands there.
        m_Descriptor =
            ::open(temporaryPath().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // Saved at once, since the calls below may change errno.
        const int error = errno;
        if (m_Descriptor < 0) {
            // This object did not create that path, so it must not stay registered. The next round
            // takes a new serial number.
            m_Registration.release();
            // Only a taken name is worth another try; other errors throw at once. Attempts count
            // from 0, so the 101st collision gives up.
            if (error != EEXIST || attempt == ATTEMPTS) {
                throw std::system_error(error, std::system_category(),
                                        "cannot create " + this->path());
            }
        }
    }
    m_Registration.created();
}

CPendingFile::~CPendingFile() {
    if (m_Descriptor >= 0) {
        ::close(m_Descriptor);
    }
    if (isPending()) {
        ::unlink(temporaryPath().c_str());
    }
}

// Leaves -1 behind, so the destructor won't close the descriptor a second time; another call
// returns -1.
int CPendingFile::takeDescriptor() {
    return std::exchange(m_Descriptor, -1);
}

CPendingFolder::CPendingFolder(std::string path) : CPendingPath(std::move(path)) {
    for (int attempt = 0;; ++attempt) {
        registerNextName(CTemporaryPath::EKind::Folder);
        boost::system::error_code error;
        // Returns false both on an error and when the folder already exists, so the existence test
        // below tells a taken name from a real failure.
        if (fs::create_directory(temporaryPath(), error)) {
            m_Registration.created();
            return;
        }
        m_Registration.release();
        if (!fs::exists(temporaryPath()) || attempt == ATTEMPTS) {
            throw std::system_error(error.value(), std::system_category(),
                                    "cannot create " + this->path());
        }
    }
}

CPendingFolder::~CPendingFolder() {
    if (isPending()) {
        // Collects the error instead of letting remove_all throw out of the destructor.
        boost::system::error_code ignored;
        fs::remove_all(temporaryPath(), ignored);
    }
}
