// Detail shards of the HTML report; see htmlreportdetail.h.
#include "htmlreportdetail.h"

#include "diffview.h"
#include "instructiontexts.h"
#include "jsontext.h"
#include "progress.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <tuple>
#include <utility>

namespace {

// "m": [[primary block, secondary block, algorithm, [[i, j], …]], …] with
// instructions numbered within their block.
void appendPairs(std::string& out, const CFunctionMatch& match, CAlgorithmTable& algorithms) {
    // The vertex numbers looked up here are the places appendStructure gives the blocks in its
    // array, so the pairs can index "pb" and "sb" directly. One match of block 0 with block 0 by
    // algorithm 2, holding the instruction pairs (0,0) and (1,2), gives
    // "m":[[0,0,2,[[0,0],[1,2]]]].
    const CFlowGraph& primary = *match.getPrimary();
    const CFlowGraph& secondary = *match.getSecondary();
    out += "\"m\":[";
    bool firstBlock = true;
    for (const CBasicBlockMatch& block : match.getBasicBlockMatches()) {
        const CFlowGraph::Vertex primaryBlock = primary.getVertex(block.getPrimaryAddress());
        const CFlowGraph::Vertex secondaryBlock = secondary.getVertex(block.getSecondaryAddress());
        out += firstBlock ? "[" : ",[";
        firstBlock = false;
        // indexOf adds a name it has not met yet, so the table holds the names used here only
        // after the primary shards are written.
        out += std::to_string(primaryBlock) + ',' + std::to_string(secondaryBlock) + ',' +
               std::to_string(algorithms.indexOf(block.getAlgorithmName())) + ",[";
        bool firstPair = true;
        const CInstructionPositions& positions = block.getInstructionPositions();
        for (uint32_t k = 0; k < positions.size(); ++k) {
            out += firstPair ? "[" : ",[";
            firstPair = false;
            out += std::to_string(positions[k].m_Primary) + ',' +
                   std::to_string(positions[k].m_Secondary) + ']';
        }
        out += "]]";
    }
    out += ']';
}

} // namespace

// Both keys are written without JSON escaping, so they must be plain words. A block's place in the
// first array is its vertex number, which the edge list and appendPairs refer to; skipping or
// reordering blocks here would shift those references.
void appendStructure(std::string& out, const CFlowGraph& function, const char* blocksKey,
                     const char* edgesKey) {
    out += '"';
    out += blocksKey;
    out += "\":[";
    for (CFlowGraph::Vertex block = 0; block < function.getBasicBlockCount(); ++block) {
        out += block == 0 ? "[" : ",[";
        appendJsonHexDigits(out, function.getAddress(block));
        out += ",[";
        bool first = true;
        for (const CInstruction& instruction : function.getInstructions(block)) {
            if (!first) {
                out += ',';
            }
            first = false;
            appendJsonHexDigits(out, function.getInstructionAddress(instruction));
        }
        out += "]]";
    }
    out += "],\"";
    out += edgesKey;
    out += "\":[";
    const auto [begin, end] = function.getEdges();
    // Edges 0 to 1 and 0 to 2 become [0,1],[0,2]; a function without edges leaves an empty array.
    for (auto edge = begin; edge != end; ++edge) {
        out += edge == begin ? "[" : ",[";
        out += std::to_string(function.getSource(*edge)) + ',' +
               std::to_string(function.getTarget(*edge)) + ']';
    }
    out += ']';
}

void appendTexts(std::string& out, const CFlowGraph& function, const CFunctionTexts* texts) {
    const std::span<const CInstruction> loaded = function.getInstructions();
    out += "\"t\":";
    // This test must precede the loop, which uses the count of loaded instructions to index the
    // texts. A list that differs is dropped whole, because only its place in the array ties a text
    // to its instruction.
    if (texts == nullptr || !textsAgree(function, *texts)) {
        out += "null";
        return;
    }
    out += '[';
    for (std::size_t i = 0; i < loaded.size(); ++i) {
        if (i > 0) {
            out += ',';
        }
        appendJsonString(out, texts->m_Instructions[i].m_Text, EJsonTarget::HtmlScript);
    }
    out += ']';
}

