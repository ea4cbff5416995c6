// The report's change view; see htmlreportchanges.h.
#include "htmlreportchanges.h"

#include "demangle.h"
#include "diffview.h"
#include "flowgraph.h"
#include "instructiontexts.h"
#include "jsontext.h"

#include <algorithm>
#include <exception>
#include <map>
#include <stdexcept>

namespace {

// Limits callers and callees separately, so one function lists up to 400 links. The page's data
// does not say that a list was cut.
constexpr std::size_t MOST_CALLS = 200;

// Binary search, so `entries` has to be sorted by address. The result points into `entries` and
// holds only while that vector is unchanged; null means the address is not there.
template <typename Entries>
const uint32_t* lookup(const Entries& entries, uint64_t address) {
    const auto found = std::lower_bound(entries.begin(), entries.end(), address,
                                        [](const std::pair<uint64_t, uint32_t>& entry,
                                           uint64_t value) { return entry.first < value; });
    // lower_bound stops at the first entry not below the address, which need not be equal: with
    // entries 0x10 and 0x30, looking for 0x20 lands on 0x30 and has to give null.
    return found != entries.end() && found->first == address ? &found->second : nullptr;
}

} // namespace

// Keeps references and pointers into `diff` and `classes`, so both have to outlive this object.
// The row numbers, unmatched indices and shard numbers fixed here are what the page's table, links
// and detail refer to.
CReportChanges::CReportChanges(const CFinishedDiff& diff, const CChangeClasses* classes,
                               const std::string& primaryProgram,
                               const std::string& secondaryProgram)
    : m_Diff(diff),
      m_Classes(classes), m_Symbols{CSideSymbols(diff.m_Primary.m_CallGraph, diff.m_Matches, true),
                                    CSideSymbols(diff.m_Secondary.m_CallGraph, diff.m_Matches,
                                                 false)},
      m_Strings{std::make_unique<CProgramStrings>(primaryProgram),
                std::make_unique<CProgramStrings>(secondaryProgram)} {
    // Set here and not in the initialiser list, because m_Symbols is declared before m_Strings and
    // is therefore built first, when the string readers do not exist yet.
    m_Symbols[0].setStrings(m_Strings[0].get());
    m_Symbols[1].setStrings(m_Strings[1].get());
    // A row number is the match's position in m_Matches, which is also how the change classes are
    // indexed.
    for (const CFunctionMatch& match : diff.m_Matches) {
        const uint32_t row = static_cast<uint32_t>(m_Rows.size());
        m_RowOf[0].emplace_back(match.getPrimaryAddress(), row);
        m_RowOf[1].emplace_back(match.getSecondaryAddress(), row);
        m_Rows.push_back(&match);
    }
    for (int side = 0; side < 2; ++side) {
        // The matches cannot be in address order for both sides in general, and lookup() needs
        // that order.
        std::sort(m_RowOf[side].begin(), m_RowOf[side].end());
        const CFlowGraphs& functions =
            side == 0 ? diff.m_Primary.m_FlowGraphs : diff.m_Secondary.m_FlowGraphs;
        m_AllUnmatched[side] = unmatchedFunctions(functions, diff.m_Matches, side == 0);
        for (uint32_t i = 0; i < m_AllUnmatched[side].size(); ++i) {
            const CFlowGraph* function = m_AllUnmatched[side][i];
            // Not sorted here: lookup() relies on unmatchedFunctions giving the functions in
            // address order.
            m_UnmatchedOf[side].emplace_back(function->getEntryPointAddress(), i);
            // Library functions and functions without basic blocks get no detail, but they keep
            // their index in m_UnmatchedOf, so links still reach their rows. The shard loop below
            // and this test have to agree, or the inline limit would count other functions than
            // are written.
            if (!function->isLibrary() && function->getBasicBlockCount() > 0) {
                m_Unmatched[side].push_back(function);
            }
        }
        // Shards cut as the matches' detail is.
        m_UnmatchedShard[side].assign(m_AllUnmatched[side].size(), -1);
        const CShardLimits limits;
        uint64_t instructions = 0;
        uint32_t count = 0;
        for (uint32_t i = 0; i < m_AllUnmatched[side].size(); ++i) {
            const CFlowGraph* function = m_AllUnmatched[side][i];
            if (function->isLibrary() || function->getBasicBlockCount() == 0) {
                continue;
            }
            // A shard is opened only when a function needs it, so no empty one is left at the end
            // when the last function fills its shard exactly.
            if (count == 0) {
                ++m_UnmatchedShardCount[side];
            }
            m_UnmatchedShard[side][i] = static_cast<int32_t>(m_UnmatchedShardCount[side] - 1);
            instructions += function->getInstructions().size();
            // The function that reaches the limit stays in the current shard, which may thus
            // exceed it. If the limit were 100 instructions, functions of 60, 50 and 10 would go
            // to shards 0, 0 and 1.
            if (instructions >= limits.m_Instructions || ++count >= limits.m_Functions) {
                instructions = 0;
                count = 0;
            }
        }
    }
}

