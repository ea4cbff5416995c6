// Opening input files; see inputfile.h.
#include "inputfile.h"

#include "hex.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>

// Checks the path with stat() first and opens it only when it names a regular file, since opening
// a FIFO could already block. stat() follows symbolic links, so a link to a regular file is
// accepted.
void openInputFile(const std::string& path, std::ifstream& file) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            throw std::runtime_error("file not found: " + path);
        }
        throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    }
    if (S_ISDIR(status.st_mode)) {
        throw std::runtime_error(path + " is a directory, not a file");
    }
    if (!S_ISREG(status.st_mode)) {
        throw std::runtime_error(path + " is not a regular file (a FIFO, a device or a socket)");
    }
    // Cleared so that a failed open cannot report the reason of some earlier call; still 0
    // afterwards means "unknown reason".
    errno = 0;
    file.open(path, std::ios::binary);
    if (!file) {
        const int error = errno;
        throw std::runtime_error("cannot open " + path + ": " +
                                 (error != 0 ? std::strerror(error) : "unknown reason"));
    }
}

std::string describeIfNotGzip(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    unsigned char bytes[4] = {};
    file.read(reinterpret_cast<char*>(bytes), sizeof bytes);
    const auto count = static_cast<std::size_t>(file.gcount());
    // No bytes and end of file means an empty file; a file that did not open never reaches its end
    // and gives "".
    if (count == 0) {
        return file.eof() ? "is empty" : "";
    }
    // A file holding only the byte 1f is too short to match and is described as starting with 1f.
    if (count >= 2 && bytes[0] == 0x1f && bytes[1] == 0x8b) {
        return "";
    }
    std::string start;
    for (std::size_t i = 0; i < count; ++i) {
        start += (i == 0 ? "" : " ") + hexBytes(bytes + i, 1);
    }
    return "is not gzip-compressed data (it starts with " + start + ")";
}
