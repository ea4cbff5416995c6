// The pair records of a batch run; see pairjournal.h.
#include "pairjournal.h"

#include "jsontext.h"
#include "outputfile.h"

#include <boost/filesystem.hpp>
#include <boost/json.hpp>
#include <boost/thread/lock_guard.hpp>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <regex>
#include <stdexcept>

namespace fs = boost::filesystem;
namespace json = boost::json;

std::string pairJournalName(const std::optional<CShard>& shard) {
    return shard ? "batch-pairs-" + shard->label() + ".jsonl" : "batch-pairs.jsonl";
}

CPairJournal::CPairJournal(std::string path, bool append) : m_Path(std::move(path)) {
    bool endsLine = true;
    if (append) {
        std::ifstream existing(m_Path, std::ios::binary | std::ios::ate);
        if (existing && existing.tellg() > 0) {
            existing.seekg(-1, std::ios::end);
            endsLine = existing.get() == '\n';
        }
    }
    m_File.open(m_Path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
    if (!m_File) {
        throw std::runtime_error("cannot create " + m_Path + ": " + std::strerror(errno));
    }
    // A line cut short by a stop stays a line of its own.
    if (!endsLine) {
        m_File << '\n';
    }
}

void CPairJournal::add(const CPairRecord& record,
                       const std::function<CProgramFunctions()>& functions) {
    std::string lines;
    const boost::lock_guard<boost::mutex> lock(m_Lock);
    if (m_Programs.insert(record.m_Primary).second) {
        lines = programFunctionsLine(functions());
    }
    lines += pairRecordLine(record);
    m_File.write(lines.data(), static_cast<std::streamsize>(lines.size()));
    m_File.flush();
    if (!m_File) {
        throw std::runtime_error("cannot write " + m_Path + ": " + std::strerror(errno));
    }
}

void CPairJournal::close() {
    const boost::lock_guard<boost::mutex> lock(m_Lock);
    m_File.close();
    if (m_File.fail()) {
        throw std::runtime_error("cannot write " + m_Path + ": " + std::strerror(errno));
    }
}

namespace {

uint64_t addressOf(const json::value& value) {
    return parseJsonAddress(json::value_to<std::string>(value));
}

CProgramFunctions programOf(const json::object& object) {
    CProgramFunctions program;
    program.m_Name = json::value_to<std::string>(object.at("program"));
    for (const json::value& entry : object.at("functions").as_array()) {
        const json::array& fields = entry.as_array();
        program.m_Functions.emplace_back(addressOf(fields.at(0)),
                                         json::value_to<std::string>(fields.at(1)));
    }
    return program;
}

CPairRecord recordOf(const json::object& object) {
    CPairRecord record;
    record.m_Primary = json::value_to<std::string>(object.at("primary"));
    record.m_Secondary = json::value_to<std::string>(object.at("secondary"));
    record.m_Similarity = object.at("similarity").to_number<double>();
    record.m_Confidence = object.at("confidence").to_number<double>();
    const json::object& functions = object.at("functions").as_object();
    record.m_MatchedFunctions = functions.at("matched").to_number<uint32_t>();
    record.m_PrimaryFunctions = functions.at("primary").to_number<uint32_t>();
    record.m_SecondaryFunctions = functions.at("secondary").to_number<uint32_t>();
    for (const json::value& run : object.at("identical").as_array()) {
        record.m_IdenticalRuns.push_back(run.to_number<uint32_t>());
    }
    record.m_Results = json::value_to<std::string>(object.at("results"));
    return record;
}

} // namespace

void readPairJournal(const std::string& path, CPairJournalContent& content) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
    }
    std::string line;
    std::size_t number = 0;
    while (std::getline(file, line)) {
        ++number;
        if (line.empty()) {
            continue;
        }
        boost::system::error_code error;
        const json::value document = json::parse(line, error);
        if (error) {
            ++content.m_Damaged;
            continue;
        }
        try {
            const json::object& object = document.as_object();
            if (object.contains("program")) {
                CProgramFunctions program = programOf(object);
                const std::string name = program.m_Name;
                content.m_Programs[name] = std::move(program);
            } else {
                CPairRecord record = recordOf(object);
                record.m_Similarity =
                    exactNumberAfter(line, ",\"similarity\":").value_or(record.m_Similarity);
                record.m_Confidence =
                    exactNumberAfter(line, ",\"confidence\":").value_or(record.m_Confidence);
                auto key = std::make_pair(record.m_Primary, record.m_Secondary);
                content.m_Records[std::move(key)] = std::move(record);
            }
        } catch (const std::exception& failure) {
            throw std::runtime_error(path + ", line " + std::to_string(number) +
                                     ": not a pair record: " + failure.what());
        }
    }
    if (file.bad()) {
        throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
    }
}

std::vector<std::string> pairJournalsIn(const std::string& directory) {
    static const std::regex name("batch-pairs(-([0-9]+)-of-([0-9]+))?\\.jsonl");
    std::map<std::string, std::string> byName;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
        const std::string fileName = entry.path().filename().string();
        if (std::regex_match(fileName, name) && fs::is_regular_file(entry.status())) {
            byName.emplace(fileName, entry.path().string());
        }
    }
    std::vector<std::string> journals;
    std::string kind;
    for (const auto& [fileName, path] : byName) {
        std::smatch match;
        std::regex_match(fileName, match, name);
        const std::string thisKind = match[1].matched ? "of " + match[3].str() : "whole";
        if (!journals.empty() && thisKind != kind) {
            throw std::runtime_error("pair records of different runs lie together: " +
                                     journals.front() + " and " + path + "; keep those of one run");
        }
        kind = thisKind;
        journals.push_back(path);
    }
    return journals;
}

std::optional<double> exactNumberAfter(std::string_view text, std::string_view key) {
    const std::size_t at = text.find(key);
    double value = 0.0;
    if (at == std::string_view::npos ||
        std::from_chars(text.data() + at + key.size(), text.data() + text.size(), value).ec !=
            std::errc()) {
        return std::nullopt;
    }
    return value;
}

void writePairJournal(const std::string& path, const CPairJournalContent& content) {
    COutputFile file(path);
    for (const auto& [name, program] : content.m_Programs) {
        file.stream() << programFunctionsLine(program);
    }
    for (const auto& [pair, record] : content.m_Records) {
        file.stream() << pairRecordLine(record);
    }
    file.commit();
}
