// Exports of programs made on the fly: velmora-export, found beside the
// running velmora, is run as a child process on a program given instead of an
// export, and its files are kept in a cache so that an unchanged program is
// exported only once.
#pragma once

#include "exportcacheentry.h"

#include <string>
#include <utility>
#include <vector>

// The cache folder holds one entry per program content and exporter:
//   <directory>/<MD5 of the program>-<first 12 digits of the exporter's MD5>/
//       <file name>.callGraph, <file name>.flowGraphs, <file name>.manifest
// The files are named after the program's file name, so that results are
// named after the program. The exporter's digest is part of the key because
// another build of the exporter may write other files for the same program.
// An entry is checked before it is used (exportcacheentry.h); one that was
// damaged or replaced is exported again. Runs that share the cache at the
// same time are safe: every file is renamed into the entry complete, the
// manifest last, and the exporter writes the same files for the same program.
class CExportCache {
public:
    // `directory` is created when the first export is stored; an empty one
    // means there is no cache folder, for the reason `noDirectory`.
    // `exporter` is the velmora-export program, or empty when there is none.
    CExportCache(std::string directory, std::string exporter, std::string noDirectory = "");

    // The cache in $XDG_CACHE_HOME/Halvorn/Tavrel/exports (default
    // ~/.cache/...) with the velmora-export beside the running program; one
    // without a folder when neither variable names a cache base.
    static CExportCache standard();

    // The base name (path without ".callGraph") of the export of the program
    // at `programPath`. A cached export that passes its check is used as it
    // is; one that does not is reported as a warning naming the entry's
    // folder and why ("the cached export <folder>/<name> cannot be used:
    // ...; exporting <path> again"). Otherwise the exporter writes an export
    // into a temporary folder of the cache, whose header must name the
    // program, and its files and then a new manifest are renamed into the
    // entry: an interrupted export leaves no entry that passes the check.
    // When the cache folder cannot be written, a warning says so once, with
    // the reason, and programs are exported into temporary folders that are
    // removed when the process ends (and on SIGINT, SIGTERM, SIGHUP). Writes
    // a log line saying which of these happened. Throws std::runtime_error
    // when there is no exporter ("<path> is a program, not an export: ..."),
    // when the program cannot be read, and when the export fails (with the
    // exporter's own message).
    std::string exportBase(const std::string& programPath);

    // To be called when reading the exports went wrong (an error, or data
    // found damaged): every cache entry this object handed out is read whole
    // (exportcacheentry.h, contentFault), and one that is damaged is
    // discarded, with a warning naming its folder, so that the next run
    // exports its program again. Never throws.
    void discardDamagedEntries() noexcept;

private:
    // The export into the cache entry `entryFolder`; empty when the cache
    // cannot be written (m_Unwritable then says why).
    std::string exportIntoCache(const std::string& programPath, const std::string& entryFolder,
                                const std::string& name, const std::string& programMd5);
    // The export into a temporary folder kept until the process ends.
    std::string exportUncached(const std::string& programPath, const std::string& key,
                               const std::string& name, const std::string& programMd5);
    // Runs the exporter on the program into `folder` and checks what it wrote.
    void runExporter(const std::string& programPath, const std::string& folder,
                     const std::string& name, const std::string& programMd5) const;

    std::string m_Directory;
    std::string m_Exporter;
    std::string m_ExporterDigest; // computed on the first export request
    std::string m_Unwritable;     // why the cache folder cannot be written, once known
    bool m_UnwritableReported = false;
    // The entries handed out, with the programs they are of.
    std::vector<std::pair<CExportCacheEntry, std::string>> m_Handed;
};

// The velmora-export program in the directory of the running program, or an
// empty string when there is none.
std::string exporterBesideThisProgram();
