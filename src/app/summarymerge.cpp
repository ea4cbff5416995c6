// Adding up the shard summaries of a batch run; see summarymerge.h.
#include "summarymerge.h"

#include "jsontext.h"
#include "outputfile.h"

#include <algorithm>
#include <boost/filesystem.hpp>
#include <boost/json.hpp>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <stdexcept>

namespace fs = boost::filesystem;
namespace json = boost::json;

namespace {

std::string readWhole(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (!file.good() && !file.eof()) {
        throw std::runtime_error(path + ": cannot be read");
    }
    return text;
}

// The fields of one summary; throws naming `path` for a field that is
// missing or of another type.
CShardSummary readSummary(const std::string& path) {
    boost::system::error_code error;
    const json::value document = json::parse(readWhole(path), error);
    if (error) {
        throw std::runtime_error(path + ": not JSON: " + error.message());
    }
    try {
        const json::object& object = document.as_object();
        const auto count = [&object](const char* key) {
            return object.at(key).to_number<std::size_t>();
        };
        CShardSummary summary;
        summary.m_Shard.m_Number = object.at("shard").to_number<uint32_t>();
        summary.m_Shard.m_Count = object.at("shards").to_number<uint32_t>();
        summary.m_Pairs = count("pairs");
        summary.m_Diffed = count("diffed");
        summary.m_Resumed = count("resumed");
        summary.m_Failed = count("failed");
        for (const json::value& failure : object.at("failures").as_array()) {
            const json::object& fields = failure.as_object();
            summary.m_Failures.push_back({json::value_to<std::string>(fields.at("primary")),
                                          json::value_to<std::string>(fields.at("secondary")),
                                          json::value_to<std::string>(fields.at("reason"))});
        }
        summary.m_ExportSeconds = object.at("exportSeconds").to_number<double>();
        summary.m_DiffSeconds = object.at("diffSeconds").to_number<double>();
        summary.m_Started = json::value_to<std::string>(object.at("started"));
        summary.m_Finished = json::value_to<std::string>(object.at("finished"));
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
        if (shardSummaryFileName(summary.m_Shard) != fileName || summary.m_Shard.m_Number == 0 ||
            summary.m_Shard.m_Number > summary.m_Shard.m_Count) {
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

} // namespace

CMergedSummary mergeShardSummaries(const std::string& directory) {
    const std::map<uint32_t, CShardSummary> summaries = readSummaries(directory);
    CMergedSummary merged;
    merged.m_Shards = summaries.begin()->second.m_Shard.m_Count;
    for (uint32_t shard = 1; shard <= merged.m_Shards; ++shard) {
        const auto found = summaries.find(shard);
        if (found == summaries.end()) {
            merged.m_Missing.push_back(shard);
            continue;
        }
        merged.m_Found.push_back(shard);
        merged.add(found->second);
    }
    std::sort(merged.m_Failures.begin(), merged.m_Failures.end());
    return merged;
}

std::string mergedSummaryJson(const CMergedSummary& merged) {
    std::string out = "{";
    appendSummaryKey(out, "shards");
    out += std::to_string(merged.m_Shards) + ",";
    const auto shards = [&out](const char* key, const std::vector<uint32_t>& numbers) {
        appendSummaryKey(out, key);
        out += "[";
        for (std::size_t i = 0; i < numbers.size(); ++i) {
            out += (i == 0 ? "" : ", ") + std::to_string(numbers[i]);
        }
        out += "],";
    };
    shards("found", merged.m_Found);
    shards("missing", merged.m_Missing);
    appendBatchTotals(out, merged);
    out += "\n}\n";
    return out;
}

void writeMergedSummary(const std::string& directory, const CMergedSummary& merged) {
    COutputFile file(directory + "/batch-summary.json");
    file.stream() << mergedSummaryJson(merged);
    file.commit();
}

std::string mergedSummaryLine(const CMergedSummary& merged) {
    std::string line =
        std::to_string(merged.m_Pairs) + " pairs in " + std::to_string(merged.m_Found.size()) +
        " of " + std::to_string(merged.m_Shards) + " shards: " + std::to_string(merged.m_Diffed) +
        " diffed, " + std::to_string(merged.m_Resumed) + " resumed, " +
        std::to_string(merged.m_Failed) + " failed";
    if (!merged.m_Missing.empty()) {
        line += "; missing shards:";
        for (const uint32_t shard : merged.m_Missing) {
            line += (shard == merged.m_Missing.front() ? " " : ", ") + std::to_string(shard);
        }
    }
    return line;
}