std::vector<bool> CReportChanges::detailRows() const {
    std::vector<bool> rows(m_Rows.size(), false);
    for (uint32_t row = 0; row < m_Rows.size(); ++row) {
        // Either test is enough: a match that isChanged passes over still gets detail when its
        // class counts as a change. Without classes the first test decides alone.
        rows[row] = isChanged(*m_Rows[row]) ||
                    (m_Classes != nullptr && isChangedClass((*m_Classes)[row].m_Class));
    }
    return rows;
}

void CReportChanges::appendRowFields(std::string& out, uint32_t row) const {
    if (m_Classes == nullptr) {
        // -1 marks a missing class because 0 is itself a class number.
        out += ",-1,0";
        return;
    }
    const CFunctionChange& change = (*m_Classes)[row];
    // The enumerator's value goes into the page's data, so reordering EChangeClass changes what a
    // stored number means.
    out += ',' + std::to_string(static_cast<int>(change.m_Class)) + ',' +
           std::to_string(change.m_ChangedInstructions);
}

void CReportChanges::appendSummary(std::string& out) const {
    if (m_Classes == nullptr) {
        return;
    }
    const CChangeSummary& summary = m_Classes->summary();
    out += ",\n\"changes\":{\"counts\":[";
    // One count per class, 0 to 3, at the position of the class number.
    for (int change = 0; change < 4; ++change) {
        out += (change == 0 ? "" : ",") + std::to_string(summary.m_Counts[change]);
    }
    out += "],\"added\":" + std::to_string(summary.m_Added) +
           ",\"removed\":" + std::to_string(summary.m_Removed) + ",\"line\":";
    appendJsonString(out, summary.line(), EJsonTarget::HtmlScript);
    out += ",\"problem\":";
    appendJsonString(out, m_Classes->problem(), EJsonTarget::HtmlScript);
    out += '}';
}

// A matched function gives its row and -1, as in [address,"main",12,-1]; an unmatched one gives -1
// and its index; one found in neither list gives -1 twice, leaving nothing to link to.
void CReportChanges::appendLink(std::string& out, bool primary, uint64_t address) const {
    const int side = primary ? 0 : 1;
    const CCallGraph& callGraph =
        primary ? m_Diff.m_Primary.m_CallGraph : m_Diff.m_Secondary.m_CallGraph;
    const CCallGraph::Vertex vertex = callGraph.getVertex(address);
    const std::string raw =
        vertex == CCallGraph::ms_InvalidVertex ? std::string() : callGraph.getName(vertex);
    const std::string demangled = demangleName(raw);
    out += '[';
    appendJsonAddress(out, address);
    out += ',';
    // demangleName gives an empty string for a name that is not mangled; readableName then works
    // from the raw name, which is empty too when the call graph has no such address.
    appendJsonString(out, demangled.empty() ? readableName(raw, address) : demangled,
                     EJsonTarget::HtmlScript);
    const uint32_t* row = lookup(m_RowOf[side], address);
    const uint32_t* unmatched = lookup(m_UnmatchedOf[side], address);
    out += ',' + (row ? std::to_string(*row) : std::string("-1")) + ',' +
           (unmatched ? std::to_string(*unmatched) : std::string("-1")) + ']';
}

