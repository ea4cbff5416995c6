// Committing the result files of one diff together; see outputcommit.h.
#include "outputcommit.h"

#include "outputfile.h"

#include <boost/filesystem.hpp>
#include <cerrno>
#include <csignal>
#include <pthread.h>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace fs = boost::filesystem;

namespace {

// The top of this thread's stack of open commits; older ones are linked through m_Outer. A commit
// opened on one thread is not seen by another, which has to use commitInto to reach it.
thread_local COutputCommit* t_Current = nullptr;

std::runtime_error writeError(const std::string& path, int error) {
    return std::runtime_error("cannot write " + path + ": " +
                              std::system_category().message(error));
}

// Errors are dropped because this runs in the destructor and during undo, where an exception would
// hide the first failure or end the program.
void removeTree(const std::string& path) {
    boost::system::error_code ignored;
    fs::remove_all(path, ignored);
}

// Holds back the terminating signals on this thread while the files are
// moved, so that an interrupt does not leave half of the set in place.
class CSignalHold {
public:
    CSignalHold() {
        sigset_t signals;
        sigemptyset(&signals);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
            sigaddset(&signals, signal);
        }
        // A signal that arrives meanwhile stays pending and is delivered once the mask is
        // restored.
        pthread_sigmask(SIG_BLOCK, &signals, &m_Previous);
    }
    // Restores the earlier mask instead of unblocking the three signals, so one that the caller
    // had blocked stays blocked.
    ~CSignalHold() { pthread_sigmask(SIG_SETMASK, &m_Previous, nullptr); }
    CSignalHold(const CSignalHold&) = delete;
    CSignalHold& operator=(const CSignalHold&) = delete;

private:
    sigset_t m_Previous;
};

} // namespace

// Pushes this commit on the thread's stack. Commits must therefore be closed in the reverse order
// of opening, which scoped objects do by themselves.
COutputCommit::COutputCommit() : m_Outer(t_Current) {
    t_Current = this;
}

COutputCommit::~COutputCommit() {
    if (!m_Closed) {
        t_Current = m_Outer;
    }
    // The list is empty after a success. After a failed commit it is still full, but entries that
    // had been moved have nothing left under their temporary name, so removing them again does no
    // harm.
    for (CEntry& entry : m_Entries) {
        if (entry.m_Kind == EKind::File) {
            ::unlink(entry.m_TemporaryPath.c_str());
        } else if (entry.m_Kind == EKind::Folder) {
            removeTree(entry.m_TemporaryPath);
        }
    }
}

COutputCommit* COutputCommit::current() {
    return t_Current;
}

void COutputCommit::addFile(const std::string& temporaryPath, const std::string& path,
                            CTemporaryPath registration) {
    m_Entries.push_back(
        CEntry{EKind::File, temporaryPath, path, std::move(registration), "", {}, false});
}

void COutputCommit::addFolder(const std::string& temporaryPath, const std::string& path,
                              CTemporaryPath registration) {
    m_Entries.push_back(
        CEntry{EKind::Folder, temporaryPath, path, std::move(registration), "", {}, false});
}

void COutputCommit::addRemoval(const std::string& path) {
    m_Entries.push_back(CEntry{EKind::Removal, "", path, {}, "", {}, false});
}

void COutputCommit::commitInto(COutputCommit& outer) {
    t_Current = m_Outer;
    m_Closed = true;
    for (CEntry& entry : m_Entries) {
        outer.m_Entries.push_back(std::move(entry));
    }
    // The moved-from entries must go, or the destructor would still walk them although the outer
    // commit now owns their files.
    m_Entries.clear();
}

void COutputCommit::commit() {
    // Only the outermost commit touches the final names; an inner one just passes its entries on.
    if (m_Outer != nullptr) {
        commitInto(*m_Outer);
        return;
    }
    t_Current = m_Outer;
    m_Closed = true;
    // Taken before the first move and held until the function is left, so it covers the undo as
    // well.
    const CSignalHold hold;
    for (std::size_t i = 0; i < m_Entries.size(); ++i) {
        try {
            moveIntoPlace(m_Entries[i]);
        } catch (...) {
            // Entry i has already cleaned up after itself, so only those before it are undone: a
            // failure at 2 undoes 1, then 0. The reverse order matters when two entries share a
            // path, since the later backup holds the earlier result.
            for (std::size_t j = i; j-- > 0;) {
                undo(m_Entries[j]);
            }
            throw;
        }
    }
    // The old files and folders are given up only now that no move can fail any more.
    for (CEntry& entry : m_Entries) {
        discardBackup(entry);
    }
    m_Entries.clear();
}

