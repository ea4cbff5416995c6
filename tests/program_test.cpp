// Start-up, configuration checks and dispatch of the program, run as a user
// would run it.
#include "syntheticprogram.h"
#include "testsupport/testutil.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace {

// A sandbox for running the program: its own per-user and all-users
// configuration bases, so the default configuration file is under control.
class CProgramTest : public testing::Test {
protected:
    std::string userConfig() const { return m_Root.path() + "/user/Halvorn/Tavrel/Corvane.xml"; }
    std::string commonConfig() const {
        return m_Root.path() + "/common/Halvorn/Tavrel/Corvane.xml";
    }

    static std::string shippedConfig() {
        return readTextFile(std::string(VELMORA_SOURCE_DIR) + "/config/Corvane.xml");
    }

    void install(const std::string& path, const std::string& text) {
        boost::filesystem::create_directories(boost::filesystem::path(path).parent_path());
        writeTextFile(path, text);
    }

    CRunResult velmora(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), VELMORA_BINARY);
        return runProgram(arguments,
                          {{"XDG_CONFIG_HOME", m_Root.path() + "/user"},
                           {"XDG_CONFIG_DIRS", m_Root.path() + "/common"},
                           {"HOME", m_Root.path()}},
                          m_Root.path());
    }

    CTempDir m_Root;
};

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

} // namespace

TEST_F(CProgramTest, NoArgumentsPrintsUsageAndNothingElse) {
    install(userConfig(), shippedConfig());
    const CRunResult result = velmora({});
    EXPECT_EQ(result.m_ExitCode, 0);
    EXPECT_TRUE(contains(result.m_Stdout, "command line parameters:")) << result.m_Stdout;
    EXPECT_EQ(result.m_Stderr, "");
}

TEST_F(CProgramTest, MissingConfigurationFailsEvenForHelp) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{}, std::vector<std::string>{"-h"}}) {
        const CRunResult quiet = velmora(arguments);
        EXPECT_EQ(quiet.m_ExitCode, 1);
        EXPECT_EQ(quiet.m_Stdout, "");
        EXPECT_EQ(quiet.m_Stderr, "") << "nothing is shown without -v";

        std::vector<std::string> verboseArguments = arguments;
        verboseArguments.push_back("-v");
        const CRunResult verbose = velmora(verboseArguments);
        EXPECT_EQ(verbose.m_ExitCode, 1);
        EXPECT_TRUE(
            contains(verbose.m_Stderr, "\"an error occurred: config file invalid or not found\"\n"))
            << verbose.m_Stderr;
    }
}

TEST_F(CProgramTest, ConfigurationErrorsNameTheirCause) {
    const std::string unknownOnly = m_Root.file("unknown.xml");
    writeTextFile(unknownOnly, "<Corvane><FunctionMatching><Step algorithm=\"function: magic\"/>"
                               "</FunctionMatching></Corvane>");
    const std::string noBlocks = m_Root.file("noblocks.xml");
    writeTextFile(noBlocks,
                  "<Corvane><FunctionMatching><Step algorithm=\"function: hash matching\" "
                  "confidence=\"1\"/></FunctionMatching><BasicBlockMatching><Step "
                  "algorithm=\"basicBlock: magic\"/></BasicBlockMatching></Corvane>");
    const std::string missing = m_Root.file("missing.xml");
    const std::map<std::string, std::string> expected = {
        {missing, "an error occurred: File not found: " + missing},
        {unknownOnly, "an error occurred: no function matching algorithms registered - is the "
                      "config file valid?"},
        {noBlocks, "an error occurred: no basic block matching algorithms registered - is the "
                   "config file valid?"}};
    for (const auto& [path, message] : expected) {
        const CRunResult result = velmora({"-c", path, "-v"});
        EXPECT_EQ(result.m_ExitCode, 1) << path;
        EXPECT_TRUE(contains(result.m_Stderr, "\"" + message + "\"\n")) << result.m_Stderr;
        EXPECT_EQ(result.m_Stdout, "");
    }
}

TEST_F(CProgramTest, PerUserConfigurationComesBeforeTheAllUsersOne) {
    install(commonConfig(), shippedConfig());
    EXPECT_EQ(velmora({}).m_ExitCode, 0) << "the all-users file serves when alone";
    install(userConfig(), "<Corvane><FunctionMatching/></Corvane>");
    const CRunResult result = velmora({"-v"});
    EXPECT_EQ(result.m_ExitCode, 1);
    EXPECT_TRUE(contains(result.m_Stderr, "no function matching algorithms registered"))
        << result.m_Stderr;
}

