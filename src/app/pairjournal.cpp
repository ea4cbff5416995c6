// The pair records of a batch run; see pairjournal.h.
#include "pairjournal.h"

#include "jsonfields.h"
#include "jsontext.h"
#include "outputfile.h"

#include <boost/filesystem.hpp>
#include <boost/json.hpp>
#include <boost/thread/lock_guard.hpp>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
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

CProgramFunctions programOf(const CJsonFields& fields) {
    CProgramFunctions program;
    program.m_Name = fields.text("program");
    const json::array& functions = fields.list("functions");
    for (std::size_t i = 0; i < functions.size(); ++i) {
        const std::string name = "\"functions[" + std::to_string(i) + "]\"";
        const json::array* entry = functions[i].if_array();
        if (entry == nullptr || entry->size() != 2) {
            throw std::runtime_error(name + " is " + CJsonFields::shown(functions[i]) +
                                     ", not a list of an address and a name");
        }
        program.m_Functions.emplace_back(
            parseJsonAddress(CJsonFields::textOf((*entry)[0], name + "'s address")),
            CJsonFields::textOf((*entry)[1], name + "'s name"));
    }
    return program;
}

CPairRecord recordOf(const CJsonFields& fields) {
    constexpr uint32_t MOST = std::numeric_limits<uint32_t>::max();
    const double largest = std::numeric_limits<double>::max();
    CPairRecord record;
    record.m_Primary = fields.text("primary");
    record.m_Secondary = fields.text("secondary");
    record.m_Similarity = fields.number("similarity", -largest, largest, "a finite number");
    record.m_Confidence = fields.number("confidence", -largest, largest, "a finite number");
    const CJsonFields functions(fields.object("functions"), "functions.");
    record.m_MatchedFunctions = static_cast<uint32_t>(functions.count("matched", 0, MOST));
    record.m_PrimaryFunctions = static_cast<uint32_t>(functions.count("primary", 0, MOST));
    record.m_SecondaryFunctions = static_cast<uint32_t>(functions.count("secondary", 0, MOST));
    const json::array& identical = fields.list("identical");
    for (std::size_t i = 0; i < identical.size(); ++i) {
        record.m_IdenticalRuns.push_back(static_cast<uint32_t>(CJsonFields::countOf(
            identical[i], "\"identical[" + std::to_string(i) + "]\"", 0, MOST)));
    }
    record.m_Results = fields.text("results");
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
            const json::object& object = CJsonFields::objectOf(document, "the line");
            if (object.contains("program")) {
                CProgramFunctions program = programOf(CJsonFields(object));
                const std::string name = program.m_Name;
                content.m_Programs[name] = std::move(program);
            } else {
                CPairRecord record = recordOf(CJsonFields(object));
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
