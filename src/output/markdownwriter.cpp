// The Markdown change file; see markdownwriter.h.
#include "markdownwriter.h"

#include "changeclass.h"
#include "changelisting.h"
#include "demangle.h"
#include "diffview.h"
#include "hex.h"
#include "instructionnormaliser.h"
#include "markdowntext.h"
#include "outputfile.h"

#include <algorithm>
#include <cstdio>
#include <ostream>

namespace {

// The name a person reads: demangled where it is a C++ symbol, "sub_<hex>"
// where the input left it unnamed.
std::string nameOf(const CFlowGraph& function) {
    const std::string demangled = demangleName(function.getName());
    return demangled.empty() ? readableName(function.getName(), function.getEntryPointAddress())
                             : demangled;
}

std::string similarityText(double similarity) {
    char text[32];
    // Rounds to three decimals, so 0.98765 becomes 0.988 and 0.9996 already shows as 1.000.
    std::snprintf(text, sizeof text, "%.3f", similarity);
    return text;
}

void writeHead(std::ostream& out, const CFinishedDiff& diff, const CChangeClasses& changes) {
    const CCallGraph& primary = diff.m_Primary.m_CallGraph;
    const CCallGraph& secondary = diff.m_Secondary.m_CallGraph;
    const CDiffFigures& figures = diff.m_Figures;
    out << "# " << markdownText(diffTitle(diff)) << "\n\n"
        << "**" << changes.summary().line() << "**\n\n"
        << "| | Primary | Secondary |\n|---|---|---|\n"
        << "| File | " << markdownText(primary.getFilename()) << " | "
        << markdownText(secondary.getFilename()) << " |\n"
        << "| Executable | " << markdownText(primary.getExeFilename()) << " | "
        << markdownText(secondary.getExeFilename()) << " |\n"
        << "| Hash | " << markdownText(primary.getExeHash()) << " | "
        << markdownText(secondary.getExeHash()) << " |\n\n"
        << "Similarity of the whole diff (the results file's figure): "
        << similarityText(figures.m_Similarity) << "; confidence "
        << similarityText(figures.m_Confidence) << ".\n";
    if (!changes.problem().empty()) {
        out << "\nSome functions were compared by their mnemonics only: "
            << markdownText(changes.problem()) << "\n";
    }
}

// `shown` holds row numbers that index both `rows` and `changes`; `changedCount` is the number of
// changed functions before the limit was applied, needed for the closing note.
void writeTable(std::ostream& out, const std::vector<const CFunctionMatch*>& rows,
                const std::vector<uint32_t>& shown, const CChangeClasses& changes,
                std::size_t changedCount) {
    out << "\n## Changed functions\n\n";
    if (shown.empty()) {
        out << "No function changed.\n";
        return;
    }
    out << "| Primary | Address | Secondary | Address | Change | Similarity | Changed "
           "instructions |\n|---|---|---|---|---|---|---|\n";
    for (const uint32_t row : shown) {
        const CFunctionMatch& match = *rows[row];
        // The link target "#f" plus the row number must match the anchor that `writeDiffs` sets
        // for the same row.
        out << "| [" << markdownText(nameOf(*match.getPrimary())) << "](#f" << row << ") | `"
            << hex(match.getPrimaryAddress()) << "` | "
            << markdownText(nameOf(*match.getSecondary())) << " | `"
            << hex(match.getSecondaryAddress()) << "` | " << changeClassName(changes[row].m_Class)
            << " | " << similarityText(match.getSimilarity()) << " | "
            << changes[row].m_ChangedInstructions << " |\n";
    }
    // The test also keeps the unsigned subtraction from wrapping. With 250 changed functions and
    // 200 shown, the note says 50.
    if (changedCount > shown.size()) {
        out << "\n"
            << changedCount - shown.size()
            << " more changed functions are not shown (fewest changed instructions).\n";
    }
}

// Lists only functions not marked as library code. The count in the heading covers all of those,
// including the ones the limit cuts off.
void writeUnmatched(std::ostream& out, const char* title,
                    const std::vector<const CFlowGraph*>& functions, uint32_t limit) {
    std::vector<const CFlowGraph*> own;
    for (const CFlowGraph* function : functions) {
        if (!function->isLibrary()) {
            own.push_back(function);
        }
    }
    out << "\n## " << title << " (" << own.size() << ")\n\n";
    if (own.empty()) {
        out << "None.\n";
    }
    std::size_t written = 0;
    for (const CFlowGraph* function : own) {
        // Tested before an entry is written, so the note appears only when something is left: 203
        // functions with a limit of 200 give 200 entries and "and 3 more", while exactly 200 give
        // no note.
        if (written == limit) {
            out << "- … and " << own.size() - written << " more\n";
            break;
        }
        out << "- " << markdownText(nameOf(*function)) << " `"
            << hex(function->getEntryPointAddress()) << "`\n";
        ++written;
    }
}

// Two kinds of index meet here: `listings` runs parallel to `shown` and is read by position,
// whereas `rows` and `changes` are read by the row number stored there.
void writeDiffs(std::ostream& out, const std::vector<const CFunctionMatch*>& rows,
                const std::vector<uint32_t>& shown, const std::vector<CListingPair>& listings,
                const CChangeClasses& changes) {
    if (shown.empty()) {
        return;
    }
    out << "\n## Diffs\n";
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const uint32_t row = shown[i];
        const CFunctionMatch& match = *rows[row];
        // The anchor uses the row number, not the position in `shown`, because the links in the
        // table do.
        out << "\n<a id=\"f" << row << "\"></a>\n\n### "
            << markdownText(nameOf(*match.getPrimary())) << " → "
            << markdownText(nameOf(*match.getSecondary())) << "\n\n`"
            << hex(match.getPrimaryAddress()) << "` → `" << hex(match.getSecondaryAddress())
            << "`, " << changeClassName(changes[row].m_Class) << ", "
            << changes[row].m_ChangedInstructions << " changed instructions, similarity "
            << similarityText(match.getSimilarity()) << "\n\n";
        // The heading and anchor are already written at this point, so the link from the table
        // still lands on an entry that gives the class and similarity.
        if (!listings[i].m_Complete) {
            out << "No listing: the instruction texts could not be read.\n";
            continue;
        }
        std::string body;
        // Decides whether the addresses two lines refer to agree. An address of 0 on either side
        // leaves that comparison out; where both sides have one, the change classes must pair
        // them. Data and function addresses are tested separately and both must pass.
        const auto corresponds = [&changes](const CListingLine& left, const CListingLine& right) {
            return (left.m_DataAddress == 0 || right.m_DataAddress == 0 ||
                    changes.dataCorresponds(left.m_DataAddress, right.m_DataAddress)) &&
                   (left.m_FunctionAddress == 0 || right.m_FunctionAddress == 0 ||
                    changes.functionsCorrespond(left.m_FunctionAddress, right.m_FunctionAddress));
        };
        // A structural change has its listings aligned, with 3 lines of context. For the other
        // classes the differing positions are already known from the classification, so the lines
        // are taken by position and `corresponds` is not needed.
        const std::vector<std::string> lines =
            changes[row].m_Class == EChangeClass::Structure
                ? unifiedDiff(listings[i], 3, corresponds)
                : positionalDiff(listings[i], changes.differingPositions(row));
        for (const std::string& line : lines) {
            // The line break is added after the cleaning, which would turn it into a replacement
            // character.
            body += codeLineText(line) + "\n";
        }
        // The fence depends on the longest run of backticks in the whole body, so the body must be
        // complete before the opening fence is written.
        const std::string fence = codeFence(body);
        out << fence << "diff\n" << body << fence << "\n";
    }
}

} // namespace

