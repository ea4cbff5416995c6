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
#include <sys/stat.h>

namespace {

// The tests that use this text depend on its shape: Note already holds text to replace, while
// Empty has no text node, so a write there has to add one. The declaration stands directly after
// the opening parenthesis because XML allows nothing before it.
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
    // A null value means the variable is unset for the scope, which is not the same as setting it
    // to an empty string.
    CScopedEnvironment(const char* name, const char* value) : m_Name(name) {
        const char* old = std::getenv(name);
        m_HadValue = old != nullptr;
        if (m_HadValue) {
            // The old value is copied before the environment changes, since the pointer from
            // getenv may no longer be valid after setenv or unsetenv.
            m_Old = old;
        }
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    // Puts back the state the constructor found, so a variable that did not exist is removed again
    // rather than left empty.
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
    // Tells an unset variable from one set to an empty string; m_Old is empty in both cases.
    bool m_HadValue = false;
};

} // namespace

TEST(XmlConfigTest, InitReportsMissingAndMalformedFiles) {
    CTempDir directory;
    CXmlConfig config;
    const std::string missing = directory.file("missing.xml");
    try {
        config.init(missing);
        // FAIL returns from the test, so the checks after the handler run only if init threw. The
        // try block stands in for EXPECT_THROW because the message is compared too.
        FAIL() << "no error for a missing file";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "File not found: " + missing);
    }
    // A failed init leaves the accessor as if nothing had been loaded: no document and no file
    // name.
    EXPECT_EQ(config.getDocument(), nullptr);
    EXPECT_EQ(config.getFileName(), "");

    const std::string broken = directory.file("broken.xml");
    // Threads is never closed, so the end tag of Corvane does not match the open element and
    // parsing fails.
    writeTextFile(broken, "<Corvane><Threads></Corvane>");
    try {
        config.init(broken);
        FAIL() << "no error for a malformed file";
    } catch (const std::runtime_error& error) {
        const std::string message = error.what();
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test. The parser's own wording in the middle of the message is left open.
        EXPECT_EQ(message.rfind("CXmlConfig::init: ", 0), 0u) << message;
        EXPECT_NE(message.find(" '" + broken + "'"), std::string::npos) << message;
    }
    EXPECT_EQ(config.getDocument(), nullptr);
}

TEST(XmlConfigTest, ReadIntUsesAutomaticBase) {
    CTempDir directory;
    const struct {
        const char* m_Value;
        // The prefix picks the base: "0x10" is hexadecimal 16 and "010" is octal 8. Only the empty
        // value yields the default 7; "abc" has no digits and gives 0, and "12abc" stops after 12.
        // 4294967295 is 2^32 - 1, whose low 32 bits read as a signed number are -1.
        int32_t m_Expected;
    } cases[] = {{"0x10", 16}, {"010", 8}, {"", 7}, {"abc", 0}, {"12abc", 12}, {"4294967295", -1}};
    for (const auto& example : cases) {
        const std::string path = directory.file("threads.xml");
        writeTextFile(path,
                      std::string("<Corvane><Threads use=\"") + example.m_Value + "\"/></Corvane>");
        // Each case needs a new accessor, because one kept across the loop would still hold the
        // document and the cached value of the case before.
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
        // Defaults for a missing key and a broken expression: neither has a
        // place in the file, so a save leaves it as it is.
        CXmlConfig config(path);
        EXPECT_EQ(config.readString("/Corvane/Missing/@value", "fallback"), "fallback");
        EXPECT_EQ(config.readInt("/Corvane/[", 5), 5);
        testing::internal::CaptureStderr();
        EXPECT_NO_THROW(config.save());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(readTextFile(path), SAMPLE);
    }
    CXmlConfig config(path);
    EXPECT_EQ(config.readString("/Corvane/Ida/@executable", ""), "idaq");
    EXPECT_EQ(config.readInt("/Corvane/Threads/@use", 1), 4);

    // The cache answers a second read without evaluating again: a change made
    // to the document behind the accessor's back is not seen.
    pugi::xml_node root = config.getRoot();
    root.child("Threads").attribute("use").set_value("9");
    EXPECT_EQ(config.readInt("/Corvane/Threads/@use", 1), 4);

    // With no document loaded, reads return their defaults instead of failing.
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
    // A write does not create missing nodes: it throws, whereas a read of a missing path quietly
    // returns its default.
    EXPECT_THROW(config.writeNode("/Corvane/Nothing", "x"), std::runtime_error);
    const pugi::xml_node root = config.getRoot();
    EXPECT_STREQ(root.child("Note").text().get(), "new");
    EXPECT_STREQ(root.child("Empty").text().get(), "added");
    EXPECT_STREQ(root.child("Ida").attribute("directory").value(), "/usr/local/ida");
}

