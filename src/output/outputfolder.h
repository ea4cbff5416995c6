// A results folder that appears under its name only once it is complete: its
// files are written into a hidden temporary folder beside it, which `commit`
// renames into place, as COutputFile does for single files.
#pragma once

#include "pendingfile.h"

#include <string>

class COutputFolder {
public:
    // Creates the temporary folder beside `path`. Throws std::runtime_error
    // "cannot create " + path + ": " + the system's reason.
    explicit COutputFolder(const std::string& path);
    // Removes the temporary folder with its content unless `commit`
    // succeeded.
    ~COutputFolder();
    COutputFolder(const COutputFolder&) = delete;
    COutputFolder& operator=(const COutputFolder&) = delete;

    // Where to write the files (inside the temporary folder): `name` is a
    // plain file name.
    std::string file(const std::string& name) const { return m_Folder.file(name); }

    // Removes a folder or file already at the path and renames the temporary
    // folder to it; while a COutputCommit is open on this thread, both are
    // left to it. Throws std::runtime_error "cannot write " + path + ": " +
    // the reason when that fails (the temporary folder is then removed).
    void commit();

    const std::string& getPath() const { return m_Folder.path(); }

private:
    CPendingFolder m_Folder;
};

// Removes the folder or file at `path` and everything in it; nothing when
// there is none. Throws std::runtime_error "cannot remove " + path + ": " +
// the reason.
void removeOutputFolder(const std::string& path);

// Removes the folder or file at `path` as `removeOutputFolder` does, or,
// while a COutputCommit is open on this thread, when it commits.
void discardOutputFolder(const std::string& path);
