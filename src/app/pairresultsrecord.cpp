// Pair records from JSON results files; see pairresultsrecord.h.
#include "pairresultsrecord.h"

#include "jsontext.h"

#include <algorithm>
#include <boost/filesystem.hpp>
#include <boost/json.hpp>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>

namespace fs = boost::filesystem;
namespace json = boost::json;

namespace {

const std::string RESULTS_START = "{\"format\":\"velmora-results\"";

// The top level's similarity and confidence come before any match's.
double numberAfter(const std::string& text, const std::string& key) {
    const std::optional<double> value = exactNumberAfter(text, key);
    if (!value) {
        throw std::runtime_error("no number after " + key);
    }
    return *value;
}

uint64_t addressOf(const json::value& value) {
    return parseJsonAddress(json::value_to<std::string>(value));
}

bool sameCode(const json::object& match) {
    if (const json::value* change = match.if_contains("change")) {
        return *change == "identical" || *change == "moved";
    }
    return match.at("similarity").to_number<double>() >= 1.0;
}

void addRecord(const std::string& path, const std::string& text, CPairJournalContent& content) {
    const json::object document = json::parse(text).as_object();
    CPairRecord record;
    record.m_Primary = json::value_to<std::string>(document.at("primary").at("file"));
    record.m_Secondary = json::value_to<std::string>(document.at("secondary").at("file"));
    record.m_Similarity = numberAfter(text, "\"similarity\":");
    record.m_Confidence = numberAfter(text, "\"confidence\":");
    const json::object& functions = document.at("functions").as_object();
    record.m_MatchedFunctions = functions.at("matched").to_number<uint32_t>();
    record.m_PrimaryFunctions = functions.at("primary").to_number<uint32_t>();
    record.m_SecondaryFunctions = functions.at("secondary").to_number<uint32_t>();

    // The primary's functions by address, each with whether it kept its code.
    std::map<uint64_t, std::pair<std::string, bool>> primary;
    for (const json::value& value : document.at("matches").as_array()) {
        const json::object& match = value.as_object();
        const json::value& function = match.at("primary");
        primary[addressOf(function.at("address"))] = {
            json::value_to<std::string>(function.at("name")), sameCode(match)};
    }
    for (const json::value& function : document.at("unmatched").at("primary").as_array()) {
        primary[addressOf(function.at("address"))] = {
            json::value_to<std::string>(function.at("name")), false};
    }
    std::vector<bool> identical;
    CProgramFunctions table;
    table.m_Name = record.m_Primary;
    for (const auto& [address, function] : primary) {
        identical.push_back(function.second);
        table.m_Functions.emplace_back(address, function.first);
    }
    record.m_IdenticalRuns = runLengths(identical);

    const fs::path file(path);
    const fs::path page = fs::path(file).replace_extension(".html");
    record.m_Results = (fs::is_regular_file(page) ? page : file).filename().string();
    content.m_Programs.emplace(record.m_Primary, std::move(table));
    auto key = std::make_pair(record.m_Primary, record.m_Secondary);
    content.m_Records[std::move(key)] = std::move(record);
}

} // namespace

bool isPairResultsFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::string start(RESULTS_START.size(), '\0');
    file.read(start.data(), static_cast<std::streamsize>(start.size()));
    return file && start == RESULTS_START;
}

void addPairResultsRecord(const std::string& path, CPairJournalContent& content) {
    std::ifstream file(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (!file.good() && !file.eof()) {
        throw std::runtime_error("cannot read " + path);
    }
    try {
        addRecord(path, text, content);
    } catch (const std::exception& failure) {
        throw std::runtime_error(path + ": not a results file: " + failure.what());
    }
}