// The current name count is offered as the number before the name is pushed, which keeps
// m_Names[number] equal to the name. Asking for "a", "b" and "a" gives 0, 1 and 0, as try_emplace
// leaves a known entry alone.
uint32_t CAlgorithmTable::indexOf(const std::string& name) {
    const auto [found, inserted] =
        m_Indices.try_emplace(name, static_cast<uint32_t>(m_Names.size()));
    if (inserted) {
        m_Names.push_back(name);
    }
    return found->second;
}

// The first pass collects the rows with detail for both sides, the second sorts each side by
// address and cuts it into shards. A row gets a shard on both sides or on neither, but the two
// numbers may differ because each side has its own order.
CDetailPlan planDetail(const CFunctionMatches& matches, const CShardLimits& limits,
                       const std::vector<bool>* shown) {
    CDetailPlan plan;
    plan.m_PrimaryShard.assign(matches.size(), -1);
    plan.m_SecondaryShard.assign(matches.size(), -1);
    // (address, row, instructions) of the changed functions of each side.
    std::vector<std::tuple<uint64_t, uint32_t, uint64_t>> sides[2];
    uint32_t row = 0;
    for (const CFunctionMatch& match : matches) {
        // `shown` is indexed by row and so needs an entry for each match.
        if (shown != nullptr ? (*shown)[row] : isChanged(match)) {
            for (int side = 0; side < 2; ++side) {
                const CFlowGraph& function =
                    side == 0 ? *match.getPrimary() : *match.getSecondary();
                sides[side].emplace_back(function.getEntryPointAddress(), row,
                                         function.getInstructions().size());
                plan.m_Instructions += function.getInstructions().size();
            }
        }
        ++row;
    }
    for (int side = 0; side < 2; ++side) {
        std::sort(sides[side].begin(), sides[side].end());
        std::vector<int32_t>& shardOf = side == 0 ? plan.m_PrimaryShard : plan.m_SecondaryShard;
        uint32_t& shardCount = side == 0 ? plan.m_PrimaryShardCount : plan.m_SecondaryShardCount;
        uint64_t instructions = 0;
        uint32_t functions = 0;
        for (const auto& [address, matchRow, size] : sides[side]) {
            // A shard is opened only when a function arrives for it, so a cut after the last
            // function leaves no empty shard behind.
            if (functions == 0) {
                ++shardCount;
            }
            shardOf[matchRow] = static_cast<int32_t>(shardCount - 1);
            instructions += size;
            ++functions;
            // The limits are tested after adding, so a function is not split and a shard can
            // exceed the instruction limit by part of its last function. With a limit of 20000,
            // sizes 15000, 8000 and 3000 put the first two (23000) in shard 0 and the third in
            // shard 1.
            if (instructions >= limits.m_Instructions || functions >= limits.m_Functions) {
                instructions = 0;
                functions = 0;
            }
        }
    }
    return plan;
}

std::string readReportTexts(const std::string& flowGraphsPath,
                            const std::vector<uint64_t>& addresses,
                            const std::function<void(const CFunctionTexts&)>& emit) {
    std::exception_ptr emitError;
    try {
        readInstructionTexts(flowGraphsPath, addresses, [&](const CFunctionTexts& texts) {
            try {
                emit(texts);
            } catch (...) {
                // Remembering the exception lets the handler below tell a failure of `emit` from a
                // failure to read the file; both arrive there as std::exception.
                emitError = std::current_exception();
                throw;
            }
        });
    } catch (const std::bad_alloc&) {
        // bad_alloc is itself a std::exception, so this handler must stand first or running out of
        // memory would be returned as a mere reading problem.
        throw;
    } catch (const std::exception& error) {
        if (emitError) {
            std::rethrow_exception(emitError);
        }
        return error.what();
    }
    return "";
}

