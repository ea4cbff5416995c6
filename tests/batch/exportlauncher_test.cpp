// The export script, the disassembler's argument list and the process launch.
#include "exportlauncher.h"
#include "testsupport/testutil.h"

#include <boost/filesystem.hpp>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

// Compared with the written file as a whole, so blanks and tabs count too. Exit gets 1 minus the
// result of RunPlugin: a result of 1 ends the program with status 0.
const char* const EXPECTED_SCRIPT = "#include <idc.idc>\n"
                                    "static main()\n"
                                    "{\n"
                                    "\tBatch(0);\n"
                                    "\tWait();\n"
                                    "\tExit( 1 - RunPlugin(\"exporter\", 4));\n"
                                    "}\n";

} // namespace

// Both calls are given only the directory. The file name runIda.idc is fixed on their side and has
// to agree with the one used here and in the argument list.
TEST(ExportLauncherTest, ScriptIsWrittenOverAndRemovedOnce) {
    CTempDir directory;
    const std::string script = directory.file("runIda.idc");
    writeTextFile(script, "an older and much longer script that must not survive in part");
    writeExportScript(directory.path());
    EXPECT_EQ(readTextFile(script), EXPECTED_SCRIPT);

    removeExportScript(directory.path());
    EXPECT_FALSE(boost::filesystem::exists(script));
    EXPECT_NO_THROW(removeExportScript(directory.path())) << "a missing script is no error";
}

TEST(ExportLauncherTest, ScriptThatCannotBeCreatedNamesTheDirectory) {
    CTempDir directory;
    // Never created, so the script cannot be opened: writing it does not make the directory.
    const std::string missing = directory.file("missing");
    try {
        writeExportScript(missing);
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "Could not create idc script at \"" + missing + "\"");
    }
}

TEST(ExportLauncherTest, ArgumentListNamesProgramDirectoryScriptAndDatabase) {
    // The blank and the quotes stand unescaped, because each element becomes one argument of its
    // own.
    const std::vector<std::string> expected = {"/opt/ida/idat", "-A", "-OExporterModule:/out dir",
                                               "-S/out dir/runIda.idc", "/in/a \"quoted\".idb"};
    EXPECT_EQ(exportArguments("/opt/ida/idat", "/out dir", "/in/a \"quoted\".idb"), expected);
}

TEST(ExportLauncherTest, ChildGetsItsOwnEnvironmentAndArgumentsUnchanged) {
    CTempDir directory;
    const std::string output = directory.file("seen");
    // Blanks, quotes and a backslash reach the child as they are: no shell
    // and no quoting stand between.
    const std::string awkward = "a \"b\" c\\d 'e'";
    // Set in the parent as well, to show that the child's value replaces an inherited one.
    ASSERT_EQ(::setenv("VELMORA_TEST_REPLACED", "parent", 1), 0);
    int exitCode = -1;
    // After -c and the script, sh takes the next argument as $0, the output file, and the one
    // after it as $1. Exit code 7 differs from both success and the initial -1, and the call still
    // returns true: it reports the start, not the child's result.
    ASSERT_TRUE(launchProcess({"/bin/sh", "-c",
                               "printf '%s|%s|%s' \"$1\" \"$TVHEADLESS\" "
                               "\"$VELMORA_TEST_REPLACED\" > \"$0\"; exit 7",
                               output, awkward},
                              {{"TVHEADLESS", "1"}, {"VELMORA_TEST_REPLACED", "child"}}, true,
                              &exitCode));
    EXPECT_EQ(exitCode, 7);
    EXPECT_EQ(readTextFile(output), awkward + "|1|child");
    // Holds only if the variable was not set where the tests are run.
    EXPECT_EQ(std::getenv("TVHEADLESS"), nullptr) << "the parent's environment is unchanged";
    EXPECT_STREQ(std::getenv("VELMORA_TEST_REPLACED"), "parent");
    ::unsetenv("VELMORA_TEST_REPLACED");
}

TEST(ExportLauncherTest, ChildInheritsNoOpenFile) {
    CTempDir directory;
    const std::string output = directory.file("descriptors");
    // A descriptor a child would inherit by default.
    const int open = ::open(VELMORA_BINARY, O_RDONLY);
    ASSERT_GE(open, 0);
    // Kept in a variable so that the descriptor is closed before a failed assertion can leave the
    // test.
    const bool started =
        launchProcess({"/bin/sh", "-c", "ls /proc/self/fd > \"$0\"", output}, {}, true);
    ::close(open);
    ASSERT_TRUE(started);
    // 0, 1, 2 and the one ls opens to list the directory; nothing of ours.
    EXPECT_EQ(readTextFile(output), "0\n1\n2\n3\n");
}

TEST(ExportLauncherTest, FailedStartReportsTheReason) {
    // Cleared first, so that a value left by an earlier call cannot pass for this one's.
    errno = 0;
    EXPECT_FALSE(launchProcess({"/nonexistent/ida"}, {{"TVHEADLESS", "1"}}, true));
    EXPECT_EQ(errno, ENOENT);
    errno = 0;
    // An empty list has no program to start and is refused as an invalid argument.
    EXPECT_FALSE(launchProcess({}, {}, true));
    EXPECT_EQ(errno, EINVAL);
}
