// The cache of exports made on the fly; see exportcache.h.
#include "exportcache.h"

#include "directories.h"
#include "exportlauncher.h"
#include "logging.h"
#include "md5.h"
#include "pendingfile.h"

#include <boost/filesystem.hpp>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

namespace fs = boost::filesystem;

namespace {

// The first line the exporter wrote to its standard error, without its
// "velmora-export: " and "error: " prefixes; empty when it wrote nothing.
std::string exporterMessage(const std::string& errorOutput) {
    std::ifstream file(errorOutput);
    std::string line;
    std::getline(file, line);
    for (const std::string prefix : {"velmora-export: ", "error: "}) {
        if (line.starts_with(prefix)) {
            line.erase(0, prefix.size());
        }
    }
    return line;
}

bool isExport(const std::string& base) {
    return fs::is_regular_file(base + ".callGraph") && fs::is_regular_file(base + ".flowGraphs");
}

} // namespace

CExportCache::CExportCache(std::string directory, std::string exporter)
    : m_Directory(std::move(directory)), m_Exporter(std::move(exporter)) {}

CExportCache CExportCache::standard() {
    std::string directory;
    try {
        directory = getDirectory(EDirectoryKind::USER_CACHE, "Tavrel", false) + "/exports";
    } catch (const std::runtime_error&) {
        throw std::runtime_error("no folder for the cache of exports: neither XDG_CACHE_HOME nor "
                                 "HOME names an absolute directory");
    }
    return CExportCache(directory, exporterBesideThisProgram());
}

std::string CExportCache::exportBase(const std::string& programPath) {
    if (m_Exporter.empty()) {
        throw std::runtime_error(programPath +
                                 " is a program, not an export, and velmora-export, which "
                                 "exports programs, is not installed beside velmora: run "
                                 "velmora-export on it first and give the base name of its files");
    }
    if (m_ExporterDigest.empty()) {
        m_ExporterDigest = fileMd5(m_Exporter).substr(0, 12);
    }
    const std::string entry = m_Directory + "/" + fileMd5(programPath) + "-" + m_ExporterDigest;
    const std::string name = fs::path(programPath).filename().string();
    const std::string base = entry + "/" + name;
    if (isExport(base)) {
        CLogMessage().stream() << logLinePrefix << "using the cached export of " << programPath
                               << ": " << base << logLineSuffix;
        return base;
    }
    CLogMessage().stream() << logLinePrefix << "exporting " << programPath
                           << " into the cache: " << base << logLineSuffix;
    return exportInto(programPath, entry, name);
}

namespace {

// The temporary folder of the export into `entry` of the cache folder
// `directory`. A cache that cannot be written is named once, with the reason
// and what to do.
std::unique_ptr<CPendingFolder> temporaryFolderFor(const std::string& directory,
                                                   const std::string& entry) {
    std::string reason;
    try {
        fs::create_directories(directory);
        return std::make_unique<CPendingFolder>(entry);
    } catch (const fs::filesystem_error& error) {
        reason = error.code().message();
    } catch (const std::system_error& error) {
        reason = error.code().message();
    }
    // A file where a folder of the path should be reads as "File exists".
    boost::system::error_code ignored;
    for (fs::path folder = fs::path(directory); !folder.empty(); folder = folder.parent_path()) {
        if (fs::exists(folder, ignored)) {
            if (!fs::is_directory(folder, ignored)) {
                reason = folder.string() + " is a file, not a folder";
            }
            break;
        }
    }
    throw std::runtime_error("cannot write into the cache of exports " + directory + ": " + reason +
                             " (set XDG_CACHE_HOME to a folder you can write, or export the "
                             "programs with velmora-export and give their exports)");
}

} // namespace

std::string CExportCache::exportInto(const std::string& programPath, const std::string& entry,
                                     const std::string& name) {
    // The exporter writes into a hidden folder beside the entry, which goes
    // with its content however this ends: an interrupted export leaves no
    // entry.
    const std::unique_ptr<CPendingFolder> folder = temporaryFolderFor(m_Directory, entry);
    const CPendingFolder& temporary = *folder;
    const std::string errorOutput = temporary.file("errors.txt");
    // An absolute path never starts with '-', so the exporter cannot take it
    // for an option.
    const std::vector<std::string> arguments = {m_Exporter, "-o", temporary.temporaryPath(),
                                                fs::absolute(programPath).string()};
    int exitCode = 0;
    if (!launchProcess(arguments, {}, true, &exitCode, errorOutput)) {
        throw std::runtime_error("cannot start " + m_Exporter + ": " +
                                 std::generic_category().message(errno));
    }
    const std::string written = temporary.file(name);
    if (exitCode != 0 || !isExport(written)) {
        const std::string message = exporterMessage(errorOutput);
        throw std::runtime_error(
            "velmora-export could not export " + programPath + ": " +
            (message.empty() ? "it ended with exit code " + std::to_string(exitCode) : message));
    }
    fs::create_directories(entry);
    const std::string base = entry + "/" + name;
    fs::rename(written + ".flowGraphs", base + ".flowGraphs");
    fs::rename(written + ".callGraph", base + ".callGraph");
    return base;
}

std::string exporterBesideThisProgram() {
    boost::system::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error) {
        return "";
    }
    const fs::path exporter = self.parent_path() / "velmora-export";
    if (!fs::is_regular_file(exporter, error) || access(exporter.c_str(), X_OK) != 0) {
        return "";
    }
    return exporter.string();
}
