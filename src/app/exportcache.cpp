// The cache of exports made on the fly; see exportcache.h.
#include "exportcache.h"

#include "diagnostics.h"
#include "directories.h"
#include "exportcacheentry.h"
#include "exportcachesweep.h"
#include "exportlauncher.h"
#include "logging.h"
#include "md5.h"
#include "pendingfile.h"

#include <boost/filesystem.hpp>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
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
    // A missing or empty file leaves the line empty, and runExporter then reports the exit code
    // instead.
    std::getline(file, line);
    // The prefixes are taken off in this order, each at most once: "velmora-export: error: no
    // memory" becomes "no memory". The order matters, because the second prefix is only seen at
    // the start of the line once the first is gone.
    for (const std::string prefix : {"velmora-export: ", "error: "}) {
        if (line.starts_with(prefix)) {
            line.erase(0, prefix.size());
        }
    }
    return line;
}

// An export counts as written only when both of its files are there; one without the other cannot
// be stored or used.
bool isExport(const std::string& base) {
    return fs::is_regular_file(base + ".callGraph") && fs::is_regular_file(base + ".flowGraphs");
}

// Exports made while the cache cannot be written, each in a temporary folder
// of its own that is removed when the process ends, or by the handler of a
// terminating signal (the folder holds files only, as the handler needs).
class CUncachedExports {
public:
    // The base of the export `id` made earlier in this run, or empty.
    std::string find(const std::string& id) {
        const std::lock_guard<std::mutex> lock(m_Mutex);
        // The key is the id built by exportUncached, the cache key and the file name joined by a
        // slash.
        const auto found = m_Bases.find(id);
        return found == m_Bases.end() ? "" : found->second;
    }
    void keep(const std::string& id, std::unique_ptr<CPendingFolder> folder,
              const std::string& base) {
        const std::lock_guard<std::mutex> lock(m_Mutex);
        // Holding the folder here is what keeps its files on disk, since the pending folder takes
        // its content with it when it is destroyed. The folder is stored even if another thread
        // kept the same id first: emplace leaves the earlier base in place, and the base already
        // returned for this folder stays usable.
        m_Folders.push_back(std::move(folder));
        m_Bases.emplace(id, base);
    }

private:
    std::mutex m_Mutex;
    std::vector<std::unique_ptr<CPendingFolder>> m_Folders;
    std::map<std::string, std::string> m_Bases;
};

// One object serves every CExportCache of the process. It is built on first use and destroyed at
// normal exit, which is when its folders go.
CUncachedExports& uncachedExports() {
    static CUncachedExports exports;
    return exports;
}

// Why the folder `directory` cannot be created or written, from the system's
// `reason`: a file where a folder of the path should be reads as "File
// exists", so that file is named instead.
std::string unwritableReason(const std::string& directory, const std::string& reason) {
    boost::system::error_code ignored;
    // Walks from the full path towards the root, and the first name that exists decides. With
    // /a/b/c/d wanted and /a/b a file, /a/b/c/d and /a/b/c do not exist, so /a/b is the one named.
    // A relative path ends the loop when its parent becomes empty.
    for (fs::path folder = fs::path(directory); !folder.empty(); folder = folder.parent_path()) {
        if (fs::exists(folder, ignored)) {
            if (fs::is_regular_file(folder, ignored)) {
                return folder.string() + " is a file, not a folder";
            }
            if (!fs::is_directory(folder, ignored)) {
                return folder.string() + " is not a folder";
            }
            // The nearest existing ancestor is a real folder, so the path is not the trouble and
            // the system's own reason stands.
            break;
        }
    }
    return reason;
}

void writeWholeFile(const std::string& path, const std::string& content) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << content;
    // Closing before the test flushes the buffer, so that a write that fails only then, as on a
    // full disk, is noticed too.
    file.close();
    if (!file) {
        throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
    }
}

