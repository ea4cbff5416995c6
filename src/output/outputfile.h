// A results file that appears under its name only once it is complete: it is
// written under a temporary name in the same directory (a CPendingFile) and
// renamed into place when closed, so that no reader ever takes a half-written
// file for a result.
#pragma once

#include "pendingfile.h"

#include <memory>
#include <ostream>
#include <string>

class COutputFile {
public:
    // How the stream's bytes reach the file: as they are, or gzip-compressed
    // (one member at zlib's default level, see gzipfile.h).
    enum class EContent { Plain, Gzip };

    // Creates the temporary file beside `path` (a hidden name in the same
    // directory). Throws std::runtime_error "cannot create " + path + ": " +
    // the system's reason when it cannot be created. Gzip content is
    // compressed on `compressionThreads` threads when there are two or more
    // (in blocks, see gzipfile.h).
    explicit COutputFile(const std::string& path, EContent content = EContent::Plain,
                         unsigned compressionThreads = 1);
    // Removes the temporary file unless `commit` succeeded.
    ~COutputFile();
    COutputFile(const COutputFile&) = delete;
    COutputFile& operator=(const COutputFile&) = delete;

    // The stream to write the content to (binary: no newline translation,
    // classic locale). A failed write does not stop the stream; it is
    // remembered and reported by `commit`.
    std::ostream& stream() { return *m_Stream; }

    // Flushes and closes the file (a compressed one ends its gzip member)
    // and renames it to the path given to the constructor, replacing a file
    // of that name; while a COutputCommit is open on this thread, the rename
    // is left to it. Throws std::runtime_error "cannot write " + path + ": " +
    // the system's reason when a write, the close or the rename failed; the
    // temporary file is then removed.
    void commit();

    const std::string& getPath() const { return m_File.path(); }
    const std::string& getTemporaryPath() const { return m_File.temporaryPath(); }

private:
    class CBuffer;

    CPendingFile m_File;
    std::unique_ptr<CBuffer> m_Buffer;
    std::unique_ptr<std::ostream> m_Stream;
};