TEST(XmlConfigTest, SaveStoresOnlyWhatTheRunAdded) {
    CTempDir directory;
    const std::string path = directory.file("Corvane.xml");
    // A byte order mark, a comment, a reference the parser does not know and
    // a number in another base all survive a save.
    const std::string original =
        "\xEF\xBB\xBF<!-- mine -->\n<Corvane>\n    <Threads use=\"0x10\" />\n"
        "    <Ida directory=\"a&c;b\" executable=\"\" />\n</Corvane>\n";
    writeTextFile(path, original);
    {
        CXmlConfig config(path);
        EXPECT_EQ(config.readInt("/Corvane/Threads/@use", 1), 16);
        // The written value stays in memory, because the scope ends without a save and the
        // destructor must not store it.
        config.writeInt("/Corvane/Threads/@use", 3);
    }
    EXPECT_EQ(readTextFile(path), original) << "a release alone writes nothing";
    {
        // Read values only: nothing to store, the file is not even replaced.
        CXmlConfig config(path);
        // Reading converts "0x10" to 16, but the converted form must not find its way back into
        // the file as "16".
        EXPECT_EQ(config.readInt("/Corvane/Threads/@use", 1), 16);
        EXPECT_EQ(config.readString("/Corvane/Ida/@directory", ""), "a&c;b");
        // The keyword struct is required here, since the function stat hides the type of the same
        // name.
        struct stat before {};
        ASSERT_EQ(::stat(path.c_str(), &before), 0);
        config.save();
        EXPECT_EQ(readTextFile(path), original);
        struct stat after {};
        ASSERT_EQ(::stat(path.c_str(), &after), 0);
        // Comparing the content would miss a save that wrote identical bytes to a new file and
        // renamed it into place. That would change the inode number, so an equal number shows the
        // file was left where it was.
        EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced";
    }
    {
        // A default that stood in for the empty executable is stored.
        CXmlConfig config(path);
        // An attribute that is present but empty counts as having no value, so the default is
        // returned, and the attribute gives it a place to be stored.
        EXPECT_EQ(config.readString("/Corvane/Ida/@executable", "idat"), "idat");
        config.save();
    }
    const std::string saved = readTextFile(path);
    EXPECT_EQ(saved.rfind("\xEF\xBB\xBF", 0), 0u) << "the byte order mark is kept";
    for (const char* kept :
         {"<!-- mine -->", "use=\"0x10\"", "directory=\"a&c;b\"", "executable=\"idat\""}) {
        EXPECT_NE(saved.find(kept), std::string::npos) << kept << " in " << saved;
    }
}

TEST(XmlConfigTest, SaveKeepsEditsMadeDuringTheRun) {
    CTempDir directory;
    const std::string path = directory.file("Corvane.xml");
    writeTextFile(path,
                  "<Corvane><Threads use=\"2\"/><Ida directory=\"\" executable=\"\"/></Corvane>");
    CXmlConfig config(path);
    EXPECT_EQ(config.readInt("/Corvane/Threads/@use", 1), 2);
    EXPECT_EQ(config.readString("/Corvane/Ida/@directory", "/opt/ida"), "/opt/ida");
    EXPECT_EQ(config.readString("/Corvane/Ida/@executable", "idat"), "idat");
    config.writeInt("/Corvane/Threads/@use", 5);
    // Meanwhile someone fills in the directory and adds a section.
    writeTextFile(path, "<Corvane><Threads use=\"2\"/><Ida directory=\"/srv/ida\" executable=\"\"/>"
                        "<FunctionMatching/></Corvane>");
    // The save has to work from the file as it is now, not as it was loaded. The explicit write
    // turns use from 2 into 5. The default "/opt/ida" gives way to "/srv/ida", because directory
    // is no longer empty, while executable is still empty and receives "idat". The new section
    // must survive although this accessor never loaded it.
    config.save();
    const std::string saved = readTextFile(path);
    for (const char* kept :
         {"use=\"5\"", "directory=\"/srv/ida\"", "executable=\"idat\"", "<FunctionMatching"}) {
        EXPECT_NE(saved.find(kept), std::string::npos) << kept << " in " << saved;
    }
}

TEST(XmlConfigTest, SaveWritesThroughALinkAndNeverOverAReadOnlyFile) {
    CTempDir directory;
    const std::string real = directory.file("real.xml");
    const std::string link = directory.file("Corvane.xml");
    const std::string content = "<Corvane><Threads use=\"\"/></Corvane>";
    writeTextFile(real, content);
    boost::filesystem::create_symlink(real, link);
    {
        CXmlConfig config(link);
        EXPECT_EQ(config.readInt("/Corvane/Threads/@use", 4), 4);
        config.save();
    }
    // Renaming a new file over the link's path would turn the link into a regular file and leave
    // real.xml with its old content.
    EXPECT_TRUE(boost::filesystem::is_symlink(link));
    EXPECT_NE(readTextFile(real).find("use=\"4\""), std::string::npos) << readTextFile(real);

    // The empty attribute is restored so that the next accessor has a default to store; without
    // one, save would have nothing to write and the warning would not appear.
    writeTextFile(real, content);
    boost::filesystem::permissions(real, boost::filesystem::owner_read |
                                             boost::filesystem::group_read |
                                             boost::filesystem::others_read);
    CXmlConfig config(link);
    EXPECT_EQ(config.readInt("/Corvane/Threads/@use", 4), 4);
    testing::internal::CaptureStderr();
    // A read-only file costs a warning on the error stream, not an exception. The warning names
    // the path the accessor was given, which is the link and not its target.
    EXPECT_NO_THROW(config.save());
    const std::string warning = testing::internal::GetCapturedStderr();
    EXPECT_EQ(readTextFile(real), content);
    EXPECT_EQ(warning, "velmora: warning: configuration " + link +
                           " not written back: the file is read-only\n");
}

