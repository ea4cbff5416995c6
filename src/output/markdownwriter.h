// "P vs S.md": what a patch changed, as Markdown. The summary line, a table
// of the changed functions (most changed instructions first) and, for each
// of them, a unified diff of the normalised listings with names and strings
// in place of addresses. Names from the inputs are escaped, so a viewer
// shows them as text.
#pragma once

#include "writer.h"

#include <cstdint>
#include <memory>
#include <string>

class CChangeSource;

class CMarkdownWriter : public CWriter {
public:
    // Functions listed in the table and shown with their diff; the others
    // are counted in a note.
    static constexpr uint32_t DEFAULT_FUNCTION_LIMIT = 200;

    // Keeps the path; nothing is created before `write`. The listings are
    // read from the files `changes` names.
    CMarkdownWriter(const std::string& path, std::shared_ptr<CChangeSource> changes,
                    uint32_t functionLimit = DEFAULT_FUNCTION_LIMIT);

    // Writes the file under a temporary name and moves it into place; throws
    // std::runtime_error naming the path when it cannot be written (then no
    // file is left).
    void write(const CFinishedDiff& diff) override;

private:
    std::string m_Path;
    std::shared_ptr<CChangeSource> m_Changes;
    uint32_t m_FunctionLimit;
};
