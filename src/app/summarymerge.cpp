// Adding up the shard summaries of a batch run; see summarymerge.h.
#include "summarymerge.h"

#include "inputfile.h"
#include "jsontext.h"
#include "outputfile.h"

#include <algorithm>
#include <boost/filesystem.hpp>
#include <boost/json.hpp>
#include <cerrno>
#include <charconv>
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
    boost::system::error_code ignored;
    if (fs::file_size(path, ignored) > MAXIMUM_SUMMARY_BYTES) {
        throw tooLarge();
    }
    std::string text;
    char buffer[1 << 16];
    while (file.read(buffer, sizeof buffer) || file.gcount() > 0) {
        text.append(buffer, static_cast<std::size_t>(file.gcount()));
        if (text.size() > MAXIMUM_SUMMARY_BYTES) {
            throw tooLarge();
        }
    }
    if (file.bad()) {
        throw std::runtime_error(path + ": cannot be read: " + std::strerror(errno));
    }
    return text;
}

// A JSON value as a message shows it, cut short when long.
std::string shown(const json::value& value) {
    constexpr std::size_t LONGEST = 40;
    std::string text;
    if (value.is_double()) {
        char digits[32];
        const auto end = std::to_chars(digits, digits + sizeof digits, value.get_double()).ptr;
        text.assign(digits, end);
    } else {
        text = json::serialize(value);
    }
    if (text.size() > LONGEST) {
        text.resize(LONGEST - 3);
        text += "...";
    }
    return text;
}

// The fields of one summary's object, each read as the type and range this
// program writes; any other content throws "not a batch summary: <what is
// wrong>", for the caller to name the file.
class CSummaryFields {
public:
    explicit CSummaryFields(const json::object& object) : m_Object(object) {}

    const json::value& field(const std::string& key) const {
        const json::value* value = m_Object.if_contains(key);
        if (value == nullptr) {
            throw std::runtime_error("it has no \"" + key + "\"");
        }
        return *value;
    }

    uint64_t count(const std::string& key, uint64_t smallest = 0,
                   uint64_t largest = std::numeric_limits<uint64_t>::max()) const {
        const json::value& value = field(key);
        std::optional<uint64_t> number;
        if (const uint64_t* unsignedValue = value.if_uint64()) {
            number = *unsignedValue;
        } else if (const int64_t* signedValue = value.if_int64();
                   signedValue && *signedValue >= 0) {
            number = static_cast<uint64_t>(*signedValue);
        }
        if (!number || *number < smallest || *number > largest) {
            throw std::runtime_error("\"" + key + "\" is " + shown(value) +
                                     ", not a whole number from " + std::to_string(smallest) +
                                     " to " + std::to_string(largest));
        }
        return *number;
    }

    double seconds(const std::string& key) const {
        const json::value& value = field(key);
        double number = -1.0;
        if (value.is_double()) {
            number = value.get_double();
        } else if (value.is_uint64()) {
            number = static_cast<double>(value.get_uint64());
        } else if (value.is_int64()) {
            number = static_cast<double>(value.get_int64());
        }
        if (!std::isfinite(number) || number < 0.0) {
            throw std::runtime_error("\"" + key + "\" is " + shown(value) +
                                     ", not a number of seconds");
        }
        return number;
    }

    std::string text(const std::string& key) const { return textOf(field(key), "\"" + key + "\""); }

    static std::string textOf(const json::value& value, const std::string& what) {
        if (const json::string* text = value.if_string()) {
            return std::string(*text);
        }
        throw std::runtime_error(what + " is " + shown(value) + ", not a string");
    }

    std::vector<CPairFailure> failures() const {
        const json::value& value = field("failures");
        const json::array* entries = value.if_array();
        if (entries == nullptr) {
            throw std::runtime_error("\"failures\" is " + shown(value) + ", not a list");
        }
        std::vector<CPairFailure> failures;
        for (std::size_t i = 0; i < entries->size(); ++i) {
            const std::string what = "failure " + std::to_string(i + 1);
            const json::object* fields = (*entries)[i].if_object();
            if (fields == nullptr) {
                throw std::runtime_error(what + " is " + shown((*entries)[i]) +
                                         ", not an object with \"primary\", \"secondary\" and "
                                         "\"reason\"");
            }
            const CSummaryFields failure(*fields);
            failures.push_back({textOf(failure.field("primary"), what + "'s \"primary\""),
                                textOf(failure.field("secondary"), what + "'s \"secondary\""),
                                textOf(failure.field("reason"), what + "'s \"reason\"")});
        }
        return failures;
    }

private:
    const json::object& m_Object;
};