TEST(XmlConfigTest, SaveSkipsValuesWithoutAPlaceInTheFile) {
    // A configuration without Threads or Ida: the defaults batch mode reads
    // have nowhere to go, which is no failure.
    CTempDir directory;
    const std::string path = directory.file("Corvane.xml");
    writeTextFile(path, "<Corvane><Threads use=\"2\"/></Corvane>");
    const std::string before = readTextFile(path);
    CXmlConfig config(path);
    // The default is returned to the caller, but the file must not gain an Ida element to hold it.
    EXPECT_EQ(config.readString("/Corvane/Ida/@executable", "idat"), "idat");
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(config.save());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(readTextFile(path), before) << "the file is not written";
}

TEST(XmlConfigTest, ReleaseDuringAnotherErrorKeepsThatError) {
    CTempDir directory;
    const std::string path = directory.file("Corvane.xml");
    writeTextFile(path, "<Corvane/>");
    try {
        // The accessor is declared inside the try block so that its destructor runs while the
        // logic_error is unwinding the stack. An exception escaping from the destructor at that
        // point would end the program through std::terminate.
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
    // A missing document only prints a message, unlike a missing node in a loaded document, which
    // makes writeNode throw.
    config.writeNode("/Corvane/Threads/@use", "1");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "CXmlConfig::writeNode: Document is null!\n");
}

TEST(DirectoriesTest, KindsAndBases) {
    CTempDir directory;
    // The per-user base points into the temporary directory because the logs request below really
    // creates its directory.
    CScopedEnvironment configHome("XDG_CONFIG_HOME", directory.path().c_str());
    // The list is searched in order: the relative entry is passed over, "/opt/etc" is the first
    // absolute one and wins, and "/other" is not reached.
    CScopedEnvironment configDirs("XDG_CONFIG_DIRS", "relative:/opt/etc:/other");
    CScopedEnvironment cacheHome("XDG_CACHE_HOME", "/var/cache/someone");
    EXPECT_EQ(getDirectory(EDirectoryKind::USER_DATA, "Tavrel", false),
              directory.path() + "/Halvorn/Tavrel");
    EXPECT_EQ(getDirectory(EDirectoryKind::USER_CACHE, "Tavrel", false),
              "/var/cache/someone/Halvorn/Tavrel");
    EXPECT_EQ(getDirectory(EDirectoryKind::COMMON_DATA, "Tavrel", false),
              "/opt/etc/Halvorn/Tavrel");
    // Passing true creates the directory with its parents; the other calls pass false and only
    // compute a path, so "/opt/etc" and "/var/cache/someone" need not exist.
    const std::string logs = getDirectory(EDirectoryKind::USER_LOGS, "Tavrel", true);
    EXPECT_EQ(logs, directory.path() + "/Halvorn/Tavrel/logs");
    EXPECT_TRUE(boost::filesystem::is_directory(logs));
    EXPECT_THROW(getDirectory(static_cast<EDirectoryKind>(7), "Tavrel", false), std::runtime_error);
}

TEST(DirectoriesTest, FallbacksAndFailure) {
    // A relative path in an XDG variable is treated as if the variable were unset, so the lookup
    // falls back to ".config" under HOME.
    CScopedEnvironment configHome("XDG_CONFIG_HOME", "relative/path");
    CScopedEnvironment home("HOME", "/home/someone");
    // With the list unset, the common directory comes from the default "/etc/xdg".
    CScopedEnvironment configDirs("XDG_CONFIG_DIRS", nullptr);
    CScopedEnvironment cacheHome("XDG_CACHE_HOME", "relative/cache");
    EXPECT_EQ(getDirectory(EDirectoryKind::USER_DATA, "Tavrel", false),
              "/home/someone/.config/Halvorn/Tavrel");
    EXPECT_EQ(getDirectory(EDirectoryKind::USER_CACHE, "Tavrel", false),
              "/home/someone/.cache/Halvorn/Tavrel");
    EXPECT_EQ(getDirectory(EDirectoryKind::COMMON_DATA, "Tavrel", false),
              "/etc/xdg/Halvorn/Tavrel");
    // With HOME gone and XDG_CONFIG_HOME still relative, no per-user base is left. This object is
    // destroyed before the earlier one for HOME, so "/home/someone" comes back first and the
    // original value last.
    CScopedEnvironment noHome("HOME", nullptr);
    try {
        getDirectory(EDirectoryKind::USER_DATA, "Tavrel", false);
        FAIL() << "no error without a per-user base";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "getDirectory failed");
    }
}
