// The isomorphism XML output: "cgiso.xml" listing every matched function pair
// by address, and per matched pair a file listing its matched basic blocks
// and instructions, named after the primary function's address.
#pragma once

#include "writer.h"

#include <string>

class CXmlWriter : public CWriter {
public:
    // `path` is the path of "cgiso.xml"; the per-pair files go into the same
    // directory. Nothing is created before `write`.
    explicit CXmlWriter(const std::string& path);

    // Writes "cgiso.xml" and one file per function match (each under a
    // temporary name, moved into place when complete). Throws
    // std::runtime_error naming the path and the reason when a file cannot
    // be created or written: then none of the files is left, and files of
    // these names written before stay as they were.
    void write(const CFinishedDiff& diff) override;

private:
    std::string m_Path;
};

// `address` in lowercase hex, at least 8 digits, padded with zeros.
std::string formatIsomorphismAddress(uint64_t address);
