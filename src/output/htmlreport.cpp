// The HTML report writer; see htmlreport.h. The page's data is one JSON
// document inside a <script type="application/json"> element, written as a
// stream; every text from the input goes through appendJsonString with the
// HTML escapes, and the page script puts it into the document as text only.
#include "htmlreport.h"

#include "demangle.h"
#include "diffview.h"
#include "htmlreportassets.h"
#include "htmlreportchanges.h"
#include "htmlreportdetail.h"
#include "jsonstream.h"
#include "logging.h"
#include "outputcommit.h"
#include "outputfile.h"
#include "outputfolder.h"
#include "progress.h"
#include "version.h"

#include <memory>
#include <ostream>
#include <utility>
#include <vector>

namespace {

// Written as a bare array in the fixed order matched, primary, secondary, so {90, 100, 120}
// becomes [90,100,120]. The reader has only the position to tell the counts apart.
void writeTriple(CJsonStream& page, const CTriple& triple) {
    page << "[" << std::to_string(triple.m_Matched) << "," << std::to_string(triple.m_Primary)
         << "," << std::to_string(triple.m_Secondary) << "]";
}

// Address, raw name, demangled name ("" when the raw one is not mangled),
// library flag.
void writeFunction(CJsonStream& page, const CFlowGraph& function) {
    // No bracket is opened or closed here: the four values become fields of the row the caller has
    // begun. A field added here shifts every later field of the match rows and of the unmatched
    // rows alike.
    page.address(function.getEntryPointAddress());
    page << ",";
    page.string(function.getName());
    page << ",";
    page.string(demangleName(function.getName()));
    page << (function.isLibrary() ? ",1" : ",0");
}

// The names, hash and MD index come from the call graph, but the counts come from the diff's
// figures, so that the page states the same totals as the other writers.
void writeProgram(CJsonStream& page, const CCallGraph& callGraph, const CSideTotals& totals) {
    page << "{\"file\":";
    page.string(callGraph.getFilename());
    page << ",\"executable\":";
    page.string(callGraph.getExeFilename());
    page << ",\"hash\":";
    page.string(callGraph.getExeHash());
    page << ",\"mdIndex\":";
    page.number(callGraph.getMdIndex());
    page << ",\"functions\":" << std::to_string(totals.m_Functions)
         << ",\"libraryFunctions\":" << std::to_string(totals.m_LibraryFunctions)
         << ",\"basicBlocks\":" << std::to_string(totals.m_BasicBlocks)
         << ",\"instructions\":" << std::to_string(totals.m_Instructions)
         << ",\"edges\":" << std::to_string(totals.m_Edges) << "}";
}

// Opens the root object of the page's data and leaves it open after "steps". Whatever follows has
// to start with a comma, and write() closes the object after "detail".
void writeSummary(CJsonStream& page, const CFinishedDiff& diff, std::size_t matchCount) {
    const CCallGraph& primary = diff.m_Primary.m_CallGraph;
    const CCallGraph& secondary = diff.m_Secondary.m_CallGraph;
    const CDiffFigures& figures = diff.m_Figures;
    page << "{\"title\":";
    page.string(diffTitle(diff));
    page << ",\"version\":";
    page.string(PRODUCT_VERSION);
    page << ",\n\"primary\":";
    writeProgram(page, primary, sideTotals(figures, true));
    page << ",\n\"secondary\":";
    writeProgram(page, secondary, sideTotals(figures, false));
    page << ",\n\"similarity\":";
    page.number(figures.m_Similarity);
    page << ",\"confidence\":";
    page.number(figures.m_Confidence);
    page << ",\"totals\":{\"functions\":";
    // The matched count is the number of matches itself, narrowed to 32 bits; only the two side
    // totals are taken from the figures.
    writeTriple(page, {static_cast<uint32_t>(matchCount), sideTotals(figures, true).m_Functions,
                       sideTotals(figures, false).m_Functions});
    page << ",\"basicBlocks\":";
    writeTriple(page, diffTriple(figures, "basicBlock", "basicBlocks"));
    page << ",\"instructions\":";
    writeTriple(page, diffTriple(figures, "instruction", "instructions"));
    page << ",\"edges\":";
    writeTriple(page, diffTriple(figures, "flowGraph edge", "flowGraph edges"));
    page << "},\n\"steps\":[";
    bool first = true;
    // Each step becomes [name, count, confidence]. A step without an entry in m_Confidences gets
    // null as its third field, as in ["some step",12,null], so the array keeps its length and a
    // missing confidence cannot be taken for 0.
    for (const auto& [name, count] : figures.m_Histogram) {
        page << (first ? "[" : ",[");
        first = false;
        page.string(name);
        page << "," << std::to_string(count) << ",";
        const auto confidence = figures.m_Confidences.find(name);
        if (confidence != figures.m_Confidences.end()) {
            page.number(confidence->second);
        } else {
            page << "null";
        }
        page << "]";
    }
    page << "]";
}

// One row per match: primary function (4 fields), secondary function (4),
// similarity, confidence, algorithm number, blocks (3), instructions (3),
// primary shard, secondary shard (-1: no detail), change class, changed
// instructions.
void writeRows(CJsonStream& page, const CFunctionMatches& matches, const CDetailPlan& plan,
               CAlgorithmTable& algorithms, const CReportChanges& changes) {
    // `row` counts the matches in iteration order, and the detail plan and the change classes are
    // indexed by that same number. Skipping or reordering matches here would attach the wrong
    // shard and class to a row.
    CProgress progress("writing the report's table", matches.size());
    page << ",\n\"rows\":[";
    std::size_t row = 0;
    for (const CFunctionMatch& match : matches) {
        const CPairFigures figures = computePairFigures(match);
        page << (row == 0 ? "\n[" : ",\n[");
        writeFunction(page, *match.getPrimary());
        page << ",";
        writeFunction(page, *match.getSecondary());
        page << ",";
        page.number(match.getSimilarity());
        page << ",";
        page.number(match.getConfidence());
        // The row stores a number instead of the algorithm's name. The list this number points
        // into is written from the same table after the rows.
        page << "," << std::to_string(algorithms.indexOf(match.getAlgorithmName())) << ",";
        writeTriple(page, figures.m_BasicBlocks);
        page << ",";
        writeTriple(page, figures.m_Instructions);
        page << "," << std::to_string(plan.m_PrimaryShard[row]) << ","
             << std::to_string(plan.m_SecondaryShard[row]);
        // Goes directly into the stream's pending text and brings its own leading comma. Without
        // change classes it still adds two fields (-1 and 0), so a row has the same length in both
        // cases.
        changes.appendRowFields(page.text(), static_cast<uint32_t>(row));
        page << "]";
        page.flushIfFull();
        // The increment comes last because the shard lookups and the change fields above still
        // need the number of the current row.
        progress.update(++row);
    }
    page << "]";
}

// Per function: address, names, library flag (4 fields), its detail shard
// (-1: none).
void writeUnmatched(CJsonStream& page, const char* side,
                    const std::vector<const CFlowGraph*>& functions,
                    const std::vector<int32_t>& shards) {
    // `side` is written without escaping, so it has to be a plain literal such as "primary".
    page << "\"" << side << "\":[";
    bool first = true;
    std::size_t index = 0;
    for (const CFlowGraph* function : functions) {
        page << (first ? "\n[" : ",\n[");
        first = false;
        writeFunction(page, *function);
        // `shards` runs parallel to `functions`: both follow the order of unmatchedFunctions, and
        // library functions keep their place there with shard -1. Filtering one list without the
        // other would shift every later shard number.
        page << "," << std::to_string(shards[index++]) << "]";
        page.flushIfFull();
    }
    page << "]";
}

// The file name part of `path`.
std::string fileNameOf(const std::string& path) {
    // "out/P vs S.files" gives "P vs S.files"; a path without a slash is returned whole.
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Ends inside the opened data element, so the JSON has to follow immediately and writePageTail has
// to close the element.
void writePageHead(CJsonStream& page) {
    // No source outside the page and its detail folder is allowed: the page
    // cannot reach the network even if it tried.
    page << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
            "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
            "script-src 'unsafe-inline' 'self' file:; style-src 'unsafe-inline'\">\n"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
            "<title>Tavrel report</title>\n<style>\n"
         << reportStyle() << "</style>\n</head>\n<body>\n"
         << "<noscript>This report needs JavaScript.</noscript>\n"
            "<main id=\"report\"></main>\n<script type=\"application/json\" "
            "id=\"velmora-data\">";
}

// The order matters: the inline scripts run while the page is being parsed, so the data and shard
// elements must already stand before them, and the layout library comes ahead of the report
// script. `shards` is empty when the detail lies in the folder.
void writePageTail(CJsonStream& page,
                   const std::vector<std::pair<std::string, std::string>>& shards) {
    page << "</script>\n";
    for (const auto& [name, json] : shards) {
        // Name and JSON are written as they are. Escaping for a script element has to be done
        // while the shard is built, since a "</script>" inside a text would end the element early.
        page << "<script type=\"application/json\" id=\"velmora-shard-" << name << "\">" << json
             << "</script>\n";
        page.flushIfFull();
    }
    // The layout library's licence: src/output/report/vendor/LICENSE.
    page << "<script>\n/* @dagrejs/dagre, MIT licence */\n"
         << layoutScript() << "\n</script>\n<script>\n"
         << reportScript() << "</script>\n</body>\n</html>\n";
}

} // namespace

// A null `changes` is allowed and gives a report without change classes. With a limit of 0 the
// detail leaves the page as soon as one instruction needs it, because the comparison in write() is
// "at most".
CHtmlReportWriter::CHtmlReportWriter(const std::string& path, std::string primaryFlowGraphs,
                                     std::string secondaryFlowGraphs, uint64_t inlineInstructions,
                                     std::shared_ptr<CChangeSource> changes)
    : m_Path(path), m_PrimaryFlowGraphs(std::move(primaryFlowGraphs)),
      m_SecondaryFlowGraphs(std::move(secondaryFlowGraphs)),
      m_InlineInstructions(inlineInstructions), m_Changes(std::move(changes)) {}

// The test is case-sensitive: "a/P vs S.html" gives "a/P vs S.files", while "report.HTML" gives
// "report.HTML.files". Comparing the sizes first keeps the subtraction from wrapping on a path
// shorter than the extension.
std::string CHtmlReportWriter::detailFolderOf(const std::string& path) {
    const std::string extension = ".html";
    const bool hasExtension =
        path.size() >= extension.size() &&
        path.compare(path.size() - extension.size(), extension.size(), extension) == 0;
    return (hasExtension ? path.substr(0, path.size() - extension.size()) : path) + ".files";
}

// Plans the detail, sends its shards to the page's list or to the folder, then writes the page and
// puts everything in place. The detail has to be done before the page, which states the reasons
// for missing texts and may carry the shards itself.
void CHtmlReportWriter::write(const CFinishedDiff& diff) {
    const CFunctionMatches& matches = diff.m_Matches;
    // `changes` keeps a reference to the diff and the pointer to the classes, so both have to last
    // until the page is written. Without a change source the program paths are empty.
    const CReportChanges changes(diff, m_Changes ? &m_Changes->get(diff) : nullptr,
                                 m_Changes ? m_Changes->primaryProgramPath() : std::string(),
                                 m_Changes ? m_Changes->secondaryProgramPath() : std::string());
    const std::vector<bool> detailRows = changes.detailRows();
    const CDetailPlan plan = planDetail(matches, {}, &detailRows);
    const std::string folderPath = detailFolderOf(m_Path);
    // Both kinds of detail count against the limit. With a limit of 100000, 70000 instructions of
    // matches and 30000 of unmatched functions stay in the page; one more moves all detail to the
    // folder.
    const bool inPage =
        plan.m_Instructions + changes.unmatchedInstructions() <= m_InlineInstructions;

    // The page and its folder appear together, or neither does.
    COutputCommit commit;
    // Detail first: in the page it is held until the page is written (its
    // size is bounded by the inline limit); in the folder it is written now.
    std::unique_ptr<COutputFolder> folder;
    std::vector<std::pair<std::string, std::string>> pageShards;
    CShardSink sink;
    if (inPage) {
        sink = [&](const std::string& name, const std::string& json) {
            pageShards.emplace_back(name, json);
        };
    } else {
        // Created only in this branch, so a report that fits into its page makes no folder.
        folder = std::make_unique<COutputFolder>(folderPath);
        sink = [&](const std::string& name, const std::string& json) {
            COutputFile file(folder->file(name + ".js"));
            // A shard file is a script calling velmoraShard, not plain JSON: the page's content
            // policy lets scripts load from beside it, while default-src 'none' blocks fetching
            // data.
            file.stream() << "velmoraShard(\"" << name << "\",\n" << json << ");\n";
            file.commit();
        };
    }
    // Shared by both detail passes and the table rows, so that a number means the same algorithm
    // in all of them.
    CAlgorithmTable algorithms;
    std::string failures[2];
    const CDetailExtras extras = [&changes](std::string& json, uint32_t row, bool primary,
                                            const CFunctionTexts* texts) {
        changes.appendDetail(json, row, primary, texts);
    };
    failures[0] =
        writeDetailShards(true, matches, plan, m_PrimaryFlowGraphs, algorithms, sink, extras);
    failures[1] =
        writeDetailShards(false, matches, plan, m_SecondaryFlowGraphs, algorithms, sink, extras);
    for (const bool primary : {true, false}) {
        const std::string failure = changes.writeUnmatchedShards(
            primary, primary ? m_PrimaryFlowGraphs : m_SecondaryFlowGraphs, sink);
        // Each side keeps its first reason. A file that fails for the matches and again for the
        // unmatched functions is reported once.
        std::string& slot = failures[primary ? 0 : 1];
        slot = slot.empty() ? failure : slot;
    }
    for (const std::string& failure : failures) {
        if (!failure.empty()) {
            CLogMessage().stream()
                << logLinePrefix << "warning: the report " << m_Path
                << " shows no instruction texts for some functions: " << failure << logLineSuffix;
        }
    }

    COutputFile file(m_Path);
    CJsonStream page(file.stream(), EJsonTarget::HtmlScript);
    writePageHead(page);
    writeSummary(page, diff, matches.size());
    // Fits between the two calls around it because its text starts with a comma, and is empty when
    // there are no classes.
    changes.appendSummary(page.text());
    writeRows(page, matches, plan, algorithms, changes);
    page << ",\n\"unmatched\":{";
    writeUnmatched(page, "primary", unmatchedFunctions(diff.m_Primary.m_FlowGraphs, matches, true),
                   changes.unmatchedShards(true));
    page << ",\n";
    writeUnmatched(page, "secondary",
                   unmatchedFunctions(diff.m_Secondary.m_FlowGraphs, matches, false),
                   changes.unmatchedShards(false));
    page << "},\n\"algorithms\":[";
    for (std::size_t i = 0; i < algorithms.names().size(); ++i) {
        page << (i == 0 ? "" : ",");
        page.string(algorithms.names()[i]);
    }
    page << "],\n\"detail\":{\"folder\":";
    if (inPage) {
        // null tells the page that the shards are inside it.
        page << "null";
    } else {
        // Only the folder's name is stored, not its path, so the page and the folder can be moved
        // together.
        page.string(fileNameOf(folderPath));
    }
    page << ",\"textProblems\":[";
    // Two entries in the order primary, secondary are written even when both are empty, so the
    // position tells the side.
    page.string(failures[0]);
    page << ",";
    page.string(failures[1]);
    page << "]}}\n";
    writePageTail(page, pageShards);
    // Has to come before the file is committed; otherwise the buffered end of the page would be
    // missing from it.
    page.flush();

    if (folder) {
        folder->commit();
    } else {
        // An earlier report at this path may have left a folder whose shards do not belong to the
        // new page.
        discardOutputFolder(folderPath);
    }
    file.commit();
    // Stays last, after both the folder and the page are committed. `commit` is declared before
    // them, so when an exception unwinds it is destroyed after them.
    commit.commit();
}
