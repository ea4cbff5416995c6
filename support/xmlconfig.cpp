// The configuration file accessor; see xmlconfig.h.
#include "xmlconfig.h"

#include "diagnostics.h"
#include "directories.h"
#include "pendingfile.h"
#include "xmlentity.h"

#include <algorithm>
#include <boost/filesystem.hpp>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <pugixml.hpp>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Comments and the declaration are kept so that writing the file back keeps
// what its author wrote there.
constexpr unsigned PARSE_OPTIONS = pugi::parse_default | pugi::parse_declaration |
                                   pugi::parse_comments | pugi::parse_pi | pugi::parse_doctype;
// A save reads the file again without resolving references and writes it
// without escaping, so that text the run does not change is written back as
// it stood, unknown references such as "&c;" included.
constexpr unsigned RAW_PARSE_OPTIONS = PARSE_OPTIONS & ~pugi::parse_escapes;

bool startsWithByteOrderMark(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    char bytes[3] = {};
    file.read(bytes, 3);
    // A file shorter than three bytes fails the count check and has no mark.
    return file.gcount() == 3 && bytes[0] == '\xEF' && bytes[1] == '\xBB' && bytes[2] == '\xBF';
}

// The text as it stands in a raw document: markup characters escaped, but
// the apostrophe, which needs none in text or in an attribute value written
// in double quotes, stays as it is.
std::string escapedText(const std::string& text) {
    std::string escaped;
    for (const char c : text) {
        const char* entity = c == '\'' ? nullptr : xmlEntity(c);
        if (entity != nullptr) {
            escaped += entity;
        } else {
            escaped += c;
        }
    }
    return escaped;
}

// Stores one pending value into the raw document; true when the document
// changed. A default is stored only where the value is still empty, so a
// value given meanwhile stands.
bool storeValue(pugi::xml_node root, const std::string& xpath, const std::string& text,
                bool isDefault) {
    pugi::xpath_node found;
    try {
        // Throws for a malformed expression and for one that does not select nodes, such as
        // "count(//a)"; such a value is dropped without a message.
        found = pugi::xpath_query(xpath.c_str()).evaluate_node(root);
    } catch (const std::exception&) {
        return false;
    }
    // The document was parsed with its references unresolved, so both the comparison and the
    // stored text need the escaped form: "a&b" equals a file's "a&amp;b" and causes no rewrite.
    const std::string raw = escapedText(text);
    if (pugi::xml_node node = found.node()) {
        pugi::xml_node child = node.first_child();
        const std::string current = child ? child.value() : "";
        // With "5" in the file, a default of 3 leaves it alone, a written 5 counts as no change,
        // and a written 7 replaces it.
        if ((isDefault && !current.empty()) || current == raw) {
            return false;
        }
        // An empty element such as <a/> has no text node yet to hold the value.
        if (!child) {
            child = node.append_child(pugi::node_pcdata);
        }
        child.set_value(raw.c_str());
        return true;
    }
    if (pugi::xml_attribute attribute = found.attribute()) {
        const std::string current = attribute.value();
        if ((isDefault && !current.empty()) || current == raw) {
            return false;
        }
        attribute.set_value(raw.c_str());
        return true;
    }
    // Nothing matched. Missing elements and attributes are not created, so the file keeps its
    // structure.
    return false;
}