void CReportChanges::appendCalls(std::string& out, bool primary, const CFlowGraph& function) const {
    const CCallGraph& callGraph =
        primary ? m_Diff.m_Primary.m_CallGraph : m_Diff.m_Secondary.m_CallGraph;
    const CCallGraph::Vertex vertex = callGraph.getVertex(function.getEntryPointAddress());
    out += ",\"x\":[";
    // Callers come first, then callees. Both arrays are written even without a vertex, giving
    // "x":[[],[]].
    for (const bool outgoing : {false, true}) {
        out += outgoing ? ",[" : "[";
        if (vertex != CCallGraph::ms_InvalidVertex) {
            // Each neighbour once, in address order, at most MOST_CALLS.
            std::vector<uint64_t> others;
            callGraph.forEachCall(vertex, outgoing, [&](const auto&, CCallGraph::Vertex other) {
                others.push_back(callGraph.getAddress(other));
            });
            // unique removes only neighbouring duplicates, so the sort has to precede it.
            std::sort(others.begin(), others.end());
            others.erase(std::unique(others.begin(), others.end()), others.end());
            // Cut after the duplicates are gone, so the limit counts functions and not calls: 300
            // calls to 150 functions keep all 150.
            others.resize(std::min(others.size(), MOST_CALLS));
            for (std::size_t i = 0; i < others.size(); ++i) {
                out += i == 0 ? "" : ",";
                appendLink(out, primary, others[i]);
            }
        }
        out += ']';
    }
    out += ']';
}

void CReportChanges::appendKeys(std::string& out, bool primary, const CFlowGraph& function,
                                const CFunctionTexts* texts) const {
    out += ",\"k\":";
    // The keys are matched to instructions by position, so texts that do not agree with the
    // function are treated like missing ones. "k" is then null and "n" is left out.
    if (texts == nullptr || !textsAgree(function, *texts)) {
        out += "null";
        return;
    }
    out += '[';
    const std::vector<CNormalisedInstruction> normalised =
        normaliseFunction(*texts, function, m_Symbols[primary ? 0 : 1], true);
    for (std::size_t i = 0; i < normalised.size(); ++i) {
        out += (i == 0 ? "" : ",") + std::to_string(keyHash(normalised[i].m_Key));
    }
    // "n": the texts with names in place of addresses, where they differ.
    out += "],\"n\":[";
    bool first = true;
    for (std::size_t i = 0; i < normalised.size(); ++i) {
        // The same index serves both lists, so normaliseFunction has to return its entries in the
        // order of the texts.
        if (normalised[i].m_Named && normalised[i].m_Display != texts->m_Instructions[i].m_Text) {
            // Only differing texts are stored, each with its instruction's position, as in
            // [[3,"call main"]].
            out += (first ? "[" : ",[") + std::to_string(i) + ',';
            first = false;
            appendJsonString(out, normalised[i].m_Display, EJsonTarget::HtmlScript);
            out += ']';
        }
    }
    out += ']';
}

