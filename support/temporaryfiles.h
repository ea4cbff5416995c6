// The temporary files and folders this process has created and not yet moved
// into place or removed, kept where a handler of a terminating signal can
// remove them: an interrupted run leaves no hidden file behind.
#pragma once

#include <string>

// One registered temporary path. Registration allocates; the handler only
// reads the registry and calls unlink, open, getdents64, unlinkat, close and
// rmdir.
class CTemporaryPath {
public:
    enum class EKind { File, Folder };

    CTemporaryPath() = default;
    // Registers `path` before it is created, so that no moment exists in
    // which it is on disk but unknown to the handler.
    CTemporaryPath(const std::string& path, EKind kind);
    // Unregisters the path; the file or folder itself is left alone.
    ~CTemporaryPath();
    CTemporaryPath(CTemporaryPath&& other) noexcept;
    CTemporaryPath& operator=(CTemporaryPath&& other) noexcept;
    CTemporaryPath(const CTemporaryPath&) = delete;
    CTemporaryPath& operator=(const CTemporaryPath&) = delete;

    // To be called once the path was created: when a terminating signal
    // arrived meanwhile, the handler may already have run on another thread,
    // so this removes the path and waits for the process to end.
    void created() const;

    // Unregisters the path now.
    void release();

private:
    void* m_Slot = nullptr;
};

// Makes SIGINT, SIGTERM and SIGHUP remove every registered path, then end the
// process by the same signal with its default action. A signal that was
// ignored when this is called stays ignored.
void installTemporaryPathCleanup();
