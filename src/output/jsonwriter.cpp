// The streamed JSON results file; the schema is docs/json.md.
#include "jsonwriter.h"

#include "changeclass.h"
#include "demangle.h"
#include "diffview.h"
#include "jsonstream.h"
#include "outputfile.h"
#include "progress.h"
#include "version.h"

#include <ostream>

namespace {

// {"matched":…,"primary":…,"secondary":…}
void writeTriple(CJsonStream& json, const CTriple& triple) {
    json.text() += "{\"matched\":" + std::to_string(triple.m_Matched) +
                   ",\"primary\":" + std::to_string(triple.m_Primary) +
                   ",\"secondary\":" + std::to_string(triple.m_Secondary) + "}";
}

// {"address":…,"name":…[,"demangled":…],"library":…}
void writeFunction(CJsonStream& json, const CFlowGraph& function) {
    json.text() += "{";
    json.key("address");
    json.address(function.getEntryPointAddress());
    json.text() += ',';
    json.key("name");
    json.string(function.getName());
    const std::string demangled = demangleName(function.getName());
    // An empty result means there is no demangled form to show; the key is then left out instead
    // of being written as an empty string.
    if (!demangled.empty()) {
        json.text() += ',';
        json.key("demangled");
        json.string(demangled);
    }
    json.text() += ',';
    json.key("library");
    json.boolean(function.isLibrary());
    json.text() += '}';
}

// The totals are passed in because they come from the figures of the whole diff, while the names,
// the hash and the MD index are read from the call graph. The caller has to pair both for the same
// side.
void writeProgram(CJsonStream& json, const CCallGraph& callGraph, const CSideTotals& totals) {
    json.text() += '{';
    json.key("file");
    json.string(callGraph.getFilename());
    json.text() += ',';
    json.key("executable");
    json.string(callGraph.getExeFilename());
    json.text() += ',';
    json.key("hash");
    json.string(callGraph.getExeHash());
    json.text() += ',';
    json.key("mdIndex");
    json.number(callGraph.getMdIndex());
    json.text() += ",\"functions\":" + std::to_string(totals.m_Functions) +
                   ",\"libraryFunctions\":" + std::to_string(totals.m_LibraryFunctions) +
                   ",\"basicBlocks\":" + std::to_string(totals.m_BasicBlocks) +
                   ",\"instructions\":" + std::to_string(totals.m_Instructions) +
                   ",\"edges\":" + std::to_string(totals.m_Edges) + '}';
}

void writeBlockMatch(CJsonStream& json, const CFunctionMatch& match,
                     const CBasicBlockMatch& block) {
    const CFlowGraph& primary = *match.getPrimary();
    const CFlowGraph& secondary = *match.getSecondary();
    const CInstructionMatchRange instructions = match.getInstructionMatches(block);
    json.text() += '{';
    json.key("primary");
    json.address(block.getPrimaryAddress());
    json.text() += ',';
    json.key("secondary");
    json.address(block.getSecondaryAddress());
    json.text() += ',';
    json.key("algorithm");
    json.string(block.getAlgorithmName());
    json.text() += ',';
    json.key("instructions");
    writeTriple(json,
                {static_cast<uint32_t>(instructions.size()),
                 primary.getInstructionCount(primary.getVertex(block.getPrimaryAddress())),
                 secondary.getInstructionCount(secondary.getVertex(block.getSecondaryAddress()))});
    json.text() += ',';
    json.key("instructionMatches");
    json.text() += '[';
    bool first = true;
    for (const auto& [primaryInstruction, secondaryInstruction] : instructions) {
        json.text() += first ? "[" : ",[";
        first = false;
        json.address(primary.getInstructionAddress(*primaryInstruction));
        json.text() += ',';
        json.address(secondary.getInstructionAddress(*secondaryInstruction));
        json.text() += ']';
    }
    json.text() += "]}";
}

void writeMatch(CJsonStream& json, const CFunctionMatch& match, const CFunctionChange* change) {
    const CPairFigures figures = computePairFigures(match);
    json.text() += '{';
    json.key("primary");
    writeFunction(json, *match.getPrimary());
    json.text() += ',';
    json.key("secondary");
    writeFunction(json, *match.getSecondary());
    json.text() += ',';
    json.key("similarity");
    json.number(match.getSimilarity());
    json.text() += ',';
    json.key("confidence");
    json.number(match.getConfidence());
    json.text() += ',';
    json.key("algorithm");
    json.string(match.getAlgorithmName());
    if (change != nullptr) {
        json.text() += ",\"change\":\"";
        json.text() += changeClassName(change->m_Class);
        json.text() +=
            "\",\"changedInstructions\":" + std::to_string(change->m_ChangedInstructions);
    }
    json.text() += ',';
    json.key("basicBlocks");
    writeTriple(json, figures.m_BasicBlocks);
    json.text() += ',';
    json.key("edges");
    writeTriple(json, figures.m_Edges);
    json.text() += ',';
    json.key("instructions");
    writeTriple(json, figures.m_Instructions);
    json.text() += ',';
    json.key("blockMatches");
    json.text() += '[';
    bool first = true;
    for (const CBasicBlockMatch& block : match.getBasicBlockMatches()) {
        if (!first) {
            json.text() += ',';
        }
        first = false;
        writeBlockMatch(json, match, block);
        json.flushIfFull();
    }
    json.text() += "]}";
}

void writeSteps(CJsonStream& json, const CDiffFigures& figures) {
    json.key("steps");
    json.text() += '[';
    bool first = true;
    for (const auto& [name, count] : figures.m_Histogram) {
        json.text() += first ? "\n{" : ",\n{";
        first = false;
        json.key("name");
        json.string(name);
        json.text() += ",\"matches\":" + std::to_string(count);
        // The histogram decides which steps are listed. A step without an entry in the confidence
        // map still appears, with its name and count but no "confidence" key.
        const auto confidence = figures.m_Confidences.find(name);
        if (confidence != figures.m_Confidences.end()) {
            json.text() += ',';
            json.key("confidence");
            json.number(confidence->second);
        }
        json.text() += '}';
    }
    json.text() += "]";
}

// Writes the key as well as the array, so the caller must have an object open. With no functions
// the result is an empty array, not a missing key.
void writeUnmatched(CJsonStream& json, const char* side,
                    const std::vector<const CFlowGraph*>& functions) {
    json.key(side);
    json.text() += '[';
    bool first = true;
    for (const CFlowGraph* function : functions) {
        json.text() += first ? "\n" : ",\n";
        first = false;
        writeFunction(json, *function);
        json.flushIfFull();
    }
    json.text() += ']';
}

// "changes": the counts per change class, added and removed functions.
void writeChangeSummary(CJsonStream& json, const CChangeSummary& summary) {
    json.key("changes");
    json.text() += '{';
    for (const EChangeClass change : {EChangeClass::Identical, EChangeClass::Moved,
                                      EChangeClass::Operands, EChangeClass::Structure}) {
        json.key(changeClassName(change));
        json.count(summary.count(change));
        json.text() += ',';
    }
    json.text() += "\"added\":" + std::to_string(summary.m_Added) +
                   ",\"removed\":" + std::to_string(summary.m_Removed) + "},\n";
}

} // namespace