// Appends to an entry the caller has opened, and each part begins with its own comma. `texts` may
// be null; the calls and the differing positions are written all the same.
void CReportChanges::appendDetail(std::string& out, uint32_t row, bool primary,
                                  const CFunctionTexts* texts) const {
    const CFlowGraph& function =
        primary ? *m_Rows[row]->getPrimary() : *m_Rows[row]->getSecondary();
    appendKeys(out, primary, function, texts);
    appendCalls(out, primary, function);
    // A function of equal structure: which instructions differ is known.
    if (primary && m_Classes != nullptr) {
        const EChangeClass change = (*m_Classes)[row].m_Class;
        // For other classes "dp" is absent, which differs from an empty list.
        if (change == EChangeClass::Moved || change == EChangeClass::Operands) {
            out += ",\"dp\":[";
            const std::vector<uint32_t>& positions = m_Classes->differingPositions(row);
            for (std::size_t i = 0; i < positions.size(); ++i) {
                out += (i == 0 ? "" : ",") + std::to_string(positions[i]);
            }
            out += ']';
        }
    }
}

// Added to the matches' detail when the writer decides between page and folder.
uint64_t CReportChanges::unmatchedInstructions() const {
    uint64_t total = 0;
    for (const auto& side : m_Unmatched) {
        for (const CFlowGraph* function : side) {
            total += function->getInstructions().size();
        }
    }
    return total;
}

// Runs in two passes: functions whose texts are read from the file are written as they arrive,
// then the rest without texts. Every shard number given out in the constructor thus gets its
// shard, even if the file cannot be read.
std::string CReportChanges::writeUnmatchedShards(bool primary, const std::string& flowGraphsPath,
                                                 const CShardSink& sink) const {
    const int side = primary ? 0 : 1;
    const std::vector<const CFlowGraph*>& all = m_AllUnmatched[side];
    const std::vector<int32_t>& shardOf = m_UnmatchedShard[side];
    std::vector<uint64_t> addresses;
    // Counts the entries each shard still waits for, so that a finished shard goes to the sink at
    // once and its memory is freed.
    std::vector<uint32_t> remaining(m_UnmatchedShardCount[side], 0);
    for (uint32_t i = 0; i < all.size(); ++i) {
        if (shardOf[i] >= 0) {
            addresses.push_back(all[i]->getEntryPointAddress());
            ++remaining[static_cast<std::size_t>(shardOf[i])];
        }
    }
    const std::string prefix = primary ? "up" : "us";
    // Several shards can be open together, since the texts need not arrive in the order in which
    // the shards were cut.
    std::map<int32_t, std::string> open;
    std::vector<bool> written(all.size(), false);
    // Has to run once per function with a shard; the countdown below depends on it.
    const auto emit = [&](uint32_t index, const CFunctionTexts* texts) {
        written[index] = true;
        const int32_t shard = shardOf[index];
        std::string& json = open[shard];
        // An empty string means a new shard, whose object is opened here. Entries are keyed by
        // unmatched index, giving {"4":{...}, "7":{...}}.
        json += json.empty() ? "{\"" : ",\n\"";
        json += std::to_string(index) + "\":{";
        appendStructure(json, *all[index], "b", "e");
        json += ',';
        appendTexts(json, *all[index], texts);
        appendKeys(json, primary, *all[index], texts);
        appendCalls(json, primary, *all[index]);
        json += '}';
        if (--remaining[static_cast<std::size_t>(shard)] == 0) {
            json += "}\n";
            sink(prefix + std::to_string(shard), json);
            // `json` refers to the erased string, so nothing may use it after this.
            open.erase(shard);
        }
    };
    std::string failure;
    // The file is not opened when no path is given or no function of this side needs detail.
    if (!flowGraphsPath.empty() && !addresses.empty()) {
        failure = readReportTexts(flowGraphsPath, addresses, [&](const CFunctionTexts& texts) {
            const uint32_t* index = lookup(m_UnmatchedOf[side], texts.m_EntryPoint);
            if (index != nullptr && shardOf[*index] >= 0) {
                emit(*index, &texts);
            }
        });
    }
    // Picks up the functions the file did not deliver; they keep their structure and calls, with
    // null in place of the texts.
    for (uint32_t index = 0; index < all.size(); ++index) {
        if (shardOf[index] >= 0 && !written[index]) {
            emit(index, nullptr);
        }
    }
    return failure;
}
