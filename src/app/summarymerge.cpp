// Adding up the shard summaries of a batch run; see summarymerge.h.
#include "summarymerge.h"

#include "inputfile.h"
#include "jsonfields.h"
#include "jsontext.h"
#include "outputfile.h"

#include <algorithm>
#include <boost/filesystem.hpp>
#include <boost/json.hpp>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <regex>
#include <stdexcept>

namespace fs = boost::filesystem;
namespace json = boost::json;

namespace {

// The whole file, which must be a regular one of at most
// MAXIMUM_SUMMARY_BYTES (checked while reading as well: it may grow).
std::string readSummaryText(const std::string& path) {
    std::ifstream file;
    openInputFile(path, file);
    const auto tooLarge = [&path] {
        return std::runtime_error(path + ": larger than " +
                                  std::to_string(MAXIMUM_SUMMARY_BYTES >> 20) +
                                  " MiB, more than a batch summary holds");
    };
    boost::system::error_code error;
    // A failed size query is not an error here: the check is skipped, and the limit inside the
    // read loop still holds.
    const uintmax_t size = fs::file_size(path, error);
    if (!error && size > MAXIMUM_SUMMARY_BYTES) {
        throw tooLarge();
    }
    std::string text;
    char buffer[1 << 16];
    // The last chunk is usually a partial one: read() then reports failure although gcount() is
    // above zero, and those bytes must still be appended. A file of 70,000 bytes gives 65,536 and
    // then 4,464; the next read finds 0 and ends the loop.
    while (file.read(buffer, sizeof buffer) || file.gcount() > 0) {
        text.append(buffer, static_cast<std::size_t>(file.gcount()));
        if (text.size() > MAXIMUM_SUMMARY_BYTES) {
            throw tooLarge();
        }
    }
    // Reaching the end sets the stream's fail and end bits as well, so only bad() tells a read
    // error from a normal finish.
    if (file.bad()) {
        throw std::runtime_error(path + ": cannot be read: " + std::strerror(errno));
    }
    return text;
}

// The failures of a summary, each with its three strings.
std::vector<CPairFailure> failuresOf(const CJsonFields& fields) {
    std::vector<CPairFailure> failures;
    const json::array& entries = fields.list("failures");
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // The index goes into the name so that a message can point at the entry, as in
        // "failures[2]"; the fields of that entry get the same name with a dot as their prefix.
        const std::string name = "failures[" + std::to_string(i) + "]";
        const CJsonFields failure(CJsonFields::objectOf(entries[i], "\"" + name + "\""),
                                  name + ".");
        failures.push_back(
            {failure.text("primary"), failure.text("secondary"), failure.text("reason")});
    }
    return failures;
}

// The counts of a summary as one run writes them: what became of its pairs
// adds up to them, and each failed pair has its reason.
void checkCounts(const CShardSummary& summary) {
    const auto text = [](std::size_t value) { return std::to_string(value); };
    std::size_t sum = 0;
    // The additions are checked for overflow because a wrapped sum could match by accident: with a
    // 64-bit size_t, 2^64 - 1 diffed and 1 resumed would wrap to 0 and agree with 0 pairs.
    if (__builtin_add_overflow(summary.m_Diffed, summary.m_Resumed, &sum) ||
        __builtin_add_overflow(sum, summary.m_Failed, &sum) || sum != summary.m_Pairs) {
        throw std::runtime_error("\"diffed\" " + text(summary.m_Diffed) + ", \"resumed\" " +
                                 text(summary.m_Resumed) + " and \"failed\" " +
                                 text(summary.m_Failed) + " do not add up to \"pairs\" " +
                                 text(summary.m_Pairs));
    }
    if (summary.m_Failures.size() != summary.m_Failed) {
        throw std::runtime_error("\"failures\" lists " + text(summary.m_Failures.size()) +
                                 " pairs, but \"failed\" is " + text(summary.m_Failed));
    }
}