// Moves `from` to `to`, replacing a file there; anything else by that name (a
// folder left by damage) is removed first.
void replaceWith(const std::string& from, const std::string& to) {
    boost::system::error_code ignored;
    // The status of the name itself is taken, without following a link: a link is replaced by the
    // rename and whatever it points to is left alone.
    const fs::file_status there = fs::symlink_status(to, ignored);
    if (fs::exists(there) && !fs::is_regular_file(there) && !fs::is_symlink(there)) {
        fs::remove_all(to);
    }
    // A rename puts the complete file under its final name in one step, so a reader sees the old
    // file or the new one, not a part of either.
    fs::rename(from, to);
}

} // namespace

// A non-empty `noDirectory` marks the cache as unwritable from the start, so exportBase goes to
// temporary folders and the reason becomes the head of the warning.
CExportCache::CExportCache(std::string directory, std::string exporter, std::string noDirectory)
    : m_Directory(std::move(directory)), m_Exporter(std::move(exporter)),
      m_Unwritable(std::move(noDirectory)) {}

CExportCache CExportCache::standard() {
    try {
        return CExportCache(getDirectory(EDirectoryKind::USER_CACHE, "Tavrel", false) + "/exports",
                            exporterBesideThisProgram());
    } catch (const std::runtime_error&) {
        return CExportCache("", exporterBesideThisProgram(),
                            "no folder for the cache of exports: neither XDG_CACHE_HOME nor HOME "
                            "names an absolute directory");
    }
}

// Tries three sources in turn: a cached entry that passes its check, a new export stored in the
// cache, and an export in a temporary folder. Only an unwritable cache leads to the third; an
// exporter that fails ends the call with an exception.
std::string CExportCache::exportBase(const std::string& programPath) {
    if (m_Exporter.empty()) {
        throw std::runtime_error(programPath +
                                 " is a program, not an export, and velmora-export, which "
                                 "exports programs, is not installed beside velmora: run "
                                 "velmora-export on it first and give the base name of its files");
    }
    // The digest is the same for every program, so the exporter is read once per object.
    if (m_ExporterDigest.empty()) {
        m_ExporterDigest = fileMd5(m_Exporter).substr(0, 12);
    }
    // Taken before the export, so that runExporter can tell whether the program changed in
    // between.
    const std::string programMd5 = fileMd5(programPath);
    // 32 digits, a hyphen and 12 digits: 45 characters, which also name the entry's folder.
    const std::string key = programMd5 + "-" + m_ExporterDigest;
    const std::string name = fs::path(programPath).filename().string();
    if (!m_Directory.empty()) {
        const CExportCacheEntry entry(m_Directory + "/" + key, name, programMd5);
        // An entry that is simply absent is the normal first export and gets no warning; only one
        // that has something in it but fails its check does.
        if (entry.isPresent()) {
            const std::string fault = entry.fault();
            if (fault.empty()) {
                CLogMessage().stream() << logLinePrefix << "using the cached export of "
                                       << programPath << ": " << entry.base() << logLineSuffix;
                // Remembered because the check just passed does not read the files whole;
                // discardDamagedEntries does that later if reading goes wrong.
                m_Handed.emplace_back(entry, programPath);
                return entry.base();
            }
            const std::string warning = "the cache entry " + entry.folder() +
                                        " cannot be used: " + fault + "; exporting " + programPath +
                                        " again";
            CLogMessage().stream() << logLinePrefix << "warning: " << warning << logLineSuffix;
            reportWarning(warning);
        }
        // After one failed attempt to write the cache, this object does not try again, though it
        // still uses entries that are already there.
        if (m_Unwritable.empty()) {
            const std::string base = exportIntoCache(programPath, entry.folder(), name, programMd5);
            // An empty base means the cache could not be written, with m_Unwritable now set, and
            // control falls through to the temporary folder.
            if (!base.empty()) {
                m_Handed.emplace_back(entry, programPath);
                return base;
            }
        }
    }
    return exportUncached(programPath, key, name, programMd5);
}

void CExportCache::discardDamagedEntries() noexcept {
    try {
        for (const auto& [entry, programPath] : m_Handed) {
            // This decompresses both files to the end, which is too slow for every run and so is
            // left to the case where something already went wrong.
            const std::string fault = entry.contentFault();
            if (fault.empty()) {
                continue;
            }
            entry.discard();
            const std::string warning = "the cache entry " + entry.folder() + " read damaged (" +
                                        fault +
                                        "): it is discarded, so that the next run "
                                        "exports " +
                                        programPath + " again";
            CLogMessage().stream() << logLinePrefix << "warning: " << warning << logLineSuffix;
            reportWarning(warning);
        }
    } catch (...) {
        // Out of memory while the error that called for this is on its way.
    }
}