CJsonWriter::CJsonWriter(const std::string& path, std::shared_ptr<CChangeSource> changes)
    : m_Path(path), m_Changes(std::move(changes)) {}

void CJsonWriter::write(const CFinishedDiff& diff) {
    const CFunctionMatches& matches = diff.m_Matches;
    const CDiffFigures& figures = diff.m_Figures;
    const CChangeClasses* changes = m_Changes ? &m_Changes->get(diff) : nullptr;
    COutputFile file(m_Path);
    CJsonStream json(file.stream());
    json.text() += "{\"format\":\"velmora-results\",\"formatVersion\":1,\n";
    json.key("version");
    json.string(PRODUCT_VERSION);
    json.text() += ",\n";
    json.key("primary");
    writeProgram(json, diff.m_Primary.m_CallGraph, sideTotals(figures, true));
    json.text() += ",\n";
    json.key("secondary");
    writeProgram(json, diff.m_Secondary.m_CallGraph, sideTotals(figures, false));
    json.text() += ",\n";
    json.key("similarity");
    json.number(figures.m_Similarity);
    json.text() += ',';
    json.key("confidence");
    json.number(figures.m_Confidence);
    json.text() += ",\n";
    json.key("functions");
    writeTriple(json, {static_cast<uint32_t>(matches.size()), sideTotals(figures, true).m_Functions,
                       sideTotals(figures, false).m_Functions});
    json.text() += ',';
    json.key("basicBlocks");
    writeTriple(json, diffTriple(figures, "basicBlock", "basicBlocks"));
    json.text() += ',';
    json.key("instructions");
    writeTriple(json, diffTriple(figures, "instruction", "instructions"));
    json.text() += ',';
    json.key("edges");
    writeTriple(json, diffTriple(figures, "flowGraph edge", "flowGraph edges"));
    json.text() += ",\n";
    if (changes != nullptr) {
        writeChangeSummary(json, changes->summary());
    }
    writeSteps(json, figures);
    json.text() += ",\n";

    CProgress progress("writing " + m_Path, matches.size());
    json.key("matches");
    json.text() += '[';
    uint64_t done = 0;
    for (const CFunctionMatch& match : matches) {
        json.text() += done == 0 ? "\n" : ",\n";
        writeMatch(json, match, changes != nullptr ? &(*changes)[done] : nullptr);
        json.flushIfFull();
        progress.update(++done);
    }
    json.text() += "],\n";
    json.key("unmatched");
    json.text() += '{';
    writeUnmatched(json, "primary", unmatchedFunctions(diff.m_Primary.m_FlowGraphs, matches, true));
    json.text() += ",\n";
    writeUnmatched(json, "secondary",
                   unmatchedFunctions(diff.m_Secondary.m_FlowGraphs, matches, false));
    json.text() += "}}\n";
    json.flush();
    file.commit();
}
