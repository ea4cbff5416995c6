// The HTML report "P vs S.html": one self-contained page (style, script and
// graph layout library inline, nothing fetched at view time) with the
// summary, a sortable and filterable table of the function matches, the
// unmatched functions and, for every changed function, a side-by-side view of
// both listings and both control-flow graphs. When the changed functions hold
// more instructions than fit comfortably into one page, their detail goes
// into the folder "P vs S.files" beside it, loaded when a function is opened.
#pragma once

#include "writer.h"

#include <cstdint>
#include <memory>
#include <string>

class CChangeSource;

class CHtmlReportWriter : public CWriter {
public:
    // Instructions of the changed functions (both sides) up to which the
    // detail stays inside the page.
    static constexpr uint64_t DEFAULT_INLINE_INSTRUCTIONS = 100000;

    // `path` ends in ".html"; the detail folder is `path` with ".files" in
    // place of ".html". The instruction texts are read from the two
    // .flowGraphs files named (empty: the page shows no texts). With
    // `changes`, the page shows what changed: the change classes, the
    // detail of every changed function and of the added and removed ones.
    // Nothing is created before `write`.
    CHtmlReportWriter(const std::string& path, std::string primaryFlowGraphs,
                      std::string secondaryFlowGraphs,
                      uint64_t inlineInstructions = DEFAULT_INLINE_INSTRUCTIONS,
                      std::shared_ptr<CChangeSource> changes = nullptr);

    // Writes the detail folder (when needed) under a temporary name and the
    // page under a temporary name, then moves both into place; a detail
    // folder of an earlier report of the same name is replaced (or removed
    // when this report needs none). An input file that cannot be read again
    // costs the texts only (the page says why, and a warning is logged).
    // Throws std::runtime_error naming the path and the reason when a file or
    // the folder cannot be created or written; then neither the page nor the
    // folder is left under its name.
    void write(const CFinishedDiff& diff) override;

    // The detail folder that goes with the page at `path`.
    static std::string detailFolderOf(const std::string& path);

private:
    std::string m_Path;
    std::string m_PrimaryFlowGraphs;
    std::string m_SecondaryFlowGraphs;
    uint64_t m_InlineInstructions;
    std::shared_ptr<CChangeSource> m_Changes;
};