// The present file keeps its name while the new one is moved over it (a hard
// link keeps it for the undo); a present folder must be moved aside first.
void COutputCommit::moveIntoPlace(CEntry& entry) {
    struct stat status {};
    // lstat does not follow a symbolic link, so a link at the path is itself kept and replaced,
    // not its target.
    const bool present = ::lstat(entry.m_Path.c_str(), &status) == 0;
    const bool folder = present && S_ISDIR(status.st_mode);
    // A folder standing where a file should go is not set aside; the rename below then fails and
    // the folder stays as it was.
    if (present && !(entry.m_Kind == EKind::File && folder)) {
        const auto kind = folder ? CTemporaryPath::EKind::Folder : CTemporaryPath::EKind::File;
        for (int attempt = 0; attempt < 100 && entry.m_Backup.empty(); ++attempt) {
            entry.m_Backup = temporarySiblingPath(entry.m_Path);
            entry.m_BackupRegistration = CTemporaryPath(entry.m_Backup, kind);
            const int result = entry.m_Kind == EKind::File
                                   ? ::link(entry.m_Path.c_str(), entry.m_Backup.c_str())
                                   : ::rename(entry.m_Path.c_str(), entry.m_Backup.c_str());
            // Saved at once, because the calls that follow may change errno.
            const int error = errno;
            if (result == 0) {
                entry.m_BackupRegistration.created();
                break;
            }
            // An empty name means that there is no backup, and it also lets the loop try the next
            // name when this one was taken.
            entry.m_Backup.clear();
            entry.m_BackupRegistration.release();
            // Without hard links the old file cannot come back on undo.
            if (error != EEXIST) {
                if (entry.m_Kind != EKind::File) {
                    throw writeError(entry.m_Path, error);
                }
                break;
            }
        }
    }
    if (entry.m_Kind != EKind::Removal &&
        ::rename(entry.m_TemporaryPath.c_str(), entry.m_Path.c_str()) != 0) {
        const int error = errno;
        // The undo in commit skips the entry that failed, so its old folder has to be put back
        // here.
        if (entry.m_Kind == EKind::Folder && !entry.m_Backup.empty()) {
            ::rename(entry.m_Backup.c_str(), entry.m_Path.c_str());
            entry.m_Backup.clear();
        }
        // The path still names the old file and the backup is a second link to it. Renaming one
        // link onto the other would do nothing and leave both, so the extra one is unlinked.
        if (entry.m_Kind == EKind::File && !entry.m_Backup.empty()) {
            ::unlink(entry.m_Backup.c_str());
            entry.m_Backup.clear();
        }
        entry.m_BackupRegistration.release();
        throw writeError(entry.m_Path, error);
    }
    entry.m_Done = true;
    entry.m_Registration.release();
}

void COutputCommit::undo(CEntry& entry) {
    // A rename cannot replace a folder that has content, so the new folder goes before the old one
    // returns.
    if (entry.m_Kind == EKind::Folder) {
        removeTree(entry.m_Path);
    }
    // For a file the rename replaces the new one in a single step. A removal that found nothing at
    // its path has no backup and needs no undo.
    if (!entry.m_Backup.empty()) {
        ::rename(entry.m_Backup.c_str(), entry.m_Path.c_str());
    } else if (entry.m_Kind == EKind::File) {
        ::unlink(entry.m_Path.c_str());
    }
    entry.m_Backup.clear();
    entry.m_BackupRegistration.release();
}

void COutputCommit::discardBackup(CEntry& entry) {
    if (!entry.m_Backup.empty()) {
        removeTree(entry.m_Backup);
    }
    entry.m_BackupRegistration.release();
}
