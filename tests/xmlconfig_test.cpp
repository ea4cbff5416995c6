// The configuration accessor and the data directories.
#include "directories.h"
#include "testsupport/testutil.h"
#include "xmlconfig.h"

#include <boost/filesystem.hpp>
#include <cstdlib>
#include <gtest/gtest.h>
#include <pugixml.hpp>
#include <stdexcept>
#include <string>

namespace {

const char* const SAMPLE = R"(<?xml version="1.0"?>
<!-- kept across a save -->
<Corvane>
    <Threads use="4" />
    <Ida directory="/opt/ida" executable="idaq" executable64="idaq64" />
    <Note>old</Note>
    <Empty />
</Corvane>
)";

// Sets an environment variable for the length of a scope.
class CScopedEnvironment {
public:
    CScopedEnvironment(const char* name, const char* value) : m_Name(name) {
        const char* old = std::getenv(name);
        m_HadValue = old != nullptr;
        if (m_HadValue) {
            m_Old = old;
        }
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~CScopedEnvironment() {
        if (m_HadValue) {
            setenv(m_Name.c_str(), m_Old.c_str(), 1);
        } else {
            unsetenv(m_Name.c_str());
        }
    }

private:
    std::string m_Name;
    std::string m_Old;
    bool m_HadValue = false;
};

} // namespace

TEST(XmlConfigTest, InitReportsMissingAndMalformedFiles) {
    CTempDir directory;
    CXmlConfig config;
    const std::string missing = directory.file("missing.xml");
    try {
        config.init(missing);
        FAIL() << "no error for a missing file";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "File not found: " + missing);
    }
    EXPECT_EQ(config.getDocument(), nullptr);
    EXPECT_EQ(config.getFileName(), "");

    const std::string broken = directory.file("broken.xml");
    writeTextFile(broken, "<Corvane><Threads></Corvane>");
    try {
        config.init(broken);
        FAIL() << "no error for a malformed file";
    } catch (const std::runtime_error& error) {
        const std::string message = error.what();
        EXPECT_EQ(message.rfind("CXmlConfig::init: ", 0), 0u) << message;
        EXPECT_NE(message.find(" '" + broken + "'"), std::string::npos) << message;
    }
    EXPECT_EQ(config.getDocument(), nullptr);
}

TEST(XmlConfigTest, ReadIntUsesAutomaticBase) {
    CTempDir directory;
    const struct {
        const char* m_Value;
        int32_t m_Expected;
    } cases[] = {{"0x10", 16}, {"010", 8}, {"", 7}, {"abc", 0}, {"12abc", 12}, {"4294967295", -1}};
    for (const auto& example : cases) {
        const std::string path = directory.file("threads.xml");
        writeTextFile(path,
                      std::string("<Corvane><Threads use=\"") + example.m_Value + "\"/></Corvane>");
        CXmlConfig config(path);
        EXPECT_EQ(config.readInt("/Corvane/Threads/@use", 7), example.m_Expected)
            << "value '" << example.m_Value << "'";
    }
}

TEST(XmlConfigTest, ReadsAreCachedAndDefaultsApply) {
    CTempDir directory;
    const std::string path = directory.file("Corvane.xml");
    writeTextFile(path, SAMPLE);
    {
        // Defaults for a missing key and a broken expression; both are cached
        // as read, so a save cannot write them back.
        CXmlConfig config(path);
        EXPECT_EQ(config.readString("/Corvane/Missing/@value", "fallback"), "fallback");
        EXPECT_EQ(config.readInt("/Corvane/[", 5), 5);
        EXPECT_THROW(config.save(), std::runtime_error);
    }
    CXmlConfig config(path);
    EXPECT_EQ(config.readString("/Corvane/Ida/@executable", ""), "idaq");
    EXPECT_EQ(config.readInt("/Corvane/Threads/@use", 1), 4);

    // The cache answers a second read without evaluating again: a change made
    // to the document behind the accessor's back is not seen.
    pugi::xml_node root = config.getRoot();
    root.child("Threads").attribute("use").set_value("9");
    EXPECT_EQ(config.readInt("/Corvane/Threads/@use", 1), 4);

    CXmlConfig unloaded;
    EXPECT_EQ(unloaded.readInt("/Corvane/Threads/@use", 3), 3);
    EXPECT_EQ(unloaded.readString("/Corvane/Ida/@directory", "x"), "x");
}

TEST(XmlConfigTest, WriteNodeReplacesTextAddsTextAndSetsAttributes) {
    CTempDir directory;
    const std::string path = directory.file("Corvane.xml");
    writeTextFile(path, SAMPLE);
    CXmlConfig config(path);
    config.writeNode("/Corvane/Note", "new");
    config.writeNode("/Corvane/Empty", "added");
    config.writeNode("/Corvane/Ida/@directory", "/usr/local/ida");
    EXPECT_THROW(config.writeNode("/Corvane/Nothing", "x"), std::runtime_error);
    const pugi::xml_node root = config.getRoot();
    EXPECT_STREQ(root.child("Note").text().get(), "new");
    EXPECT_STREQ(root.child("Empty").text().get(), "added");
    EXPECT_STREQ(root.child("Ida").attribute("directory").value(), "/usr/local/ida");
}

