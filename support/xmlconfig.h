// The configuration file: an XML document whose values are read by XPath.
//
// `CXmlConfig` loads the file, answers reads through two caches (integers and
// texts) and writes every value it has read or written back into the file
// when asked to save. `sharedConfig` is the process-wide instance: loaded once,
// read by the matching engine and batch mode, saved by the entry point at the
// end of a run.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace pugi {
class xml_document;
class xml_node;
} // namespace pugi

class CXmlConfig {
public:
    // No document, empty file name, empty caches.
    CXmlConfig();
    // As above, then `init(path)`; errors of `init` leave the constructor.
    explicit CXmlConfig(const std::string& path);
    // Drops the document without saving: saving is explicit (save).
    virtual ~CXmlConfig();

    CXmlConfig(const CXmlConfig&) = delete;
    CXmlConfig& operator=(const CXmlConfig&) = delete;

    // Loads the file. Throws std::runtime_error "File not found: " + path when
    // nothing exists there (the object is unchanged), and
    // "CXmlConfig::init: <parser's description> '<path>'" when it does not
    // parse (the object then holds no document).
    void init(const std::string& path);

    // The loaded document, or null when none is held.
    const pugi::xml_document* getDocument() const { return m_Document.get(); }
    // The document's root element (its first child element); an empty node
    // when no document is held.
    pugi::xml_node getRoot() const;

    const std::string& getFileName() const { return m_FileName; }

    // Reads one value by XPath, evaluated with the root element as context.
    // Never throw: without a document the default is returned (not cached); an
    // empty value or an expression that cannot be evaluated gives the default,
    // which is then cached as current. Integers are converted like strtoul
    // with base 0 and kept in 32 bits.
    int32_t readInt(const std::string& xpath, int32_t defaultValue);
    std::string readString(const std::string& xpath, const std::string& defaultValue);

    // Store a value in the document and in the cache. Throw std::runtime_error
    // "Config file entry not found" when the XPath names neither a node nor an
    // attribute.
    void writeInt(const std::string& xpath, int32_t value);
    void writeString(const std::string& xpath, const std::string& value);
    // Stores a text at the node or attribute the XPath names. Without a
    // document writes "CXmlConfig::writeNode: Document is null!" to standard
    // error and returns.
    void writeNode(const std::string& xpath, const std::string& text);

    // Writes the current cache entries into the document and the document into
    // the file. Throws "Error saving config file to " + file name when an entry
    // cannot be written back; a file that cannot be written is ignored.
    void save();

private:
    std::unique_ptr<pugi::xml_document> m_Document;
    std::string m_FileName;
    bool m_HadByteOrderMark = false;
    std::map<std::string, std::pair<int32_t, bool>> m_IntCache;
    std::map<std::string, std::pair<std::string, bool>> m_StringCache;
};

// The process-wide configuration file path: the default path until the
// command line's `config` option replaces it. The default path is the first
// of defaultConfigFileCandidates that exists, else the all-users file.
std::string& configFilePath();

// Where the default configuration file is looked for, in this order: the
// per-user file, the all-users file and the file that `cmake --install` puts
// under the installation prefix (left out when it is the all-users file). A
// place whose base directory cannot be named is left out.
std::vector<std::string> defaultConfigFileCandidates();

// The process-wide shared configuration, constructed from `configFilePath()`
// on the first call (an error of that construction leaves it unloaded and is
// passed on; the next call tries again) and released at process exit without
// saving. Read-only once worker threads run.
CXmlConfig& sharedConfig();

// Saves the shared configuration when it was loaded; nothing otherwise. Fails
// as CXmlConfig::save does.
void saveSharedConfig();
