// Removing abandoned export folders from the cache; see exportcachesweep.h.
#include "exportcachesweep.h"

#include "pendingfile.h"

#include <boost/filesystem.hpp>
#include <cerrno>
#include <climits>
#include <csignal>
#include <ctime>
#include <optional>
#include <unistd.h>

namespace fs = boost::filesystem;

namespace {

// Whether `name` is an entry's name: 32 and 12 lower-case hexadecimal digits
// joined by a '-'.
bool isEntryName(const std::string& name) {
    if (name.size() != 32 + 1 + 12 || name[32] != '-') {
        return false;
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (i != 32 && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

bool isLiveProcess(long process) {
    return process == static_cast<long>(::getpid()) ||
           ::kill(static_cast<pid_t>(process), 0) == 0 || errno != ESRCH;
}

// The latest modification time of the folder `folder` and of what it holds,
// or none when it cannot be read.
std::optional<std::time_t> lastChange(const fs::path& folder) {
    boost::system::error_code error;
    std::time_t latest = fs::last_write_time(folder, error);
    if (error) {
        return std::nullopt;
    }
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        boost::system::error_code ignored;
        const std::time_t changed = fs::last_write_time(entry->path(), ignored);
        if (!ignored && changed > latest) {
            latest = changed;
        }
    }
    if (error) {
        return std::nullopt;
    }
    return latest;
}

} // namespace

std::size_t removeAbandonedExports(const std::string& directory) {
    const std::time_t now = std::time(nullptr);
    const auto quiet = std::chrono::seconds(EXPORT_ABANDONED_AFTER).count();
    std::size_t removed = 0;
    boost::system::error_code error;
    for (fs::directory_iterator entry(directory, error), end; !error && entry != end;
         entry.increment(error)) {
        const std::optional<CTemporaryName> temporary =
            parseTemporaryName(entry->path().filename().string());
        if (!temporary || !isEntryName(temporary->m_Name) || temporary->m_Process <= 0 ||
            temporary->m_Process > INT_MAX || isLiveProcess(temporary->m_Process)) {
            continue;
        }
        boost::system::error_code ignored;
        if (!fs::is_directory(fs::symlink_status(entry->path(), ignored))) {
            continue;
        }
        const std::optional<std::time_t> changed = lastChange(entry->path());
        if (!changed || now - *changed < quiet) {
            continue;
        }
        fs::remove_all(entry->path(), ignored);
        if (!ignored) {
            ++removed;
        }
    }
    return removed;
}
