// The configuration file: an XML document whose values are read by XPath.
//
// `CXmlConfig` loads the file, answers reads through two caches (integers and
// texts) and, when asked to save, writes back what the run added: defaults
// that stood in for empty values and values written explicitly. Values read
// from the file are never written back, so a save does not revert edits made
// to the file while the run went on. `sharedConfig` is the process-wide instance: loaded once,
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
    // nothing exists there (the object is unchanged), "configuration file
    // <path> is a directory, not a file" (or "... is not a regular file (a
    // FIFO, a device or a socket)") for anything but a regular file, read or
    // not (the object is unchanged), and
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

    // Stores the values the run added into the file, read again just before
    // the write so that edits made meanwhile survive: a default goes only
    // where the file still has an empty value, an explicit write goes where
    // its node or attribute exists, and entries without one are skipped. The
    // file is written only when its content changes, through a symbolic link
    // to the file it names, under a temporary name renamed into place, and
    // never over a read-only file. Never throws: a file that cannot be read
    // again or written is reported as a warning on standard error and left
    // as it is, since the run's results do not depend on it.
    void save();

private:
    template <typename Value>
    struct CCacheEntry {
        Value m_Value{};
        // Answers the next read without evaluating again.
        bool m_Current = false;
        // Added by the run: to be stored by the next save.
        bool m_Pending = false;
        // Pending because it stood in for an empty value, not written.
        bool m_IsDefault = false;
    };

    std::unique_ptr<pugi::xml_document> m_Document;
    std::string m_FileName;
    std::map<std::string, CCacheEntry<int32_t>> m_IntCache;
    std::map<std::string, CCacheEntry<std::string>> m_StringCache;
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

// Saves the shared configuration when it was loaded; nothing otherwise.
void saveSharedConfig();
