// The registry of temporary paths and the signal handler that removes them.
#include "temporaryfiles.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <unistd.h>

namespace {

enum EState : int { FREE, CLAIMED, LIVE_FILE, LIVE_FOLDER, REMOVING };

// A slot keeps its buffer when freed, so that the handler never meets memory
// being released: a buffer is replaced only by the thread that claimed the
// slot, while the handler ignores the slot.
struct CSlot {
    std::atomic<int> m_State{FREE};
    char* m_Path = nullptr;
    std::size_t m_Capacity = 0;
    // Whether the path is a folder; set with the path, kept while removing.
    bool m_Folder = false;
    // From registration until CTemporaryPath::created or release: the path
    // may be being created on another thread.
    std::atomic<bool> m_Creating{false};
};

// Slots come in chunks that are never released; new chunks are pushed at the
// front, where a claim looks first.
struct CChunk {
    static constexpr std::size_t SLOTS = 64;
    CSlot m_Slots[SLOTS];
    CChunk* m_Next = nullptr;
};

std::atomic<CChunk*> g_Chunks{nullptr};
std::atomic<bool> g_Terminating{false};

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free &&
              std::atomic<CChunk*>::is_always_lock_free);

CSlot& claimSlot() {
    for (;;) {
        CChunk* head = g_Chunks.load(std::memory_order_acquire);
        for (CChunk* chunk = head; chunk != nullptr; chunk = chunk->m_Next) {
            for (CSlot& slot : chunk->m_Slots) {
                int expected = FREE;
                if (slot.m_State.load(std::memory_order_relaxed) == FREE &&
                    slot.m_State.compare_exchange_strong(expected, CLAIMED)) {
                    return slot;
                }
            }
        }
        CChunk* chunk = new CChunk;
        chunk->m_Next = head;
        if (!g_Chunks.compare_exchange_strong(head, chunk)) {
            delete chunk;
        }
    }
}

// Removes the files in `path` and then the folder itself. Entries are
// removed while the folder is read, which may make the reading skip some, so
// it is read again until a pass removes nothing.
void removeFolder(const char* path) {
    const int folder = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        alignas(dirent64) char buffer[4096];
        for (bool removed = true; removed;) {
            removed = false;
            ::lseek(folder, 0, SEEK_SET);
            ssize_t size = 0;
            while ((size = ::getdents64(folder, buffer, sizeof buffer)) > 0) {
                for (ssize_t offset = 0; offset < size;) {
                    const dirent64* entry = reinterpret_cast<const dirent64*>(buffer + offset);
                    offset += entry->d_reclen;
                    const char* name = entry->d_name;
                    if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0 &&
                        ::unlinkat(folder, name, 0) == 0) {
                        removed = true;
                    }
                }
            }
        }
        ::close(folder);
    }
    ::rmdir(path);
}

// Removes the path of `slot` when it is live and no one else removes it.
void removeSlotPath(CSlot& slot) {
    for (const int live : {LIVE_FILE, LIVE_FOLDER}) {
        int expected = live;
        if (slot.m_State.compare_exchange_strong(expected, REMOVING)) {
            if (live == LIVE_FILE) {
                ::unlink(slot.m_Path);
            } else {
                removeFolder(slot.m_Path);
            }
            return;
        }
    }
}

// The process ends by a signal that another thread is handling: nothing is
// left to do but wait for it.
[[noreturn]] void waitForTheEnd() {
    for (;;) {
        ::pause();
    }
}

// Waits, up to about a second in all, until no path is being created: a
// thread that creates one after the walk removes it itself once it sees the
// flag, and the process must not end between the creation and that check.
void waitForCreations() {
    const timespec pause{0, 1000000};
    int budget = 1000;
    for (CChunk* chunk = g_Chunks.load(); chunk != nullptr; chunk = chunk->m_Next) {
        for (CSlot& slot : chunk->m_Slots) {
            for (; budget > 0 && slot.m_Creating.load(); --budget) {
                ::nanosleep(&pause, nullptr);
            }
        }
    }
}

