// Listings and their unified diff; see changelisting.h.
#include "changelisting.h"

#include "diffview.h"
#include "flowgraph.h"
#include "instructionnormaliser.h"
#include "instructiontexts.h"
#include "programstrings.h"
#include "sequencediff.h"

#include <algorithm>
#include <stdexcept>

namespace {

std::vector<CListingLine> listingOf(const CFunctionTexts& texts, const CFlowGraph& function,
                                    const CSideSymbols& symbols) {
    const std::vector<CNormalisedInstruction> normalised =
        normaliseFunction(texts, function, symbols, true);
    std::vector<CListingLine> lines;
    lines.reserve(normalised.size() + function.getBasicBlockCount());
    std::size_t index = 0;
    for (CFlowGraph::Vertex block = 0; block < function.getBasicBlockCount(); ++block) {
        const std::string label = ".B" + std::to_string(block) + ":";
        lines.push_back({keyHash(label), label});
        for (std::size_t i = 0; i < function.getInstructionCount(block); ++i, ++index) {
            lines.push_back({keyHash(normalised[index].m_PlainKey),
                             "    " + normalised[index].m_Display, normalised[index].m_DataAddress,
                             normalised[index].m_FunctionAddress, static_cast<int64_t>(index)});
        }
    }
    return lines;
}

// Reads one side's listings into `pairs`.
std::string readSide(bool primary, const CCallGraph& callGraph, const CFunctionMatches& matches,
                     const std::vector<const CFunctionMatch*>& chosen, const std::string& path,
                     const std::string& programPath, std::vector<CListingPair>& pairs,
                     std::vector<bool>& read) {
    CSideSymbols symbols(callGraph, matches, primary);
    std::vector<std::pair<uint64_t, std::size_t>> wanted;
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        wanted.emplace_back(
            primary ? chosen[i]->getPrimaryAddress() : chosen[i]->getSecondaryAddress(), i);
    }
    std::sort(wanted.begin(), wanted.end());
    std::vector<uint64_t> addresses;
    for (const auto& [address, index] : wanted) {
        addresses.push_back(address);
    }
    addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
    if (path.empty() || addresses.empty()) {
        return std::string();
    }
    const CProgramStrings strings(programPath);
    symbols.setStrings(&strings);
    try {
        readInstructionTexts(path, addresses, [&](const CFunctionTexts& texts) {
            auto found = std::lower_bound(wanted.begin(), wanted.end(),
                                          std::make_pair(texts.m_EntryPoint, std::size_t{0}));
            for (; found != wanted.end() && found->first == texts.m_EntryPoint; ++found) {
                const CFlowGraph& function = primary ? *chosen[found->second]->getPrimary()
                                                     : *chosen[found->second]->getSecondary();
                if (!textsAgree(function, texts)) {
                    continue;
                }
                CListingPair& pair = pairs[found->second];
                (primary ? pair.m_Primary : pair.m_Secondary) = listingOf(texts, function, symbols);
                read[found->second * 2 + (primary ? 0 : 1)] = true;
            }
        });
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& error) {
        return error.what();
    }
    return std::string();
}

} // namespace

std::vector<CListingPair>
readListings(const CCallGraph& primaryCallGraph, const CCallGraph& secondaryCallGraph,
             const CFunctionMatches& matches, const std::vector<uint32_t>& rows,
             const std::string& primaryPath, const std::string& secondaryPath, std::string& problem,
             const std::string& primaryProgram, const std::string& secondaryProgram) {
    std::vector<const CFunctionMatch*> byRow;
    byRow.reserve(matches.size());
    for (const CFunctionMatch& match : matches) {
        byRow.push_back(&match);
    }
    std::vector<const CFunctionMatch*> chosen;
    for (const uint32_t row : rows) {
        chosen.push_back(byRow.at(row));
    }
    std::vector<CListingPair> pairs(chosen.size());
    std::vector<bool> read(chosen.size() * 2, false);
    const std::string problems[2] = {
        readSide(true, primaryCallGraph, matches, chosen, primaryPath, primaryProgram, pairs, read),
        readSide(false, secondaryCallGraph, matches, chosen, secondaryPath, secondaryProgram, pairs,
                 read)};
    problem.clear();
    for (const std::string& text : problems) {
        if (!text.empty()) {
            problem += (problem.empty() ? "" : "; ") + text;
        }
    }
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        pairs[i].m_Complete = read[i * 2] && read[i * 2 + 1];
    }
    return pairs;
}