bool isReadOnly(const boost::filesystem::path& path) {
    struct stat status {};
    // The mode bits are tested as well as access(), because access() grants the superuser writing
    // even to a file of mode 0444. The test matters because a rename needs write permission on the
    // folder only and would replace a read-only file. A failing stat counts as not read-only.
    return ::stat(path.c_str(), &status) == 0 &&
           ((status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ||
            ::access(path.c_str(), W_OK) != 0);
}

// Writes the document next to the file and renames it into place, so that a
// failed write never leaves a truncated configuration behind. Returns the
// reason of a failure, empty on success.
std::string writeDocument(const pugi::xml_document& document, const boost::filesystem::path& target,
                          bool byteOrderMark) {
    std::unique_ptr<CPendingFile> file;
    try {
        file = std::make_unique<CPendingFile>(target.string());
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    // pugixml writes the file by its name.
    ::close(file->takeDescriptor());
    unsigned flags = pugi::format_default | pugi::format_no_escapes;
    if (byteOrderMark) {
        flags |= pugi::format_write_bom;
    }
    if (!document.save_file(file->temporaryPath().c_str(), "    ", flags, pugi::encoding_utf8)) {
        return "cannot write " + file->temporaryPath();
    }
    boost::system::error_code error;
    const boost::filesystem::file_status status = boost::filesystem::status(target, error);
    if (!error) {
        boost::filesystem::permissions(file->temporaryPath(), status.permissions(), error);
    }
    return file->moveIntoPlace();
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
    // The parser would take a directory for memory it cannot allocate, and
    // wait for ever on a FIFO.
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
        throw std::runtime_error("configuration file " + path +
                                 (S_ISDIR(status.st_mode)
                                      ? " is a directory, not a file"
                                      : " is not a regular file (a FIFO, a device or a socket)"));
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
    for (auto& entry : m_IntCache) {
        entry.second.m_Current = false;
    }
    for (auto& entry : m_StringCache) {
        entry.second.m_Current = false;
    }
}

pugi::xml_node CXmlConfig::getRoot() const {
    return m_Document ? m_Document->document_element() : pugi::xml_node();
}

// Answers from the cache if the entry is current, otherwise from the document, and remembers the
// result. A default is remembered too, so after readInt(x, 3) found nothing, readInt(x, 7) also
// returns 3.
int32_t CXmlConfig::readInt(const std::string& xpath, int32_t defaultValue) {
    const auto cached = m_IntCache.find(xpath);
    if (cached != m_IntCache.end() && cached->second.m_Current) {
        return cached->second.m_Value;
    }
    if (!m_Document) {
        return defaultValue;
    }
    // Starts out as a pending default, which save() may put into the file; a value found in the
    // document clears the pending mark.
    CCacheEntry<int32_t> entry{defaultValue, true, true, true};
    try {
        const std::string text = pugi::xpath_query(xpath.c_str()).evaluate_string(getRoot());
        // A missing entry and an empty one both evaluate to empty text, so both take the default.
        if (!text.empty()) {
            // Base 0 accepts "31", "0x1F" and octal "037" alike. The way through unsigned types
            // lets "0xFFFFFFFF" and "-1" both give -1. Text that does not begin with a number
            // gives 0, not the default.
            entry.m_Value =
                static_cast<int32_t>(static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 0)));
            entry.m_Pending = false;
        }
    } catch (const std::exception&) {
        entry.m_Value = defaultValue;
    }
    m_IntCache[xpath] = entry;
    return entry.m_Value;
}

// Works as readInt does, with a cache of its own: one path read both ways has two independent
// entries.
std::string CXmlConfig::readString(const std::string& xpath, const std::string& defaultValue) {
    const auto cached = m_StringCache.find(xpath);
    if (cached != m_StringCache.end() && cached->second.m_Current) {
        return cached->second.m_Value;
    }
    if (!m_Document) {
        return defaultValue;
    }
    CCacheEntry<std::string> entry{defaultValue, true, true, true};
    try {
        std::string text = pugi::xpath_query(xpath.c_str()).evaluate_string(getRoot());
        if (!text.empty()) {
            entry.m_Value = std::move(text);
            entry.m_Pending = false;
        }
    } catch (const std::exception&) {
        entry.m_Value = defaultValue;
    }
    m_StringCache[xpath] = entry;
    return entry.m_Value;
}