TEST_F(CProgramTest, OutputDirectoryMustExist) {
    install(userConfig(), shippedConfig());
    const std::string regularFile = m_Root.file("file.txt");
    writeTextFile(regularFile, "x");
    for (const std::string& output : {regularFile, m_Root.file("missing")}) {
        const CRunResult result = velmora({"-o", output, "-v"});
        EXPECT_EQ(result.m_ExitCode, 1);
        EXPECT_TRUE(contains(result.m_Stderr,
                             "an error occurred: outpath parameter (-o) must be a directory and "
                             "writeable! Supplied value: \"" +
                                 output + "\""))
            << result.m_Stderr;
    }
}

TEST_F(CProgramTest, MissingCallGraphMeansUsage) {
    install(userConfig(), shippedConfig());
    const CRunResult result = velmora({"-i", m_Root.file("nothing.exe"), "-j", "other"});
    EXPECT_EQ(result.m_ExitCode, 0);
    EXPECT_TRUE(contains(result.m_Stdout, "command line parameters:"));
}

TEST_F(CProgramTest, UnknownOptionIsAnError) {
    install(userConfig(), shippedConfig());
    EXPECT_EQ(velmora({"--bogus"}).m_ExitCode, 1);
    const CRunResult verbose = velmora({"--bogus", "-v"});
    EXPECT_EQ(verbose.m_ExitCode, 1);
    EXPECT_TRUE(contains(verbose.m_Stderr, "an error occurred: unrecognised option '--bogus'"))
        << verbose.m_Stderr;
}

TEST_F(CProgramTest, LoadedConfigurationIsRewrittenAtTheEnd) {
    const std::string compact = "<Corvane><FunctionMatching><Step algorithm=\"function: hash "
                                "matching\" confidence=\"1\"/></FunctionMatching>"
                                "<BasicBlockMatching><Step algorithm=\"basicBlock: hash matching "
                                "(4 instructions minimum)\" confidence=\"1\"/>"
                                "</BasicBlockMatching></Corvane>";
    install(userConfig(), compact);
    EXPECT_EQ(velmora({}).m_ExitCode, 0);
    const std::string rewritten = readTextFile(userConfig());
    EXPECT_NE(rewritten, compact);
    EXPECT_TRUE(contains(rewritten, "\n    <FunctionMatching>\n")) << rewritten;
}

TEST_F(CProgramTest, MdIndexDumpsAreShownOnlyWithVerbose) {
    install(userConfig(), shippedConfig());
    const std::string directory = m_Root.file("programs");
    boost::filesystem::create_directories(directory);
    writeProgram(generateProgram(30, 1), directory + "/first.exe");
    writeProgram(generateProgram(40, 2), directory + "/second.exe");

    const CRunResult quiet = velmora({"-i", directory + "/first.exe", "-m"});
    EXPECT_EQ(quiet.m_ExitCode, 0);
    EXPECT_EQ(quiet.m_Stdout + quiet.m_Stderr, "");

    const CRunResult single = velmora({"-i", directory + "/first.exe", "-m", "-v"});
    EXPECT_EQ(single.m_ExitCode, 0);
    EXPECT_EQ(single.m_Stdout, "");
    const std::regex singleLayout(R"(\nfirst\.exe\n[0-9.e+-]+(\n[01]\t[0-9]+\.[0-9]{12})+\n)");
    EXPECT_TRUE(std::regex_search(single.m_Stderr, singleLayout)) << single.m_Stderr;

    const CRunResult all = velmora({"-i", directory, "-m", "-v"});
    EXPECT_EQ(all.m_ExitCode, 0);
    EXPECT_TRUE(contains(all.m_Stderr, "\nfirst.exe\n")) << all.m_Stderr;
    EXPECT_TRUE(contains(all.m_Stderr, "\nsecond.exe\n")) << all.m_Stderr;
}

TEST_F(CProgramTest, BrokenInputFailsQuietlyUnlessVerbose) {
    install(userConfig(), shippedConfig());
    const std::string base = m_Root.file("broken.exe");
    writeTextFile(base + ".callGraph", "");
    const CRunResult quiet = velmora({"-i", base, "-j", base});
    EXPECT_EQ(quiet.m_ExitCode, 1);
    EXPECT_EQ(quiet.m_Stdout + quiet.m_Stderr, "");
    const CRunResult verbose = velmora({"-i", base, "-j", base, "-v"});
    EXPECT_EQ(verbose.m_ExitCode, 1);
    EXPECT_TRUE(contains(verbose.m_Stderr, "an error occurred: empty callGraph file."))
        << verbose.m_Stderr;
}
