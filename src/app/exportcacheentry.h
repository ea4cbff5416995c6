// The check of an entry of the export cache before it is used: the files of
// one export in an entry folder, with a manifest written last that records
// what they were when they were stored.
#pragma once

#include <string>

// The files of one export in the entry folder `folder`, for the program whose
// file name is `name` and whose content has the MD5 `programMd5` (the first
// part of the folder's name, the entry's key).
//   <name>.callGraph, <name>.flowGraphs   the export
//   <name>.manifest                       the entry's key, and per file its
//                                         size and the MD5 of its first and
//                                         last 64 KiB
// The manifest is renamed into the folder after both files, so that its
// presence says the entry was stored completely. A program stored under two
// file names has two exports (and manifests) in one folder.
class CExportCacheEntry {
public:
    CExportCacheEntry(std::string folder, std::string name, std::string programMd5);

    std::string base() const { return m_Folder + "/" + m_Name; }
    std::string manifestPath() const { return base() + ".manifest"; }
    const std::string& folder() const { return m_Folder; }

    // Whether any of the three files (or anything by their names) is there.
    bool isPresent() const;

    // What is wrong with the export: an empty string when it can be used.
    // It must be two complete regular files as stored, with a call graph
    // header that names the program by its MD5:
    //   "<name>.callGraph is missing" (or "... is not a file")
    //   "<name>.callGraph is the export of another program (MD5 ...)"
    //   "<name>.callGraph is damaged: <what its header reading found>"
    //   "it has no manifest (it was not stored completely, was found damaged,
    //    or an older velmora stored it)"
    //   "<name>.flowGraphs has <n> bytes, not the <m> it was stored with"
    //   "<name>.flowGraphs is not the file that was stored (its first or last
    //    64 KiB differ)", and the same for a manifest of another entry.
    // Reads the call graph header, the manifest and at most 128 KiB of each
    // file: the cost does not grow with the size of the export.
    std::string fault() const;

    // What fault() cannot see: a change inside a file that keeps its size and
    // both ends. Decompresses both files to their end, which checks each gzip
    // member's CRC-32 and length: "<name>.flowGraphs is damaged: <reason>",
    // or an empty string. Reads the whole export.
    std::string contentFault() const;

    // Makes the entry fail its check from now on (its manifest goes), so
    // that the next look-up exports the program again. Never throws.
    void discard() const;

    // The manifest of the export as it is now in `exportBase` (.callGraph and
    // .flowGraphs), for this entry. Throws std::runtime_error "cannot read
    // <file>: <reason>".
    std::string manifestOf(const std::string& exportBase) const;

private:
    std::string m_Folder;
    std::string m_Name;
    std::string m_ProgramMd5;
};

// The MD5 of the program recorded in the header of the call graph file at
// `path`: 32 hexadecimal digits as the exporter writes them. Throws
// std::runtime_error with the reason when the header cannot be read (not gzip
// data, damaged, truncated, a version without it).
std::string callGraphProgramMd5(const std::string& path);
