// The check of an export cache entry; see exportcacheentry.h.
#include "exportcacheentry.h"

#include "gziperror.h"
#include "gzipinflater.h"
#include "md5.h"

#include <boost/filesystem.hpp>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

namespace fs = boost::filesystem;

namespace {

// This is compared as the first line of each manifest, so changing it makes all entries stored
// earlier fail their check and be exported again.
const char* const MANIFEST_HEAD = "Tavrel export cache entry 1\n";
// The part read at each end of a file for its digest. The end of a gzip file
// is its trailer, the CRC-32 and length of all its data: other data there
// means another file, even one of the same size.
constexpr std::size_t END_PART = 64 * 1024;
// The call graph header up to the program's MD5: version, name length, a name
// below 1024 bytes, the 32 digits.
constexpr std::size_t HEADER_MAXIMUM = 4 + 4 + 1023 + 32;

// The order fixes the lines of the manifest: manifestOf writes the digests in this order, and
// manifestDifference reads them by the same index.
const std::string EXTENSIONS[] = {".callGraph", ".flowGraphs"};

// The bytes 00 01 00 00 give 256. The cast to an unsigned byte keeps a char of 0x80 or more from
// spreading its sign over the higher bits. The caller must make sure that four bytes follow `at`.
uint32_t littleEndian32(const std::string& bytes, std::size_t at) {
    uint32_t value = 0;
    for (std::size_t i = 4; i-- > 0;) {
        value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
    }
    return value;
}

// The decompressed start of the gzip file at `path`, up to `size` bytes.
std::string decompressedStart(const std::string& path, std::size_t size) {
    std::filebuf file;
    if (file.open(path, std::ios::in | std::ios::binary) == nullptr) {
        throw std::runtime_error(std::string("cannot be read: ") + std::strerror(errno));
    }
    CGzipInflater inflater(file);
    std::string bytes(size, '\0');
    std::size_t done = 0;
    try {
        // One read may return fewer bytes than asked for, so reading goes on until the block is
        // full or the data ends.
        while (done < size) {
            const std::size_t count = inflater.read(bytes.data() + done, size - done);
            if (count == 0) {
                break;
            }
            done += count;
        }
    } catch (const std::ios_base::failure&) {
        // The bytes before the damage are returned first; a header that
        // lies within them can still be read.
        if (done == 0) {
            throw std::runtime_error("it is not gzip data, or its start is damaged");
        }
    }
    // Shorter than `size` when the data ended or broke off early; the callers have to check the
    // length.
    bytes.resize(done);
    return bytes;
}

// "<size> <MD5 of the first and last END_PART bytes>" of the file at `path`.
std::string sizeAndEndsDigest(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
    }
    file.seekg(0, std::ios::end);
    const auto size = static_cast<std::size_t>(file.tellg());
    const std::size_t first = std::min(size, END_PART);
    // Only what the first part left over is taken, so a small file is not read twice. A file of
    // 102400 bytes gives parts of 65536 and 36864 and is covered whole; one of 204800 gives twice
    // 65536, and the second part starts at 139264.
    const std::size_t last = std::min(size - first, END_PART);
    std::string ends(first + last, '\0');
    file.seekg(0);
    file.read(ends.data(), static_cast<std::streamsize>(first));
    file.seekg(static_cast<std::streamoff>(size - last));
    file.read(ends.data() + first, static_cast<std::streamsize>(last));
    // A file that became shorter since its size was taken fails here instead of giving a digest
    // padded with zero bytes.
    if (!file) {
        throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
    }
    return std::to_string(size) + " " + md5Hex(ends);
}

// The newline at the end of the text adds no empty line, so a complete manifest gives four lines:
// head, folder name and two digests.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Why the manifest `stored` does not describe the files as `current` does.
std::string manifestDifference(const std::string& name, const std::string& stored,
                               const std::string& current) {
    const std::vector<std::string> was = linesOf(stored);
    const std::vector<std::string> is = linesOf(current);
    // The count is compared first, which makes the indexes below valid for a stored manifest that
    // is empty or cut short.
    if (was.size() != is.size() || was[0] != is[0]) {
        return name + ".manifest is not a manifest of this version: the entry cannot be checked";
    }
    // The second line is the name of the entry's folder, so a manifest copied from another entry
    // is caught here.
    if (was[1] != is[1]) {
        return name + ".manifest is the manifest of another entry (" + was[1] + ")";
    }
    for (std::size_t i = 0; i < 2; ++i) {
        const std::string file = name + EXTENSIONS[i];
        // The size stands before the first space. For "1000 ..." stored and "1200 ..." found, the
        // message says 1200 bytes, not the 1000 it was stored with.
        const std::string wasSize = was[2 + i].substr(0, was[2 + i].find(' '));
        const std::string isSize = is[2 + i].substr(0, is[2 + i].find(' '));
        if (wasSize != isSize) {
            return file + " has " + isSize + " bytes, not the " + wasSize + " it was stored with";
        }
        if (was[2 + i] != is[2 + i]) {
            return file + " is not the file that was stored (its first or last 64 KiB differ)";
        }
    }
    return "";
}

// The manifest at `path`, or its first 4 KiB when it is larger than any
// manifest (and so not one).
std::string readManifest(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::string text(4096, '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A manifest that cannot be opened gives an empty text, which manifestDifference then refuses
    // by its line count.
    text.resize(static_cast<std::size_t>(file.gcount()));
    return text;
}

} // namespace

