// The configuration file accessor; see xmlconfig.h.
#include "xmlconfig.h"

#include "directories.h"

#include <algorithm>
#include <boost/filesystem.hpp>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <mutex>
#include <pugixml.hpp>
#include <stdexcept>

namespace {

// Comments and the declaration are kept so that writing the file back keeps
// what its author wrote there.
constexpr unsigned PARSE_OPTIONS = pugi::parse_default | pugi::parse_declaration |
                                   pugi::parse_comments | pugi::parse_pi | pugi::parse_doctype;

bool startsWithByteOrderMark(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    char bytes[3] = {};
    file.read(bytes, 3);
    return file.gcount() == 3 && bytes[0] == '\xEF' && bytes[1] == '\xBB' && bytes[2] == '\xBF';
}

// Writes the document next to the file and renames it into place, so that a
// failed write never leaves a truncated configuration behind. Failures are
// ignored: a configuration that cannot be written keeps its old content.
void writeDocument(const pugi::xml_document& document, const std::string& path,
                   bool byteOrderMark) {
    boost::system::error_code error;
    const boost::filesystem::path target(path);
    const boost::filesystem::path temporary =
        target.parent_path() /
        boost::filesystem::unique_path("." + target.filename().string() + ".%%%%%%.tmp");
    unsigned flags = pugi::format_default;
    if (byteOrderMark) {
        flags |= pugi::format_write_bom;
    }
    if (!document.save_file(temporary.string().c_str(), "    ", flags, pugi::encoding_utf8)) {
        boost::filesystem::remove(temporary, error);
        return;
    }
    const boost::filesystem::file_status status = boost::filesystem::status(target, error);
    if (!error) {
        boost::filesystem::permissions(temporary, status.permissions(), error);
    }
    boost::filesystem::rename(temporary, target, error);
    if (error) {
        boost::filesystem::remove(temporary, error);
    }
}

} // namespace

CXmlConfig::CXmlConfig() = default;

CXmlConfig::CXmlConfig(const std::string& path) {
    init(path);
}

CXmlConfig::~CXmlConfig() = default;

void CXmlConfig::init(const std::string& path) {
    if (!boost::filesystem::exists(path)) {
        throw std::runtime_error("File not found: " + path);
    }
    m_FileName = path;
    m_Document.reset();
    auto document = std::make_unique<pugi::xml_document>();
    const pugi::xml_parse_result result = document->load_file(path.c_str(), PARSE_OPTIONS);
    if (!result) {
        throw std::runtime_error(std::string("CXmlConfig::init: ") + result.description() + " '" +
                                 path + "'");
    }
    m_Document = std::move(document);
    m_HadByteOrderMark = startsWithByteOrderMark(path);
    for (auto& entry : m_IntCache) {
        entry.second.second = false;
    }
    for (auto& entry : m_StringCache) {
        entry.second.second = false;
    }
}

pugi::xml_node CXmlConfig::getRoot() const {
    return m_Document ? m_Document->document_element() : pugi::xml_node();
}

int32_t CXmlConfig::readInt(const std::string& xpath, int32_t defaultValue) {
    const auto cached = m_IntCache.find(xpath);
    if (cached != m_IntCache.end() && cached->second.second) {
        return cached->second.first;
    }
    if (!m_Document) {
        return defaultValue;
    }
    int32_t value = defaultValue;
    try {
        const std::string text = pugi::xpath_query(xpath.c_str()).evaluate_string(getRoot());
        if (!text.empty()) {
            value =
                static_cast<int32_t>(static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 0)));
        }
    } catch (const std::exception&) {
        value = defaultValue;
    }
    m_IntCache[xpath] = {value, true};
    return value;
}

std::string CXmlConfig::readString(const std::string& xpath, const std::string& defaultValue) {
    const auto cached = m_StringCache.find(xpath);
    if (cached != m_StringCache.end() && cached->second.second) {
        return cached->second.first;
    }
    if (!m_Document) {
        return defaultValue;
    }
    std::string value = defaultValue;
    try {
        const std::string text = pugi::xpath_query(xpath.c_str()).evaluate_string(getRoot());
        if (!text.empty()) {
            value = text;
        }
    } catch (const std::exception&) {
        value = defaultValue;
    }
    m_StringCache[xpath] = {value, true};
    return value;
}

