// Distinct results names for inputs of the same file name; see resultnames.h.
#include "resultnames.h"

#include <boost/filesystem.hpp>
#include <vector>

namespace fs = boost::filesystem;

namespace {

// The absolute path of `path` with "." and ".." and symbolic links resolved
// as far as it exists.
fs::path resolved(const std::string& path) {
    boost::system::error_code error;
    fs::path result = fs::weakly_canonical(fs::absolute(path), error);
    return error ? fs::absolute(path).lexically_normal() : result;
}

// The folder names of `path`'s parent, the nearest last; the root is left out.
std::vector<std::string> foldersOf(const fs::path& path) {
    std::vector<std::string> folders;
    for (const fs::path& part : path.parent_path().relative_path()) {
        folders.push_back(part.string());
    }
    return folders;
}

} // namespace

void makeResultNamesDistinct(const std::string& primaryPath, const std::string& secondaryPath,
                             std::string& primaryName, std::string& secondaryName) {
    if (primaryName != secondaryName) {
        return;
    }
    const fs::path primary = resolved(primaryPath);
    const fs::path secondary = resolved(secondaryPath);
    if (primary == secondary) {
        return;
    }
    std::vector<std::string> primaryFolders = foldersOf(primary);
    std::vector<std::string> secondaryFolders = foldersOf(secondary);
    // Leave out the folders the two paths end in alike.
    while (!primaryFolders.empty() && !secondaryFolders.empty() &&
           primaryFolders.back() == secondaryFolders.back()) {
        primaryFolders.pop_back();
        secondaryFolders.pop_back();
    }
    if (!primaryFolders.empty()) {
        primaryName += " (" + primaryFolders.back() + ")";
    }
    if (!secondaryFolders.empty()) {
        secondaryName += " (" + secondaryFolders.back() + ")";
    }
}
