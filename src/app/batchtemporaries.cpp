// Removing the temporaries a stopped batch run left; see batchtemporaries.h.
#include "batchtemporaries.h"

#include "diagnostics.h"
#include "pendingfile.h"
#include "pipeline.h"

#include <algorithm>
#include <boost/filesystem.hpp>
#include <cerrno>
#include <climits>
#include <csignal>
#include <optional>
#include <set>
#include <unistd.h>
#include <utility>

namespace fs = boost::filesystem;

namespace {

using CPair = std::pair<std::string, std::string>;

// The endings of every results file and folder of a pair after its name
// "P vs S": "" for the XML folder, ".files" for the report's detail folder.
const std::vector<std::string>& resultEndings() {
    static const std::vector<std::string> endings = [] {
        CDiffOptions all;
        all.m_WriteXml = all.m_WriteLog = all.m_WriteBinary = all.m_WriteJson = true;
        all.m_WriteMarkdown = all.m_WriteReport = all.m_PortNames = true;
        const std::string pairName = "P vs S";
        std::vector<std::string> found = {"", ".files"};
        for (const std::string& path : batchResultsPaths(".", pairName, all)) {
            const std::string ending = path.substr(2 + pairName.size());
            if (!ending.starts_with("/")) {
                found.push_back(ending);
            }
        }
        return found;
    }();
    return endings;
}

// Every pair of `names` whose results could be named `name`.
std::vector<CPair> pairsNaming(const std::string& name, const CNameSet& names) {
    static const std::string SEPARATOR = " vs ";
    std::vector<CPair> pairs;
    for (const std::string& ending : resultEndings()) {
        if (name.size() <= ending.size() || !name.ends_with(ending)) {
            continue;
        }
        const std::string pairName = name.substr(0, name.size() - ending.size());
        for (std::size_t at = pairName.find(SEPARATOR); at != std::string::npos;
             at = pairName.find(SEPARATOR, at + 1)) {
            CPair pair{pairName.substr(0, at), pairName.substr(at + SEPARATOR.size())};
            if (pair.first != pair.second && names.count(pair.first) != 0 &&
                names.count(pair.second) != 0) {
                pairs.push_back(std::move(pair));
            }
        }
    }
    return pairs;
}

// Whether `process` is a live process of this machine other than this one.
bool isOtherLiveProcess(long process) {
    if (process == static_cast<long>(::getpid())) {
        return false;
    }
    return ::kill(static_cast<pid_t>(process), 0) == 0 || errno == EPERM;
}

// A temporary of this tool's form whose process may be gone: the name it
// stands beside, or none.
std::optional<std::string> staleTemporary(const std::string& fileName) {
    const std::optional<CTemporaryName> temporary = parseTemporaryName(fileName);
    if (!temporary || temporary->m_Process <= 0 || temporary->m_Process > INT_MAX ||
        isOtherLiveProcess(temporary->m_Process)) {
        return std::nullopt;
    }
    return temporary->m_Name;
}

// Removes the file or folder at `path` (a link as such); false with a
// warning when it cannot.
bool removeTemporary(const fs::path& path) {
    boost::system::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    if (!error) {
        if (fs::is_directory(status)) {
            fs::remove_all(path, error);
        } else {
            fs::remove(path, error);
        }
    }
    if (error) {
        reportWarning("cannot remove " + path.string() +
                      ", left by a stopped run: " + error.message());
        return false;
    }
    return true;
}

// The stale temporaries in the XML folder of each pair.
std::size_t removeFromXmlFolders(const std::string& outputDirectory, const CPairList& pairs) {
    std::size_t removed = 0;
    for (const CPair& pair : pairs) {
        const fs::path folder = outputDirectory + "/" + pair.first + " vs " + pair.second;
        boost::system::error_code error;
        if (!fs::is_directory(fs::symlink_status(folder, error))) {
            continue;
        }
        for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
             entry.increment(error)) {
            if (staleTemporary(entry->path().filename().string()) &&
                removeTemporary(entry->path())) {
                ++removed;
            }
        }
    }
    return removed;
}

} // namespace

std::size_t removeStaleTemporaries(const std::string& outputDirectory, const CPairList& pairs,
                                   const CNameSet& names, const std::vector<std::string>& files,
                                   bool xmlFolders) {
    // Each stale temporary with the pairs that could own it; a list pass
    // then tells which of those pairs are this run's.
    std::vector<std::pair<fs::path, std::vector<CPair>>> candidates;
    std::size_t removed = 0;
    boost::system::error_code error;
    for (fs::directory_iterator entry(outputDirectory, error), end; !error && entry != end;
         entry.increment(error)) {
        const std::optional<std::string> name = staleTemporary(entry->path().filename().string());
        if (!name || name->size() >= TEMPORARY_NAME_KEPT) {
            continue;
        }
        if (std::find(files.begin(), files.end(), *name) != files.end()) {
            removed += removeTemporary(entry->path()) ? 1 : 0;
            continue;
        }
        std::vector<CPair> owners = pairsNaming(*name, names);
        if (!owners.empty()) {
            candidates.emplace_back(entry->path(), std::move(owners));
        }
    }
    std::set<CPair> wanted;
    for (const auto& candidate : candidates) {
        wanted.insert(candidate.second.begin(), candidate.second.end());
    }
    std::set<CPair> ours;
    for (const CPair& pair : pairs) {
        if (wanted.count(pair) != 0) {
            ours.insert(pair);
        }
    }
    for (const auto& [path, owners] : candidates) {
        const bool allOurs = std::all_of(owners.begin(), owners.end(),
                                         [&ours](const CPair& pair) { return ours.count(pair); });
        if (allOurs && removeTemporary(path)) {
            ++removed;
        }
    }
    return removed + (xmlFolders ? removeFromXmlFolders(outputDirectory, pairs) : 0);
}