// Changes the document in memory only; the file is changed by save(), from the caches. A malformed
// expression throws to the caller here, unlike in the read methods.
void CXmlConfig::writeNode(const std::string& xpath, const std::string& text) {
    const pugi::xml_node root = getRoot();
    // Returns instead of throwing, so writeInt and writeString still cache their value.
    if (!m_Document || !root) {
        std::cerr << "CXmlConfig::writeNode: Document is null!" << std::endl;
        return;
    }
    const pugi::xpath_node found = pugi::xpath_query(xpath.c_str()).evaluate_node(root);
    if (pugi::xml_node node = found.node()) {
        if (pugi::xml_node child = node.first_child()) {
            // Plain text, unlike in storeValue: this document was parsed with references resolved.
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
    // Comes before the cache update, so a path that is not found throws and leaves the cached
    // value as it was.
    writeNode(xpath, std::to_string(value));
    // Pending and not a default, so save() replaces even a value the file already has.
    m_IntCache[xpath] = {value, true, true, false};
}

void CXmlConfig::writeString(const std::string& xpath, const std::string& value) {
    writeNode(xpath, value);
    m_StringCache[xpath] = {value, true, true, false};
}

// Merges the pending values into a fresh reading of the file instead of writing out m_Document, so
// changes made to the file since init() survive. The failures it detects end in a warning, not an
// exception.
void CXmlConfig::save() {
    if (!m_Document || m_FileName.empty()) {
        return;
    }
    // One form for both caches, so that numbers and strings are stored by the same loop.
    struct CPendingValue {
        std::string m_XPath;
        std::string m_Text;
        bool m_IsDefault;
    };
    std::vector<CPendingValue> pending;
    for (const auto& [xpath, entry] : m_IntCache) {
        if (entry.m_Pending) {
            pending.push_back({xpath, std::to_string(entry.m_Value), entry.m_IsDefault});
        }
    }
    for (const auto& [xpath, entry] : m_StringCache) {
        if (entry.m_Pending) {
            pending.push_back({xpath, entry.m_Value, entry.m_IsDefault});
        }
    }
    if (pending.empty()) {
        return;
    }
    const std::string failure = "configuration " + m_FileName + " not written back: ";
    boost::system::error_code error;
    // The file a symbolic link names is the one to replace, not the link.
    const boost::filesystem::path target = boost::filesystem::canonical(m_FileName, error);
    pugi::xml_document document;
    if (error || !document.load_file(target.c_str(), RAW_PARSE_OPTIONS)) {
        reportWarning(failure + "it can no longer be read as XML");
        return;
    }
    bool changed = false;
    for (const CPendingValue& value : pending) {
        // `|=` calls storeValue for every value; `||` would stop storing after the first change.
        changed |=
            storeValue(document.document_element(), value.m_XPath, value.m_Text, value.m_IsDefault);
    }
    // Pending marks are not cleared by a save, so a repeated one arrives here with values equal to
    // the file's and leaves it untouched. This also precedes the read-only check, so a read-only
    // file causes a warning only when there is something to write.
    if (!changed) {
        return;
    }
    if (isReadOnly(target)) {
        reportWarning(failure + "the file is read-only");
        return;
    }
    // The byte order mark is looked up in the old file, before the rename replaces it.
    const std::string reason =
        writeDocument(document, target, startsWithByteOrderMark(target.string()));
    if (!reason.empty()) {
        reportWarning(failure + reason);
    }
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

// The first candidate that exists wins, so a user's own file hides the all-users and the installed
// one. If none exists, the all-users path is returned, and loading it later reports that name as
// not found.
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
    // The installed path may equal the all-users one; it is then listed once, at its earlier
    // place.
    if (std::find(candidates.begin(), candidates.end(), installed) == candidates.end()) {
        candidates.push_back(installed);
    }
    return candidates;
}

// Returns a reference so that the path can be replaced. That affects sharedConfig only before its
// first successful call, which reads the path once.
std::string& configFilePath() {
    static std::string path = defaultConfigFilePath();
    return path;
}

namespace {

// Guards the creation and the saving of the shared instance. The reference that sharedConfig
// returns is used after the lock is released.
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
        // When the file cannot be loaded, the constructor throws before the assignment; the
        // instance stays empty and the next call tries again.
        instance = std::make_unique<CXmlConfig>(configFilePath());
    }
    return *instance;
}

void saveSharedConfig() {
    std::lock_guard<std::mutex> lock(g_SharedConfigMutex);
    // A run that never asked for the configuration has no instance and saves nothing. The lock is
    // held during the save and is not recursive, so nothing called from save() may call
    // sharedConfig.
    if (const std::unique_ptr<CXmlConfig>& instance = sharedInstance()) {
        instance->save();
    }
}