void CExportCache::runExporter(const std::string& programPath, const std::string& folder,
                               const std::string& name, const std::string& programMd5) const {
    // This name cannot clash with the export's files, which end in .callGraph and .flowGraphs even
    // for a program called errors.txt. It goes away with the temporary folder, so the message must
    // be read before that.
    const std::string errorOutput = folder + "/errors.txt";
    // An absolute path never starts with '-', so the exporter cannot take it
    // for an option.
    const std::vector<std::string> arguments = {m_Exporter, "-o", folder,
                                                fs::absolute(programPath).string()};
    int exitCode = 0;
    if (!launchProcess(arguments, {}, true, &exitCode, errorOutput)) {
        throw std::runtime_error("cannot start " + m_Exporter + ": " +
                                 std::generic_category().message(errno));
    }
    const std::string written = folder + "/" + name;
    // An exit code of 0 is not enough: the two files must also be found under the program's file
    // name, which is how the callers look for them.
    if (exitCode != 0 || !isExport(written)) {
        const std::string message = exporterMessage(errorOutput);
        throw std::runtime_error(
            "velmora-export could not export " + programPath + ": " +
            (message.empty() ? "it ended with exit code " + std::to_string(exitCode) : message));
    }
    // The program may have changed after its digest was taken.
    std::string digest;
    try {
        // Reads the digest back from the header of the new call graph file, which also shows that
        // the start of the file can be decompressed.
        digest = callGraphProgramMd5(written + ".callGraph");
    } catch (const std::runtime_error& error) {
        throw std::runtime_error("velmora-export could not export " + programPath +
                                 ": its call graph file reads back damaged: " + error.what());
    }
    // Without this test the export of the changed program would be stored under the key of the old
    // content and be handed out for it later.
    if (digest != programMd5) {
        throw std::runtime_error(programPath + " changed while it was exported (MD5 " + programMd5 +
                                 " before, " + digest + " in its export): run velmora again");
    }
}

// Returns an empty string only when the cache folder cannot be written; a failed export or a
// failed store throws. The old entry is not touched until the exporter has succeeded and the new
// manifest is written.
std::string CExportCache::exportIntoCache(const std::string& programPath,
                                          const std::string& entryFolder, const std::string& name,
                                          const std::string& programMd5) {
    // The exporter writes into a hidden folder beside the entry, which goes
    // with its content however this ends.
    std::unique_ptr<CPendingFolder> temporary;
    try {
        fs::create_directories(m_Directory);
        temporary = std::make_unique<CPendingFolder>(entryFolder);
    } catch (const fs::filesystem_error& error) {
        // Boost's error and the standard system_error are unrelated types, so each needs its own
        // handler to reach the error code.
        m_Unwritable = unwritableReason(m_Directory, error.code().message());
    } catch (const std::system_error& error) {
        m_Unwritable = unwritableReason(m_Directory, error.code().message());
    }
    // The text set here is not empty, which is what makes exportBase skip the cache for the
    // programs that follow.
    if (!temporary) {
        m_Unwritable =
            "cannot write into the cache of exports " + m_Directory + ": " + m_Unwritable;
        return "";
    }
    const CExportCacheEntry entry(entryFolder, name, programMd5);
    if (const std::size_t removed = removeAbandonedExports(m_Directory); removed != 0) {
        CLogMessage().stream() << logLinePrefix << "removed " << removed
                               << " temporary folders of exports that stopped runs left in "
                               << m_Directory << logLineSuffix;
    }
    CLogMessage().stream() << logLinePrefix << "exporting " << programPath
                           << " into the cache: " << entry.base() << logLineSuffix;
    // If this throws, the temporary folder is removed on the way out and the entry stays as it
    // was.
    runExporter(programPath, temporary->temporaryPath(), name, programMd5);
    const std::string written = temporary->file(name);
    const std::string manifest = temporary->file(name + ".manifest");
    try {
        // The digests are taken from the files in the temporary folder, but the manifest names the
        // entry's folder. Renaming changes neither size nor content, so the manifest still holds
        // once the files have moved.
        writeWholeFile(manifest, entry.manifestOf(written));
        // A file where the entry's folder should be is damage too.
        if (fs::exists(entryFolder) && !fs::is_directory(entryFolder)) {
            fs::remove(entryFolder);
        }
        fs::create_directories(entryFolder);
        // Until the new manifest is in place the entry fails its check.
        boost::system::error_code ignored;
        fs::remove(entry.manifestPath(), ignored);
        // If the run stops between these renames, the entry may hold one new and one old file, but
        // it has no manifest, so fault() turns it down and the next run exports again.
        replaceWith(written + ".flowGraphs", entry.base() + ".flowGraphs");
        replaceWith(written + ".callGraph", entry.base() + ".callGraph");
        replaceWith(manifest, entry.manifestPath());
    } catch (const fs::filesystem_error& error) {
        // This handler has to stand before the one for std::runtime_error, from which Boost's
        // filesystem error derives; otherwise the advice to delete the folder would be lost.
        throw std::runtime_error("cannot store the export of " + programPath +
                                 " in the cache entry " + entryFolder + ": " +
                                 error.code().message() + " (delete the folder and run again)");
    } catch (const std::runtime_error& error) {
        throw std::runtime_error("cannot store the export of " + programPath +
                                 " in the cache entry " + entryFolder + ": " + error.what());
    }
    return entry.base();
}