// The fields of one summary; throws naming `path` for anything that is not
// what a shard writes.
CShardSummary readSummary(const std::string& path) {
    boost::system::error_code error;
    // This stands outside the try block below: what readSummaryText throws already names the path
    // and must not be reported as "not a batch summary". Syntax errors arrive in `error` rather
    // than as exceptions.
    const json::value document = json::parse(readSummaryText(path), error);
    if (error) {
        throw std::runtime_error(path + ": not JSON: " + error.message());
    }
    try {
        const CJsonFields fields(CJsonFields::objectOf(document, "the file"));
        CShardSummary summary;
        const uint32_t largestShard = std::numeric_limits<uint32_t>::max();
        // The shard count has to be read before the shard number, since it is the upper bound for
        // it: shard 5 of 4 is refused. Both start at 1, which the gap search in
        // mergeShardSummaries relies on when it subtracts 1 from a shard number.
        summary.m_Shard.m_Count = static_cast<uint32_t>(fields.count("shards", 1, largestShard));
        summary.m_Shard.m_Number =
            static_cast<uint32_t>(fields.count("shard", 1, summary.m_Shard.m_Count));
        summary.m_Pairs = fields.count("pairs");
        summary.m_Diffed = fields.count("diffed");
        summary.m_Resumed = fields.count("resumed");
        summary.m_Failed = fields.count("failed");
        summary.m_Failures = failuresOf(fields);
        const double most = std::numeric_limits<double>::max();
        summary.m_ExportSeconds = fields.number("exportSeconds", 0.0, most, "a number of seconds");
        summary.m_DiffSeconds = fields.number("diffSeconds", 0.0, most, "a number of seconds");
        summary.m_Started = fields.text("started");
        summary.m_Finished = fields.text("finished");
        checkCounts(summary);
        return summary;
    } catch (const std::exception& failure) {
        // The field readers, failuresOf and checkCounts do not know the file, so the path is put
        // before their messages here.
        throw std::runtime_error(path + ": not a batch summary: " + failure.what());
    }
}

// The summaries of `directory` by shard number, each checked against its
// file name.
std::map<uint32_t, CShardSummary> readSummaries(const std::string& directory) {
    // The whole file name has to match, so the merged "batch-summary.json", which has no numbers,
    // is passed over when a directory is merged a second time.
    static const std::regex name("batch-summary-([0-9]+)-of-([0-9]+)\\.json");
    std::map<uint32_t, CShardSummary> summaries;
    std::string firstPath;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
        std::smatch match;
        const std::string fileName = entry.path().filename().string();
        if (!std::regex_match(fileName, match, name)) {
            continue;
        }
        const std::string path = entry.path().string();
        CShardSummary summary = readSummary(path);
        // The name is rebuilt from the content and compared as a whole, which covers both the
        // number and the count. It also rules out duplicates: one shard has one name, and a
        // directory holds a name once.
        if (shardSummaryFileName(summary.m_Shard) != fileName) {
            throw std::runtime_error(path + ": holds the summary of shard " +
                                     std::to_string(summary.m_Shard.m_Number) + " of " +
                                     std::to_string(summary.m_Shard.m_Count));
        }
        // Comparing with any one earlier summary is enough, as those already in the map agree with
        // each other. `firstPath` is the first file met in directory order, not necessarily that
        // of the lowest shard.
        if (!summaries.empty() &&
            summaries.begin()->second.m_Shard.m_Count != summary.m_Shard.m_Count) {
            throw std::runtime_error("summaries of runs cut into different numbers of shards: " +
                                     firstPath + " and " + path + "; keep those of one run");
        }
        if (summaries.empty()) {
            firstPath = path;
        }
        // Given the name and count checks above, the key is still free here; emplace would
        // otherwise silently keep the earlier summary.
        summaries.emplace(summary.m_Shard.m_Number, std::move(summary));
    }
    if (summaries.empty()) {
        throw std::runtime_error("no batch summary (batch-summary-K-of-N.json) in " + directory);
    }
    return summaries;
}

// Shards `first` to `last` as a text: "7" or "2-5".
std::string rangeText(const CShardRange& range) {
    return range.m_First == range.m_Last
               ? std::to_string(range.m_First)
               : std::to_string(range.m_First) + "-" + std::to_string(range.m_Last);
}

} // namespace

