// Files and folders that appear under their name only once they are
// complete: they are written under a hidden temporary name beside the final
// path, known to the signal handler's registry (temporaryfiles.h) meanwhile,
// and renamed into place at the end, so that no reader ever takes a
// half-written file for a finished one.
#pragma once

#include "temporaryfiles.h"

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

// A name longer than this is cut to it in the temporary names beside it.
constexpr std::size_t TEMPORARY_NAME_KEPT = 200;

// A hidden name beside `path`, marked with the process id and a serial number
// that no other call of this process returns, within the usual limit of 255
// bytes per name: ".name.pid-serial.tmp", the name cut to
// TEMPORARY_NAME_KEPT bytes.
std::string temporarySiblingPath(const std::string& path);

// What a file name (no folder) that temporarySiblingPath gives holds: the
// name it stands beside (cut as there) and the id of the process that made
// it. None for a name of any other form.
struct CTemporaryName {
    std::string m_Name;
    long m_Process = 0;
};
std::optional<CTemporaryName> parseTemporaryName(const std::string& fileName);

// What a pending file and a pending folder share: the final and the
// temporary path, and the temporary path's registration.
class CPendingPath {
public:
    CPendingPath(const CPendingPath&) = delete;
    CPendingPath& operator=(const CPendingPath&) = delete;

    // Leaves the temporary file or folder to the caller, who moves it into
    // place (or removes it) and from now on holds its registration.
    CTemporaryPath handOver();

    const std::string& path() const { return m_Path; }
    const std::string& temporaryPath() const { return m_TemporaryPath; }

protected:
    explicit CPendingPath(std::string path) : m_Path(std::move(path)) {}
    ~CPendingPath() = default;

    // Takes the next temporary name and registers it, before it is created.
    void registerNextName(CTemporaryPath::EKind kind);
    // Renames the temporary path to the path; returns an empty string, or
    // the system's reason when the rename failed.
    std::string rename();
    // Whether the temporary path is still this object's to remove.
    bool isPending() const { return !m_Done; }

    CTemporaryPath m_Registration;

private:
    std::string m_Path;
    std::string m_TemporaryPath;
    bool m_Done = false;
};

// A file under a temporary name.
class CPendingFile : public CPendingPath {
public:
    // Creates the temporary file beside `path`, open for writing; a name
    // left by a crashed process with a reused id is skipped, not
    // overwritten. Throws std::system_error "cannot create <path>: <the
    // system's reason>".
    explicit CPendingFile(std::string path);
    // Closes the descriptor when it is still held and removes the temporary
    // file, unless it was moved into place or handed over.
    ~CPendingFile();

    // The descriptor of the temporary file; the caller closes it from now on.
    int takeDescriptor();

    // Renames the temporary file to the path, replacing a file of that name.
    // Returns an empty string, or the system's reason when the rename failed
    // (the temporary file is then removed with this object).
    std::string moveIntoPlace() { return rename(); }

private:
    int m_Descriptor = -1;
};

// A folder under a temporary name.
class CPendingFolder : public CPendingPath {
public:
    // Creates the temporary folder beside `path`, skipping names left by a
    // crashed process. Throws std::system_error "cannot create <path>: <the
    // system's reason>".
    explicit CPendingFolder(std::string path);
    // Removes the temporary folder with its content, unless it was moved
    // into place or handed over.
    ~CPendingFolder();

    // Where to write a file of the folder: `name` is a plain file name.
    std::string file(const std::string& name) const { return temporaryPath() + "/" + name; }

    // Renames the temporary folder to the path, where nothing (or an empty
    // folder) may stand. Returns an empty string, or the system's reason
    // when the rename failed.
    std::string moveIntoPlace() { return rename(); }
};