TEST(XmlConfigTest, SaveRewritesTheFileWithReadValuesAndReleaseDoesNot) {
    CTempDir directory;
    const std::string path = directory.file("Corvane.xml");
    writeTextFile(path, "\xEF\xBB\xBF<Corvane><Threads use=\"0x10\"/></Corvane>");
    {
        CXmlConfig config(path);
        EXPECT_EQ(config.readInt("/Corvane/Threads/@use", 1), 16);
        config.writeInt("/Corvane/Threads/@use", 3);
    }
    EXPECT_NE(readTextFile(path).find("use=\"0x10\""), std::string::npos)
        << "a release alone writes nothing";
    {
        CXmlConfig config(path);
        EXPECT_EQ(config.readInt("/Corvane/Threads/@use", 1), 16);
        config.save();
    }
    const std::string saved = readTextFile(path);
    EXPECT_EQ(saved.rfind("\xEF\xBB\xBF", 0), 0u) << "the byte order mark is kept";
    EXPECT_NE(saved.find("use=\"16\""), std::string::npos) << saved;

    writeTextFile(path, SAMPLE);
    {
        CXmlConfig config(path);
        config.save();
    }
    const std::string unchanged = readTextFile(path);
    EXPECT_NE(unchanged.find("<!-- kept across a save -->"), std::string::npos) << unchanged;
    EXPECT_NE(unchanged.find("executable64=\"idaq64\""), std::string::npos) << unchanged;
}

TEST(XmlConfigTest, SaveFailsWhenAReadKeyHasNoNode) {
    CTempDir directory;
    const std::string path = directory.file("Corvane.xml");
    writeTextFile(path, "<Corvane><Threads use=\"2\"/></Corvane>");
    const std::string before = readTextFile(path);
    CXmlConfig config(path);
    EXPECT_EQ(config.readString("/Corvane/Ida/@executable", ""), "");
    try {
        config.save();
        FAIL() << "no error from the save";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "Error saving config file to " + path);
    }
    EXPECT_EQ(readTextFile(path), before) << "the file is not written";
}

TEST(XmlConfigTest, ReleaseDuringAnotherErrorKeepsThatError) {
    CTempDir directory;
    const std::string path = directory.file("Corvane.xml");
    writeTextFile(path, "<Corvane/>");
    try {
        CXmlConfig config(path);
        config.readString("/Corvane/Ida/@executable", "");
        throw std::logic_error("first");
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "first");
    }
}

TEST(XmlConfigTest, WriteNodeWithoutDocumentOnlyComplains) {
    CXmlConfig config;
    testing::internal::CaptureStderr();
    config.writeNode("/Corvane/Threads/@use", "1");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "CXmlConfig::writeNode: Document is null!\n");
}

TEST(DirectoriesTest, KindsAndBases) {
    CTempDir directory;
    CScopedEnvironment configHome("XDG_CONFIG_HOME", directory.path().c_str());
    CScopedEnvironment configDirs("XDG_CONFIG_DIRS", "relative:/opt/etc:/other");
    CScopedEnvironment cacheHome("XDG_CACHE_HOME", "/var/cache/someone");
    EXPECT_EQ(getDirectory(EDirectoryKind::USER_DATA, "Tavrel", false),
              directory.path() + "/Halvorn/Tavrel");
    EXPECT_EQ(getDirectory(EDirectoryKind::USER_CACHE, "Tavrel", false),
              "/var/cache/someone/Halvorn/Tavrel");
    EXPECT_EQ(getDirectory(EDirectoryKind::COMMON_DATA, "Tavrel", false),
              "/opt/etc/Halvorn/Tavrel");
    const std::string logs = getDirectory(EDirectoryKind::USER_LOGS, "Tavrel", true);
    EXPECT_EQ(logs, directory.path() + "/Halvorn/Tavrel/logs");
    EXPECT_TRUE(boost::filesystem::is_directory(logs));
    EXPECT_THROW(getDirectory(static_cast<EDirectoryKind>(7), "Tavrel", false), std::runtime_error);
}

TEST(DirectoriesTest, FallbacksAndFailure) {
    CScopedEnvironment configHome("XDG_CONFIG_HOME", "relative/path");
    CScopedEnvironment home("HOME", "/home/someone");
    CScopedEnvironment configDirs("XDG_CONFIG_DIRS", nullptr);
    CScopedEnvironment cacheHome("XDG_CACHE_HOME", "relative/cache");
    EXPECT_EQ(getDirectory(EDirectoryKind::USER_DATA, "Tavrel", false),
              "/home/someone/.config/Halvorn/Tavrel");
    EXPECT_EQ(getDirectory(EDirectoryKind::USER_CACHE, "Tavrel", false),
              "/home/someone/.cache/Halvorn/Tavrel");
    EXPECT_EQ(getDirectory(EDirectoryKind::COMMON_DATA, "Tavrel", false),
              "/etc/xdg/Halvorn/Tavrel");
    CScopedEnvironment noHome("HOME", nullptr);
    try {
        getDirectory(EDirectoryKind::USER_DATA, "Tavrel", false);
        FAIL() << "no error without a per-user base";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "getDirectory failed");
    }
}