// Walks the summaries in ascending shard order, which the map guarantees, and records the gap
// before each one and the gap after the last. With shards 2, 3 and 6 of 8 found, the missing
// ranges are 1-1, 4-5 and 7-8, and the missing count is 5.
CMergedSummary mergeShardSummaries(const std::string& directory) {
    const std::map<uint32_t, CShardSummary> summaries = readSummaries(directory);
    CMergedSummary merged;
    // readSummaries throws rather than return an empty map, so begin() is valid, and every summary
    // states this same count.
    merged.m_Shards = summaries.begin()->second.m_Shard.m_Count;
    // The gaps between the shards found, without counting up to N.
    const auto addMissing = [&merged](uint64_t first, uint64_t last) {
        // Neighbouring shards give a `first` one above `last`, which means that there is no gap.
        if (first <= last) {
            merged.m_Missing.push_back({static_cast<uint32_t>(first), static_cast<uint32_t>(last)});
            merged.m_MissingCount += last - first + 1;
        }
    };
    // The lowest shard number not yet accounted for. It needs 64 bits: after shard 2^32 - 1 it is
    // 2^32, where a 32-bit value would wrap to 0 and make the final call report shards as missing
    // that were found.
    uint64_t next = 1;
    for (const auto& [shard, summary] : summaries) {
        addMissing(next, uint64_t{shard} - 1);
        next = uint64_t{shard} + 1;
        merged.m_Found.push_back(shard);
        try {
            merged.add(summary);
        } catch (const std::overflow_error& error) {
            // Only an overflow is caught, to name the summary whose addition went beyond the
            // limits; the sums so far are discarded with `merged`.
            throw std::runtime_error(
                directory + "/" + shardSummaryFileName(summary.m_Shard) +
                ": cannot be added to the summaries before it: " + error.what());
        }
    }
    addMissing(next, merged.m_Shards);
    // The summaries were added shard by shard, so the failures need sorting to come out in pair
    // order however the pairs were divided among the shards.
    std::sort(merged.m_Failures.begin(), merged.m_Failures.end());
    return merged;
}

// Each value written here brings its own trailing comma, and the batch totals come last, before
// the closing brace. With shards 1 and 3 of 5 found, "found" is [1, 3], "missing" is [[2, 2], [4,
// 5]] and "missingShards" is 3: a single shard is still written as a pair, unlike in rangeText.
std::string mergedSummaryJson(const CMergedSummary& merged) {
    std::string out = "{";
    appendSummaryKey(out, "shards");
    out += std::to_string(merged.m_Shards) + ",";
    appendSummaryKey(out, "found");
    out += "[";
    for (std::size_t i = 0; i < merged.m_Found.size(); ++i) {
        out += (i == 0 ? "" : ", ") + std::to_string(merged.m_Found[i]);
    }
    out += "],";
    appendSummaryKey(out, "missing");
    out += "[";
    for (std::size_t i = 0; i < merged.m_Missing.size(); ++i) {
        out += (i == 0 ? "[" : ", [") + std::to_string(merged.m_Missing[i].m_First) + ", " +
               std::to_string(merged.m_Missing[i].m_Last) + "]";
    }
    out += "],";
    appendSummaryKey(out, "missingShards");
    out += std::to_string(merged.m_MissingCount) + ",";
    appendBatchTotals(out, merged);
    out += "\n}\n";
    return out;
}

void writeMergedSummary(const std::string& directory, const CMergedSummary& merged) {
    COutputFile file(directory + "/batch-summary.json");
    file.stream() << mergedSummaryJson(merged);
    // The commit has to stay last, after the whole text has gone to the stream, as it is what puts
    // the new file in place.
    file.commit();
}

std::string missingShardsText(const CMergedSummary& merged) {
    constexpr std::size_t SHOWN = 10;
    std::string text;
    uint64_t shown = 0;
    for (std::size_t i = 0; i < merged.m_Missing.size() && i < SHOWN; ++i) {
        text += (i == 0 ? "" : ", ") + rangeText(merged.m_Missing[i]);
        // Counts shards, not ranges: "2-5" adds 4. Taking this from the total of all ranges gives
        // the shards left unnamed below.
        shown += uint64_t{merged.m_Missing[i].m_Last} - merged.m_Missing[i].m_First + 1;
    }
    if (merged.m_Missing.size() > SHOWN) {
        text += ", and " + std::to_string(merged.m_MissingCount - shown) + " more shards in " +
                std::to_string(merged.m_Missing.size() - SHOWN) + " more ranges";
    }
    return text;
}

std::string mergedSummaryLine(const CMergedSummary& merged) {
    std::string line =
        std::to_string(merged.m_Pairs) + " pairs in " + std::to_string(merged.m_Found.size()) +
        " of " + std::to_string(merged.m_Shards) + " shards: " + std::to_string(merged.m_Diffed) +
        " diffed, " + std::to_string(merged.m_Resumed) + " resumed, " +
        std::to_string(merged.m_Failed) + " failed";
    if (!merged.m_Missing.empty()) {
        line += "; missing shards: " + missingShardsText(merged);
    }
    return line;
}
