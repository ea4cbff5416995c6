// A results file that appears under its name only once it is complete: it is
// written under a temporary name in the same directory and renamed into place
// when closed, so that no reader ever takes a half-written file for a result.
#pragma once

#include "temporaryfiles.h"

#include <memory>
#include <ostream>
#include <string>

class COutputFile {
public:
    // Creates the temporary file beside `path` (a hidden name in the same
    // directory). Throws std::runtime_error "cannot create " + path + ": " +
    // the system's reason when it cannot be created.
    explicit COutputFile(const std::string& path);
    // Removes the temporary file unless `commit` succeeded.
    ~COutputFile();
    COutputFile(const COutputFile&) = delete;
    COutputFile& operator=(const COutputFile&) = delete;

    // The stream to write the content to (binary: no newline translation,
    // classic locale). A failed write does not stop the stream; it is
    // remembered and reported by `commit`.
    std::ostream& stream() { return *m_Stream; }

    // Flushes and closes the file and renames it to the path given to the
    // constructor, replacing a file of that name; while a COutputCommit is
    // open on this thread, the rename is left to it. Throws
    // std::runtime_error "cannot write " + path + ": " + the system's reason
    // when a write, the close or the rename failed; the temporary file is
    // then removed.
    void commit();

    const std::string& getPath() const { return m_Path; }
    const std::string& getTemporaryPath() const { return m_TemporaryPath; }

private:
    class CBuffer;

    std::string m_Path;
    std::string m_TemporaryPath;
    CTemporaryPath m_Registration;
    std::unique_ptr<CBuffer> m_Buffer;
    std::unique_ptr<std::ostream> m_Stream;
    bool m_Committed = false;
};

// A hidden name beside `path`, marked with the process id and a serial number
// that no other call of this process returns, within the usual limit of 255
// bytes per name: ".name.pid-serial.tmp".
std::string temporarySiblingPath(const std::string& path);