namespace {

// Hunks of `edits` (one per line of the two listings).
std::vector<std::string> hunksOf(const CListingPair& pair, const std::vector<EEdit>& edits,
                                 uint32_t context) {
    std::vector<std::string> out;
    // Positions in both listings of each edit.
    std::vector<std::pair<std::size_t, std::size_t>> positions(edits.size() + 1);
    for (std::size_t k = 0, l = 0, r = 0; k <= edits.size(); ++k) {
        positions[k] = {l, r};
        if (k < edits.size()) {
            l += edits[k] != EEdit::Insert ? 1 : 0;
            r += edits[k] != EEdit::Delete ? 1 : 0;
        }
    }
    std::size_t i = 0;
    while (i < edits.size()) {
        if (edits[i] == EEdit::Keep) {
            ++i;
            continue;
        }
        // A hunk: from `context` lines before this change to `context` lines
        // after the last change closer than twice the context.
        const std::size_t begin = i >= context ? i - context : 0;
        std::size_t end = i;
        std::size_t quiet = 0;
        while (end < edits.size() && quiet <= 2 * context) {
            quiet = edits[end] == EEdit::Keep ? quiet + 1 : 0;
            ++end;
        }
        end -= quiet > context ? quiet - context : 0;
        const auto [leftBegin, rightBegin] = positions[begin];
        const auto [leftEnd, rightEnd] = positions[end];
        out.push_back("@@ -" + std::to_string(leftBegin + 1) + "," +
                      std::to_string(leftEnd - leftBegin) + " +" + std::to_string(rightBegin + 1) +
                      "," + std::to_string(rightEnd - rightBegin) + " @@");
        for (std::size_t k = begin; k < end; ++k) {
            const auto [l, r] = positions[k];
            if (edits[k] == EEdit::Keep) {
                out.push_back(" " + pair.m_Primary[l].m_Text);
            } else if (edits[k] == EEdit::Delete) {
                out.push_back("-" + pair.m_Primary[l].m_Text);
            } else {
                out.push_back("+" + pair.m_Secondary[r].m_Text);
            }
        }
        i = end;
    }
    return out;
}

} // namespace

std::vector<std::string> unifiedDiff(const CListingPair& pair, uint32_t context,
                                     const CLinesCorrespond& corresponds) {
    std::vector<uint32_t> left;
    std::vector<uint32_t> right;
    for (const CListingLine& line : pair.m_Primary) {
        left.push_back(line.m_Key);
    }
    for (const CListingLine& line : pair.m_Secondary) {
        right.push_back(line.m_Key);
    }
    // One edit per line; a kept line that does not correspond becomes a
    // deletion and an insertion.
    std::vector<EEdit> edits;
    std::size_t l = 0;
    std::size_t r = 0;
    for (const CEditRun& run : diffSequences(left, right)) {
        for (uint32_t k = 0; k < run.m_Count; ++k) {
            if (run.m_Edit == EEdit::Keep && corresponds &&
                !corresponds(pair.m_Primary[l], pair.m_Secondary[r])) {
                edits.push_back(EEdit::Delete);
                edits.push_back(EEdit::Insert);
            } else {
                edits.push_back(run.m_Edit);
            }
            l += run.m_Edit != EEdit::Insert ? 1 : 0;
            r += run.m_Edit != EEdit::Delete ? 1 : 0;
        }
    }
    return hunksOf(pair, edits, context);
}

std::vector<std::string> positionalDiff(const CListingPair& pair,
                                        const std::vector<uint32_t>& differing, uint32_t context) {
    std::vector<EEdit> edits;
    const std::size_t count = std::min(pair.m_Primary.size(), pair.m_Secondary.size());
    for (std::size_t i = 0; i < count; ++i) {
        const int64_t position = pair.m_Primary[i].m_Position;
        if (position >= 0 && std::binary_search(differing.begin(), differing.end(),
                                                static_cast<uint32_t>(position))) {
            edits.push_back(EEdit::Delete);
            edits.push_back(EEdit::Insert);
        } else {
            edits.push_back(EEdit::Keep);
        }
    }
    return hunksOf(pair, edits, context);
}