// The counts of a summary as one run writes them: what became of its pairs
// adds up to them, and each failed pair has its reason.
void checkCounts(const CShardSummary& summary) {
    const auto text = [](std::size_t value) { return std::to_string(value); };
    std::size_t sum = 0;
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
    const json::value document = json::parse(readSummaryText(path), error);
    if (error) {
        throw std::runtime_error(path + ": not JSON: " + error.message());
    }
    try {
        const json::object* object = document.if_object();
        if (object == nullptr) {
            throw std::runtime_error("it holds " + shown(document) + ", not a JSON object");
        }
        const CSummaryFields fields(*object);
        CShardSummary summary;
        const uint32_t largestShard = std::numeric_limits<uint32_t>::max();
        summary.m_Shard.m_Count = static_cast<uint32_t>(fields.count("shards", 1, largestShard));
        summary.m_Shard.m_Number =
            static_cast<uint32_t>(fields.count("shard", 1, summary.m_Shard.m_Count));
        summary.m_Pairs = fields.count("pairs");
        summary.m_Diffed = fields.count("diffed");
        summary.m_Resumed = fields.count("resumed");
        summary.m_Failed = fields.count("failed");
        summary.m_Failures = fields.failures();
        summary.m_ExportSeconds = fields.seconds("exportSeconds");
        summary.m_DiffSeconds = fields.seconds("diffSeconds");
        summary.m_Started = fields.text("started");
        summary.m_Finished = fields.text("finished");
        checkCounts(summary);
        return summary;
    } catch (const std::exception& failure) {
        throw std::runtime_error(path + ": not a batch summary: " + failure.what());
    }
}

// The summaries of `directory` by shard number, each checked against its
// file name.
std::map<uint32_t, CShardSummary> readSummaries(const std::string& directory) {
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
        if (shardSummaryFileName(summary.m_Shard) != fileName) {
            throw std::runtime_error(path + ": holds the summary of shard " +
                                     std::to_string(summary.m_Shard.m_Number) + " of " +
                                     std::to_string(summary.m_Shard.m_Count));
        }
        if (!summaries.empty() &&
            summaries.begin()->second.m_Shard.m_Count != summary.m_Shard.m_Count) {
            throw std::runtime_error("summaries of runs cut into different numbers of shards: " +
                                     firstPath + " and " + path + "; keep those of one run");
        }
        if (summaries.empty()) {
            firstPath = path;
        }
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

CMergedSummary mergeShardSummaries(const std::string& directory) {
    const std::map<uint32_t, CShardSummary> summaries = readSummaries(directory);
    CMergedSummary merged;
    merged.m_Shards = summaries.begin()->second.m_Shard.m_Count;
    // The gaps between the shards found, without counting up to N.
    const auto addMissing = [&merged](uint64_t first, uint64_t last) {
        if (first <= last) {
            merged.m_Missing.push_back({static_cast<uint32_t>(first), static_cast<uint32_t>(last)});
            merged.m_MissingCount += last - first + 1;
        }
    };
    uint64_t next = 1;
    for (const auto& [shard, summary] : summaries) {
        addMissing(next, uint64_t{shard} - 1);
        next = uint64_t{shard} + 1;
        merged.m_Found.push_back(shard);
        try {
            merged.add(summary);
        } catch (const std::overflow_error& error) {
            throw std::runtime_error(
                directory + "/" + shardSummaryFileName(summary.m_Shard) +
                ": cannot be added to the summaries before it: " + error.what());
        }
    }
    addMissing(next, merged.m_Shards);
    std::sort(merged.m_Failures.begin(), merged.m_Failures.end());
    return merged;
}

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
    file.commit();
}

std::string missingShardsText(const CMergedSummary& merged) {
    constexpr std::size_t SHOWN = 10;
    std::string text;
    uint64_t shown = 0;
    for (std::size_t i = 0; i < merged.m_Missing.size() && i < SHOWN; ++i) {
        text += (i == 0 ? "" : ", ") + rangeText(merged.m_Missing[i]);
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