CMarkdownWriter::CMarkdownWriter(const std::string& path, std::shared_ptr<CChangeSource> changes,
                                 uint32_t functionLimit)
    : m_Path(path), m_Changes(std::move(changes)), m_FunctionLimit(functionLimit) {}

void CMarkdownWriter::write(const CFinishedDiff& diff) {
    const CCallGraph& primaryCallGraph = diff.m_Primary.m_CallGraph;
    const CCallGraph& secondaryCallGraph = diff.m_Secondary.m_CallGraph;
    const CFunctionMatches& matches = diff.m_Matches;
    // The classes are indexed by the position of a match within `matches`, so the loop below must
    // visit the matches in that order and skip none.
    const CChangeClasses& changes = m_Changes->get(diff);
    std::vector<const CFunctionMatch*> rows;
    std::vector<uint32_t> changed;
    for (const CFunctionMatch& match : matches) {
        // Before the match is added, the size of `rows` is the index this match is about to get.
        if (isChangedClass(changes[rows.size()].m_Class)) {
            changed.push_back(static_cast<uint32_t>(rows.size()));
        }
        rows.push_back(&match);
    }
    // Most changed first; by address among equals.
    std::stable_sort(changed.begin(), changed.end(), [&](uint32_t left, uint32_t right) {
        return changes[left].m_ChangedInstructions > changes[right].m_ChangedInstructions;
    });
    // Takes the front of the sorted list, at most the limit; with fewer changed functions than
    // that, all of them.
    const std::vector<uint32_t> shown(
        changed.begin(), changed.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(
                                               changed.size(), m_FunctionLimit)));
    std::string problem;
    // Only the functions shown have their listings read, and `listings[i]` belongs to `shown[i]`.
    // This happens before the output file is opened, so an exception here leaves nothing to undo.
    const std::vector<CListingPair> listings =
        readListings(primaryCallGraph, secondaryCallGraph, matches, shown, m_Changes->primaryPath(),
                     m_Changes->secondaryPath(), problem, m_Changes->primaryProgramPath(),
                     m_Changes->secondaryProgramPath());

    COutputFile file(m_Path);
    std::ostream& out = file.stream();
    writeHead(out, diff, changes);
    writeTable(out, rows, shown, changes, changed.size());
    // Added functions are those of the secondary side without a match, removed ones those of the
    // primary side. The limit applies to each section on its own.
    writeUnmatched(out, "Added functions",
                   unmatchedFunctions(diff.m_Secondary.m_FlowGraphs, matches, false),
                   m_FunctionLimit);
    writeUnmatched(out, "Removed functions",
                   unmatchedFunctions(diff.m_Primary.m_FlowGraphs, matches, true), m_FunctionLimit);
    writeDiffs(out, rows, shown, listings, changes);
    // Comes last, so that the file takes its final name only once all sections are in it.
    file.commit();
}