void CXmlConfig::writeNode(const std::string& xpath, const std::string& text) {
    const pugi::xml_node root = getRoot();
    if (!m_Document || !root) {
        std::cerr << "CXmlConfig::writeNode: Document is null!" << std::endl;
        return;
    }
    const pugi::xpath_node found = pugi::xpath_query(xpath.c_str()).evaluate_node(root);
    if (pugi::xml_node node = found.node()) {
        if (pugi::xml_node child = node.first_child()) {
            child.set_value(text.c_str());
        } else {
            node.append_child(pugi::node_pcdata).set_value(text.c_str());
        }
        return;
    }
    if (pugi::xml_attribute attribute = found.attribute()) {
        attribute.set_value(text.c_str());
        return;
    }
    throw std::runtime_error("Config file entry not found");
}

void CXmlConfig::writeInt(const std::string& xpath, int32_t value) {
    writeNode(xpath, std::to_string(value));
    m_IntCache[xpath] = {value, true};
}

void CXmlConfig::writeString(const std::string& xpath, const std::string& value) {
    writeNode(xpath, value);
    m_StringCache[xpath] = {value, true};
}

void CXmlConfig::save() {
    if (!m_Document || m_FileName.empty()) {
        return;
    }
    try {
        // Copies: writeInt and writeString store into the caches being walked.
        const auto integers = m_IntCache;
        for (const auto& [xpath, entry] : integers) {
            if (entry.second) {
                writeInt(xpath, entry.first);
            }
        }
        const auto texts = m_StringCache;
        for (const auto& [xpath, entry] : texts) {
            if (entry.second) {
                writeString(xpath, entry.first);
            }
        }
    } catch (...) {
        throw std::runtime_error("Error saving config file to " + m_FileName);
    }
    writeDocument(*m_Document, m_FileName, m_HadByteOrderMark);
}

namespace {

// The all-users file, or an empty string when its base cannot be named.
std::string commonConfigFile() {
    try {
        return getDirectory(EDirectoryKind::COMMON_DATA, "Tavrel", false) + "/Corvane.xml";
    } catch (const std::exception&) {
        return "";
    }
}

std::string defaultConfigFilePath() {
    for (const std::string& candidate : defaultConfigFileCandidates()) {
        if (boost::filesystem::exists(candidate)) {
            return candidate;
        }
    }
    return commonConfigFile();
}

// The default path is settled before main runs.
[[maybe_unused]] const bool configFilePathInitialised = !configFilePath().empty() || true;

} // namespace

std::vector<std::string> defaultConfigFileCandidates() {
    std::vector<std::string> candidates;
    try {
        candidates.push_back(getDirectory(EDirectoryKind::USER_DATA, "Tavrel", false) +
                             "/Corvane.xml");
    } catch (const std::exception&) {
        // No per-user directory can be named.
    }
    const std::string common = commonConfigFile();
    if (!common.empty()) {
        candidates.push_back(common);
    }
    // Where `cmake --install` puts the shipped file: under the installation
    // prefix, which is not an XDG location unless the prefix is /usr.
    const std::string installed = std::string(VELMORA_INSTALLED_CONFIG_DIR) + "/Corvane.xml";
    if (std::find(candidates.begin(), candidates.end(), installed) == candidates.end()) {
        candidates.push_back(installed);
    }
    return candidates;
}

std::string& configFilePath() {
    static std::string path = defaultConfigFilePath();
    return path;
}

namespace {

std::mutex g_SharedConfigMutex;

std::unique_ptr<CXmlConfig>& sharedInstance() {
    static std::unique_ptr<CXmlConfig> instance;
    return instance;
}

} // namespace

CXmlConfig& sharedConfig() {
    std::lock_guard<std::mutex> lock(g_SharedConfigMutex);
    std::unique_ptr<CXmlConfig>& instance = sharedInstance();
    if (!instance) {
        instance = std::make_unique<CXmlConfig>(configFilePath());
    }
    return *instance;
}

void saveSharedConfig() {
    std::lock_guard<std::mutex> lock(g_SharedConfigMutex);
    if (const std::unique_ptr<CXmlConfig>& instance = sharedInstance()) {
        instance->save();
    }
}