std::string writeDetailShards(bool primary, const CFunctionMatches& matches,
                              const CDetailPlan& plan, const std::string& flowGraphsPath,
                              CAlgorithmTable& algorithms, const CShardSink& sink,
                              const CDetailExtras& extras) {
    const std::vector<int32_t>& shardOf = primary ? plan.m_PrimaryShard : plan.m_SecondaryShard;
    const uint32_t shardCount = primary ? plan.m_PrimaryShardCount : plan.m_SecondaryShardCount;
    const std::string prefix = primary ? "p" : "s";

    std::vector<const CFunctionMatch*> rows;
    rows.reserve(matches.size());
    std::vector<std::pair<uint64_t, uint32_t>> wanted; // (address, row), ascending
    for (const CFunctionMatch& match : matches) {
        // rows.size() is the current row's number here, because the match is pushed only at the
        // end of the loop body.
        if (shardOf[rows.size()] >= 0) {
            const CFlowGraph& function = primary ? *match.getPrimary() : *match.getSecondary();
            wanted.emplace_back(function.getEntryPointAddress(),
                                static_cast<uint32_t>(rows.size()));
        }
        rows.push_back(&match);
    }
    // Sorting by address makes `addresses` ascending and gives it the same indices as `wanted`,
    // which the lower_bound below depends on.
    std::sort(wanted.begin(), wanted.end());
    std::vector<uint64_t> addresses;
    addresses.reserve(wanted.size());
    std::vector<uint32_t> remaining(shardCount, 0);
    for (const auto& [address, row] : wanted) {
        addresses.push_back(address);
        // Counts the entries each shard still waits for; emit closes a shard when its count
        // reaches zero.
        ++remaining[static_cast<std::size_t>(shardOf[row])];
    }

    // Open shards by number; with the input in address order only one is
    // open at a time.
    std::map<int32_t, std::string> open;
    std::vector<bool> written(wanted.size(), false);
    CProgress progress("reading instruction texts of " + flowGraphsPath, wanted.size());
    uint64_t done = 0;
    // Must run once for each index of `wanted`: a second run would repeat the row and upset the
    // count that closes its shard.
    const auto emit = [&](std::size_t index, const CFunctionTexts* texts) {
        written[index] = true;
        const uint32_t row = wanted[index].second;
        const CFunctionMatch& match = *rows[row];
        const int32_t shard = shardOf[row];
        // A shard's first entry creates its string empty, which is how the next line knows to open
        // the object instead of writing a comma.
        std::string& json = open[shard];
        json += json.empty() ? "{\"" : ",\n\"";
        json += std::to_string(row) + "\":{";
        // Only the primary shard carries the structures and pairs, so the secondary shard of a row
        // adds just that side's texts.
        if (primary) {
            appendStructure(json, *match.getPrimary(), "pb", "pe");
            json += ',';
            appendStructure(json, *match.getSecondary(), "sb", "se");
            json += ',';
            appendPairs(json, match, algorithms);
            json += ',';
        }
        appendTexts(json, primary ? *match.getPrimary() : *match.getSecondary(), texts);
        if (extras) {
            extras(json, row, primary, texts);
        }
        json += '}';
        if (--remaining[static_cast<std::size_t>(shard)] == 0) {
            json += "}\n";
            sink(prefix + std::to_string(shard), json);
            // This destroys the string `json` refers to, so it must come after the sink call and
            // nothing below may use `json`.
            open.erase(shard);
        }
        progress.update(++done);
    };

    std::string failure;
    if (!flowGraphsPath.empty() && !wanted.empty()) {
        failure = readReportTexts(flowGraphsPath, addresses, [&](const CFunctionTexts& texts) {
            // The position of the entry point in `addresses` is also its index in `wanted`; this
            // holds only for entry points that were asked for.
            emit(static_cast<std::size_t>(
                     std::lower_bound(addresses.begin(), addresses.end(), texts.m_EntryPoint) -
                     addresses.begin()),
                 &texts);
        });
    }
    // Functions that got no texts, be it for lack of a path, a missing record or a read that broke
    // off, are written with null. This also brings each remaining count to zero, so that every
    // planned shard reaches the sink.
    for (std::size_t index = 0; index < wanted.size(); ++index) {
        if (!written[index]) {
            emit(index, nullptr);
        }
    }
    return failure;
}