std::string CExportCache::exportUncached(const std::string& programPath, const std::string& key,
                                         const std::string& name, const std::string& programMd5) {
    // The name belongs to the id because the files are named after the program: two copies of one
    // program called a and b share the key but need exports of their own.
    const std::string id = key + "/" + name;
    CUncachedExports& exports = uncachedExports();
    // A program given twice in one run is exported once; this return comes before the warning and
    // the log line.
    if (std::string base = exports.find(id); !base.empty()) {
        return base;
    }
    if (!m_UnwritableReported) {
        m_UnwritableReported = true;
        const std::string warning = m_Unwritable +
                                    "; the programs are exported into temporary folders for this "
                                    "run only (set XDG_CACHE_HOME to a folder you can write to "
                                    "keep their exports)";
        CLogMessage().stream() << logLinePrefix << "warning: " << warning << logLineSuffix;
        reportWarning(warning);
    }
    std::unique_ptr<CPendingFolder> folder;
    // Declared outside the try block so that the second handler can still name the folder.
    std::string temporaryDirectory;
    try {
        temporaryDirectory = fs::temp_directory_path().string();
        folder = std::make_unique<CPendingFolder>(temporaryDirectory + "/velmora-export");
    } catch (const fs::filesystem_error& error) {
        throw std::runtime_error(m_Unwritable + ", nor into a temporary folder in " +
                                 error.path1().string() + ": " + error.code().message() +
                                 " (set TMPDIR to a folder you can write)");
    } catch (const std::system_error& error) {
        throw std::runtime_error(m_Unwritable + ", nor into a temporary folder in " +
                                 temporaryDirectory + ": " + error.code().message() +
                                 " (set TMPDIR to a folder you can write)");
    }
    const std::string base = folder->file(name);
    CLogMessage().stream() << logLinePrefix << "exporting " << programPath
                           << " into a temporary folder: " << base << logLineSuffix;
    runExporter(programPath, folder->temporaryPath(), name, programMd5);
    // Kept only after the export passed its checks; a failed one is destroyed with `folder`. The
    // base was worked out before the move, because `folder` is empty afterwards.
    exports.keep(id, std::move(folder), base);
    return base;
}

std::string exporterBesideThisProgram() {
    boost::system::error_code error;
    // The link names the running binary itself, however it was started, so a start through PATH or
    // a symbolic link still finds the exporter beside the real file.
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error) {
        return "";
    }
    const fs::path exporter = self.parent_path() / "velmora-export";
    // A file that this user may not execute counts as no exporter, which exportBase reports before
    // it reads the program.
    if (!fs::is_regular_file(exporter, error) || access(exporter.c_str(), X_OK) != 0) {
        return "";
    }
    return exporter.string();
}