std::string callGraphProgramMd5(const std::string& path) {
    const std::string header = decompressedStart(path, HEADER_MAXIMUM);
    // The version and the name length take four bytes each, and both are read without a further
    // check.
    if (header.size() < 8) {
        throw std::runtime_error("its header is cut short");
    }
    const uint32_t version = littleEndian32(header, 0);
    if (version < 2 || version > 3) {
        throw std::runtime_error("version " + std::to_string(version) +
                                 " holds no digest of its program");
    }
    const uint32_t nameLength = littleEndian32(header, 4);
    // The limit on the length is tested first, which keeps the sum small. With a name of 5 bytes,
    // 8 + 5 + 32 = 45 bytes are needed and the digest starts at byte 13.
    if (nameLength >= 1024 || header.size() < 8 + nameLength + 32) {
        throw std::runtime_error("its header is cut short or damaged");
    }
    const std::string digest = header.substr(8 + nameLength, 32);
    // Only lower case digits are accepted, as the digest is compared as text with that of the
    // program.
    if (digest.find_first_not_of("0123456789abcdef") != std::string::npos) {
        throw std::runtime_error("its header holds no MD5 of a program");
    }
    return digest;
}

CExportCacheEntry::CExportCacheEntry(std::string folder, std::string name, std::string programMd5)
    : m_Folder(std::move(folder)), m_Name(std::move(name)), m_ProgramMd5(std::move(programMd5)) {}

// Tells an entry with something in it from one never stored. An existing but empty folder counts
// as absent, while a file in the folder's place counts as present, so that fault() can name it.
bool CExportCacheEntry::isPresent() const {
    boost::system::error_code ignored;
    const fs::file_status folder = fs::status(m_Folder, ignored);
    if (fs::exists(folder) && !fs::is_directory(folder)) {
        return true;
    }
    for (const std::string& path :
         {base() + EXTENSIONS[0], base() + EXTENSIONS[1], manifestPath()}) {
        // The link itself is looked at here, so that even a link to nothing counts as present;
        // fault() follows it and reports the file as missing.
        if (fs::exists(fs::symlink_status(path, ignored))) {
            return true;
        }
    }
    return false;
}

// The checks go from cheap to costly, and the later ones rely on the earlier: the files must exist
// before the header is read, and the header must name the right program before the files are
// digested.
std::string CExportCacheEntry::fault() const {
    boost::system::error_code ignored;
    if (!fs::is_directory(m_Folder, ignored)) {
        return "it is not a folder";
    }
    for (const std::string& path :
         {base() + EXTENSIONS[0], base() + EXTENSIONS[1], manifestPath()}) {
        const fs::file_status status = fs::status(path, ignored);
        const std::string file = fs::path(path).filename().string();
        if (!fs::exists(status)) {
            return path == manifestPath() ? "it has no manifest (it was not stored completely, was "
                                            "found damaged, or an "
                                            "older velmora stored it)"
                                          : file + " is missing";
        }
        if (!fs::is_regular_file(status)) {
            return file + " is not a file";
        }
    }
    const std::string callGraph = m_Name + EXTENSIONS[0];
    std::string digest;
    try {
        digest = callGraphProgramMd5(base() + EXTENSIONS[0]);
    } catch (const std::runtime_error& error) {
        return callGraph + " is damaged: " + error.what();
    }
    if (digest != m_ProgramMd5) {
        return callGraph + " is the export of another program (MD5 " + digest + ")";
    }
    try {
        // The manifest is worked out anew from the files as they are now and compared with the
        // stored one.
        return manifestDifference(m_Name, readManifest(manifestPath()), manifestOf(base()));
    } catch (const std::runtime_error& error) {
        return error.what();
    }
}

// Finds damage that fault() cannot see, as in the middle of a file larger than 128 KiB, where
// neither end part reaches.
std::string CExportCacheEntry::contentFault() const {
    for (const std::string& extension : EXTENSIONS) {
        const std::string path = base() + extension;
        std::filebuf file;
        if (file.open(path, std::ios::in | std::ios::binary) == nullptr) {
            return m_Name + extension + " cannot be read: " + std::strerror(errno);
        }
        try {
            CGzipInflater inflater(file);
            std::vector<char> block(1 << 16);
            // The data is thrown away; what matters is whether the inflater gets to the end
            // without an exception.
            while (inflater.read(block.data(), block.size()) != 0) {
            }
        } catch (const std::ios_base::failure& error) {
            return m_Name + extension + " is damaged: " + describeGzipError(error);
        }
    }
    return "";
}

// Taking away the manifest is enough: fault() then refuses the entry, and the next export replaces
// the two files left behind.
void CExportCacheEntry::discard() const {
    boost::system::error_code ignored;
    fs::remove(manifestPath(), ignored);
}

// `exportBase` is the temporary folder's base when an export is stored and the entry's own base
// when it is checked. The folder line comes from the entry both times, so that the two texts can
// be compared.
std::string CExportCacheEntry::manifestOf(const std::string& exportBase) const {
    std::string manifest = MANIFEST_HEAD;
    manifest += fs::path(m_Folder).filename().string() + "\n";
    for (const std::string& extension : EXTENSIONS) {
        manifest += sizeAndEndsDigest(exportBase + extension) + "\n";
    }
    return manifest;
}
