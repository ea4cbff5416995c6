// Pair records from JSON results files; see pairresultsrecord.h.
#include "pairresultsrecord.h"

#include "jsonfields.h"
#include "jsontext.h"

#include <algorithm>
#include <boost/filesystem.hpp>
#include <boost/json.hpp>
#include <fstream>
#include <iterator>
#include <limits>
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

// A function of the results ({"address", "name", ...}), named `name` in
// messages.
std::pair<uint64_t, std::string> functionOf(const json::value& value, const std::string& name) {
    const CJsonFields fields(CJsonFields::objectOf(value, "\"" + name + "\""), name + ".");
    return {parseJsonAddress(fields.text("address")), fields.text("name")};
}

bool sameCode(const CJsonFields& match) {
    if (const json::value* change = match.find("change")) {
        return *change == "identical" || *change == "moved";
    }
    const double largest = std::numeric_limits<double>::max();
    return match.number("similarity", -largest, largest, "a finite number") >= 1.0;
}

void addRecord(const std::string& path, const std::string& text, CPairJournalContent& content) {
    boost::system::error_code error;
    const json::value parsed = json::parse(text, error);
    if (error) {
        throw std::runtime_error("not JSON: " + error.message());
    }
    const CJsonFields document(CJsonFields::objectOf(parsed, "the file"));
    constexpr uint32_t MOST = std::numeric_limits<uint32_t>::max();
    CPairRecord record;
    record.m_Primary = CJsonFields(document.object("primary"), "primary.").text("file");
    record.m_Secondary = CJsonFields(document.object("secondary"), "secondary.").text("file");
    record.m_Similarity = numberAfter(text, "\"similarity\":");
    record.m_Confidence = numberAfter(text, "\"confidence\":");
    const CJsonFields functions(document.object("functions"), "functions.");
    record.m_MatchedFunctions = static_cast<uint32_t>(functions.count("matched", 0, MOST));
    record.m_PrimaryFunctions = static_cast<uint32_t>(functions.count("primary", 0, MOST));
    record.m_SecondaryFunctions = static_cast<uint32_t>(functions.count("secondary", 0, MOST));

    // The primary's functions by address, each with whether it kept its code.
    std::map<uint64_t, std::pair<std::string, bool>> primary;
    const json::array& matches = document.list("matches");
    for (std::size_t i = 0; i < matches.size(); ++i) {
        const std::string name = "matches[" + std::to_string(i) + "]";
        const CJsonFields match(CJsonFields::objectOf(matches[i], "\"" + name + "\""), name + ".");
        auto [address, functionName] = functionOf(match.field("primary"), name + ".primary");
        primary[address] = {std::move(functionName), sameCode(match)};
    }
    const json::array& unmatched =
        CJsonFields(document.object("unmatched"), "unmatched.").list("primary");
    for (std::size_t i = 0; i < unmatched.size(); ++i) {
        auto [address, functionName] =
            functionOf(unmatched[i], "unmatched.primary[" + std::to_string(i) + "]");
        primary[address] = {std::move(functionName), false};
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
