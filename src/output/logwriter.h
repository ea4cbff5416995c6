// The text results log "P vs S.results": names and MD indices, counts,
// similarity and confidence, every match down to its instructions, and the
// functions left unmatched on either side.
#pragma once

#include "writer.h"

#include <string>

class CLogWriter : public CWriter {
public:
    // Keeps the path; the file is written by `write`.
    explicit CLogWriter(const std::string& path);

    // Writes the whole log under a temporary name and moves it into place.
    // Throws std::runtime_error naming the path and the reason when the file
    // cannot be created or written (then no file is left).
    void write(const CFinishedDiff& diff) override;

private:
    std::string m_Path;
};
