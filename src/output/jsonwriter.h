// The JSON results file "P vs S.json": the content of the results document
// (programs, totals, every function match with its blocks and instructions)
// and the unmatched functions, in the schema of docs/json.md, streamed to the
// file match by match.
#pragma once

#include "writer.h"

#include <memory>
#include <string>

class CChangeSource;

class CJsonWriter : public CWriter {
public:
    // Keeps the path; nothing is created before `write`. With `changes`,
    // every match states its change class and the top level the counts per
    // class.
    explicit CJsonWriter(const std::string& path, std::shared_ptr<CChangeSource> changes = nullptr);

    // Writes the file under a temporary name and moves it into place. Throws
    // std::runtime_error naming the path and the reason when it cannot be
    // created or written (then no file is left).
    void write(const CFinishedDiff& diff) override;

private:
    std::string m_Path;
    std::shared_ptr<CChangeSource> m_Changes;
};
