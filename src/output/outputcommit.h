// The result files of one diff appear together or not at all: while a
// COutputCommit is open on a thread, the output files and folders committed
// on that thread stay under their temporary names until the commit moves
// them all into place.
#pragma once

#include "temporaryfiles.h"

#include <string>
#include <vector>

class COutputCommit {
public:
    // Opens the commit on this thread; an open commit of an outer scope
    // takes over what this one collects when it commits.
    COutputCommit();
    // Removes every collected temporary file and folder unless `commit`
    // succeeded, and closes the commit.
    ~COutputCommit();
    COutputCommit(const COutputCommit&) = delete;
    COutputCommit& operator=(const COutputCommit&) = delete;

    // The innermost commit open on this thread, null when none is.
    static COutputCommit* current();

    // Collects a complete temporary file or folder that replaces whatever is
    // at `path` when committed; the registration moves along.
    void addFile(const std::string& temporaryPath, const std::string& path,
                 CTemporaryPath registration);
    void addFolder(const std::string& temporaryPath, const std::string& path,
                   CTemporaryPath registration);
    // Removes the folder or file at `path` when committed.
    void addRemoval(const std::string& path);

    // Hands everything to the outer commit, or moves it all into place in
    // the order collected. When one move fails, those done before are undone
    // (the files and folders they replaced return) and std::runtime_error
    // "cannot write " + path + ": " + the reason is thrown.
    void commit();
    // Hands everything to `outer` instead, a commit open on another thread
    // whose owner leaves it alone until this returns (it waits for the
    // thread), and closes this commit.
    void commitInto(COutputCommit& outer);

private:
    enum class EKind { File, Folder, Removal };
    struct CEntry {
        EKind m_Kind;
        std::string m_TemporaryPath;
        std::string m_Path;
        CTemporaryPath m_Registration;
        // What was at m_Path, kept until all moves are done.
        std::string m_Backup;
        CTemporaryPath m_BackupRegistration;
        bool m_Done = false;
    };

    void moveIntoPlace(CEntry& entry);
    static void undo(CEntry& entry);
    static void discardBackup(CEntry& entry);

    COutputCommit* m_Outer;
    std::vector<CEntry> m_Entries;
    bool m_Closed = false;
};
