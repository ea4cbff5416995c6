// Per-user and machine-wide data directories; see directories.h.
#include "directories.h"

#include <boost/filesystem.hpp>
#include <cstdlib>
#include <stdexcept>

namespace {

// An empty string is not absolute, so a variable that is set to nothing is treated like an unset
// one.
bool isAbsolute(const std::string& path) {
    return !path.empty() && path[0] == '/';
}

// $<variable> when set and absolute, else $HOME/<fallback>; empty when
// neither names a directory.
std::string userBase(const char* variable, const char* fallback) {
    const char* value = std::getenv(variable);
    // The null test must come first, since a std::string cannot be built from a null pointer. A
    // relative value is ignored, not resolved against the working directory.
    if (value != nullptr && isAbsolute(value)) {
        return value;
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && isAbsolute(home)) {
        return std::string(home) + "/" + fallback;
    }
    // The empty result is the failure signal that getDirectory turns into an exception.
    return "";
}

// The first absolute entry of $XDG_CONFIG_DIRS, else /etc/xdg.
std::string commonBase() {
    const char* configDirs = std::getenv("XDG_CONFIG_DIRS");
    if (configDirs != nullptr) {
        const std::string list(configDirs);
        std::size_t start = 0;
        while (start <= list.size()) {
            // The clamp handles the last entry, where find returns npos; without it, end + 1 would
            // wrap to 0 and restart the scan. For "rel:/opt/xdg" the first end is 3 and "rel" is
            // skipped; then start is 4, end is 12 and "/opt/xdg" is returned.
            const std::size_t end = std::min(list.find(':', start), list.size());
            const std::string entry = list.substr(start, end - start);
            if (isAbsolute(entry)) {
                return entry;
            }
            start = end + 1;
        }
    }
    return "/etc/xdg";
}

std::string join(const std::string& base, const std::string& component) {
    if (!base.empty() && base.back() == '/') {
        return base + component;
    }
    return base + "/" + component;
}

} // namespace

std::string getDirectory(EDirectoryKind kind, const std::string& name, bool create) {
    std::string base;
    switch (kind) {
    case EDirectoryKind::USER_DATA:
    case EDirectoryKind::USER_LOGS:
        base = userBase("XDG_CONFIG_HOME", ".config");
        break;
    case EDirectoryKind::USER_CACHE:
        base = userBase("XDG_CACHE_HOME", ".cache");
        break;
    case EDirectoryKind::COMMON_DATA:
        base = commonBase();
        break;
    default:
        throw std::runtime_error("getDirectory invalid arguments");
    }
    // Only the per-user kinds can get here with an empty base, because commonBase falls back to a
    // fixed path.
    if (base.empty()) {
        throw std::runtime_error("getDirectory failed");
    }
    // With HOME=/home/u, no XDG variables and the name "x", USER_LOGS ends as
    // /home/u/.config/Halvorn/x/logs.
    std::string directory = join(join(base, "Halvorn"), name);
    if (kind == EDirectoryKind::USER_LOGS) {
        directory = join(directory, "logs");
    }
    // Without `create` the path is returned whether or not it exists.
    if (create && !boost::filesystem::exists(directory)) {
        boost::filesystem::create_directories(directory);
    }
    return directory;
}