extern "C" void removeTemporaryPathsAndEnd(int signal) {
    // The interrupted code sees errno as it left it, whatever the removals
    // below set it to.
    const int interruptedErrno = errno;
    g_Terminating.store(true);
    // Loaded after the flag is set, in one order with it: a chunk this walk
    // does not see was added after the flag, and its paths are stopped by
    // the flag.
    for (CChunk* chunk = g_Chunks.load(); chunk != nullptr; chunk = chunk->m_Next) {
        for (CSlot& slot : chunk->m_Slots) {
            removeSlotPath(slot);
        }
    }
    waitForCreations();
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    // Pending until the handler returns (the signal is blocked in it), then
    // delivered with the default action.
    ::raise(signal);
    errno = interruptedErrno;
}

} // namespace

CTemporaryPath::CTemporaryPath(const std::string& path, EKind kind) {
    CSlot& slot = claimSlot();
    if (slot.m_Capacity < path.size() + 1) {
        char* buffer = new (std::nothrow) char[path.size() + 1];
        if (buffer == nullptr) {
            slot.m_State.store(FREE);
            throw std::bad_alloc();
        }
        delete[] slot.m_Path;
        slot.m_Path = buffer;
        slot.m_Capacity = path.size() + 1;
    }
    std::memcpy(slot.m_Path, path.c_str(), path.size() + 1);
    slot.m_Folder = kind == EKind::Folder;
    slot.m_Creating.store(true);
    slot.m_State.store(kind == EKind::File ? LIVE_FILE : LIVE_FOLDER);
    m_Slot = &slot;
    // A handler that set the flag before this slot was marked as being
    // created may have passed it already, and would not wait for it: the
    // path must then not be made at all. Otherwise the handler waits until
    // created(), which sees the flag and removes the path.
    if (g_Terminating.load()) {
        slot.m_Creating.store(false);
        waitForTheEnd();
    }
}

CTemporaryPath::~CTemporaryPath() {
    release();
}

CTemporaryPath::CTemporaryPath(CTemporaryPath&& other) noexcept : m_Slot(other.m_Slot) {
    other.m_Slot = nullptr;
}

CTemporaryPath& CTemporaryPath::operator=(CTemporaryPath&& other) noexcept {
    if (this != &other) {
        release();
        m_Slot = other.m_Slot;
        other.m_Slot = nullptr;
    }
    return *this;
}

void CTemporaryPath::created() const {
    // Either the handler's walk, which starts after it sets the flag, sees
    // the slot live, or this sees the flag. The walk may have met the slot
    // before the path was created (another thread was creating it), and
    // removed nothing: so the path is removed here whatever the slot's state.
    if (m_Slot == nullptr) {
        return;
    }
    CSlot& slot = *static_cast<CSlot*>(m_Slot);
    if (g_Terminating.load()) {
        if (slot.m_Folder) {
            removeFolder(slot.m_Path);
        } else {
            ::unlink(slot.m_Path);
        }
        slot.m_Creating.store(false);
        waitForTheEnd();
    }
    slot.m_Creating.store(false);
}

void CTemporaryPath::release() {
    if (m_Slot == nullptr) {
        return;
    }
    CSlot& slot = *static_cast<CSlot*>(m_Slot);
    m_Slot = nullptr;
    slot.m_Creating.store(false);
    int expected = slot.m_State.load();
    if (expected == REMOVING || !slot.m_State.compare_exchange_strong(expected, FREE)) {
        waitForTheEnd();
    }
}

void installTemporaryPathCleanup() {
    struct sigaction action {};
    action.sa_handler = removeTemporaryPathsAndEnd;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        sigaddset(&action.sa_mask, signal);
    }
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction previous {};
        if (::sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN) {
            ::sigaction(signal, &action, nullptr);
        }
    }
}
