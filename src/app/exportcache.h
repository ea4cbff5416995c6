// Exports of programs made on the fly: velmora-export, found beside the
// running velmora, is run as a child process on a program given instead of an
// export, and its files are kept in a cache so that an unchanged program is
// exported only once.
#pragma once

#include <string>

// The cache folder holds one entry per program content and exporter:
//   <directory>/<MD5 of the program>-<first 12 digits of the exporter's MD5>/
//       <file name>.callGraph, <file name>.flowGraphs
// The files are named after the program's file name, so that results are
// named after the program. The exporter's digest is part of the key because
// another build of the exporter may write other files for the same program.
class CExportCache {
public:
    // `directory` is created when the first export is stored; `exporter` is
    // the velmora-export program, or empty when there is none.
    CExportCache(std::string directory, std::string exporter);

    // The cache in $XDG_CACHE_HOME/Halvorn/Tavrel/exports (default
    // ~/.cache/...) with the velmora-export beside the running program.
    // Throws std::runtime_error when neither variable names a cache base.
    static CExportCache standard();

    // The base name (path without ".callGraph") of the export of the program
    // at `programPath`. A cached export is used as it is; otherwise the
    // exporter writes one into a temporary folder of the cache, whose files
    // are then renamed into the entry, the flow graphs first: a call graph
    // file in the cache always stands beside its complete flow graphs file,
    // and an interrupted export leaves no entry. Writes a log line saying
    // which of the two happened. Throws std::runtime_error when there is no
    // exporter ("<path> is a program, not an export: ..."), when the program
    // cannot be read, and when the export fails (with the exporter's own
    // message).
    std::string exportBase(const std::string& programPath);

private:
    std::string exportInto(const std::string& programPath, const std::string& entry,
                           const std::string& name);

    std::string m_Directory;
    std::string m_Exporter;
    std::string m_ExporterDigest; // computed on the first export request
};

// The velmora-export program in the directory of the running program, or an
// empty string when there is none.
std::string exporterBesideThisProgram();
