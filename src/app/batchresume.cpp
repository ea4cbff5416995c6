// Resuming a batch run; see batchresume.h.
#include "batchresume.h"

#include "pipeline.h"

#include <sys/stat.h>
#include <vector>

namespace {

// The modification time of a regular file in nanoseconds; false when there
// is no regular file at `path`.
bool modificationTime(const std::string& path, long long& nanoseconds) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return false;
    }
    // Whole nanoseconds keep the order of files written within the same second.
    nanoseconds = static_cast<long long>(status.st_mtim.tv_sec) * 1000000000LL +
                  static_cast<long long>(status.st_mtim.tv_nsec);
    return true;
}

} // namespace

bool hasCompleteResults(const std::string& outputDirectory, const std::string& primary,
                        const std::string& secondary, const CDiffOptions& options) {
    long long previous = 0;
    for (const std::string& path :
         batchResultsPaths(outputDirectory, primary + " vs " + secondary, options)) {
        long long time = 0;
        // Equal times pass, since a coarse file-system clock can give neighbouring files the same
        // one: times 5, 5, 7 count as complete, 5, 7, 6 do not.
        if (!modificationTime(path, time) || time < previous) {
            return false;
        }
        previous = time;
    }
    return true;
}

std::size_t dropFinishedPairs(CPairList& pairs, const std::string& outputDirectory,
                              const CDiffOptions& options) {
    const std::size_t before = pairs.size();
    // Removal keeps the order of the remaining pairs but shifts their positions. Since a shard
    // chooses by index in the whole run, keepShardPairs has to see the list before this does.
    pairs.remove_if([&](const std::pair<std::string, std::string>& pair) {
        return hasCompleteResults(outputDirectory, pair.first, pair.second, options);
    });
    return before - pairs.size();
}
