// The command line: option forms in the parser, and start-up, validation and
// dispatch of the program run as a user would.
#include "commandline.h"
#include "testsupport/testutil.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace po = boost::program_options;

namespace {

po::variables_map parse(std::vector<const char*> arguments) {
    // A command line starts with the program name, which the parser does not take for an option.
    // It is inserted before the size is taken, so the count includes it.
    arguments.insert(arguments.begin(), "velmora");
    return parseCommandLine(static_cast<int>(arguments.size()), arguments.data(),
                            buildOptionTable());
}

} // namespace

TEST(CommandLineTest, AcceptsEveryOptionForm) {
    EXPECT_EQ(parse({"-iC:/temp/a.exe"})["sourcepath1"].as<std::string>(), "C:/temp/a.exe");
    EXPECT_EQ(parse({"-i", "a"})["sourcepath1"].as<std::string>(), "a");
    EXPECT_EQ(parse({"--sourcepath2=b"})["sourcepath2"].as<std::string>(), "b");
    EXPECT_EQ(parse({"--sourcepath2", "b"})["sourcepath2"].as<std::string>(), "b");
    EXPECT_EQ(parse({"--outp=out"})["outpath"].as<std::string>(), "out");
    EXPECT_EQ(parse({"--conf", "c.xml"})["config"].as<std::string>(), "c.xml");
    const po::variables_map grouped = parse({"-lxb"});
    // Three switches may share one dash; the sum is 3 only if each of them was set.
    EXPECT_EQ(grouped.count("log") + grouped.count("xml") + grouped.count("bin"), 3u);
    EXPECT_EQ(grouped.count("mdindex"), 0u);
    // Prefixes that named one option before the batch options came keep
    // naming it; the later options take the prefixes left to them.
    const std::vector<std::pair<std::vector<const char*>, const char*>> prefixes = {
        {{"--l"}, "log"},           {{"--m"}, "mdindex"},
        {{"--li"}, "list-pairs"},   {{"--me=d"}, "merge-summaries"},
        {{"--sh", "1/2"}, "shard"}, {{"--o=d"}, "outpath"}};
    for (const auto& [arguments, option] : prefixes) {
        const po::variables_map variables = parse(arguments);
        EXPECT_EQ(variables.count(option), 1u) << arguments[0];
        // The option named must be the only entry. An option with a default value would also be
        // stored in the map and break this count.
        EXPECT_EQ(variables.size(), 1u) << arguments[0];
    }
    const po::variables_map switches = parse({"-h", "-m", "-e", "-v"});
    EXPECT_EQ(switches.count("help") + switches.count("mdindex") + switches.count("export") +
                  switches.count("verbose"),
              4u);
}

TEST(CommandLineTest, RejectsAmbiguousUnknownRepeatedAndIncompleteOptions) {
    // In turn: a prefix of both source paths, names that resolve to no single option, an option
    // given twice, and options that lack their value.
    const std::vector<std::vector<const char*>> rejected = {
        {"--source=x"},         {"--re"}, {"--bogus"},  {"-q"},
        {"-i", "a", "-i", "b"}, {"-i"},   {"--outpath"}};
    for (const auto& arguments : rejected) {
        EXPECT_THROW(parse(arguments), std::exception) << arguments[0];
    }
}

TEST(CommandLineTest, UsageListsOptionsInOrderAndTheExamples) {
    std::ostringstream usage;
    writeUsage(usage, buildOptionTable());
    const std::string text = usage.str();
    EXPECT_EQ(text.rfind("command line parameters:\n", 0), 0u) << text;
    std::size_t position = 0;
    for (const char* option :
         {"--help", "--sourcepath1", "--sourcepath2", "--outpath", "--log", "--xml", "--bin",
          "--mdindex", "--export", "--config", "--verbose"}) {
        // Each search starts where the previous option was found, so an option listed too early is
        // missed and the order is enforced. The ASSERT stops the test before npos could become the
        // next start.
        const std::size_t found = text.find(option, position);
        ASSERT_NE(found, std::string::npos) << option;
        position = found;
    }
    EXPECT_NE(text.find("\nexample command line to diff all files in a directory against each "
                        "other:\nVelmora -iC:/temp -oC:/temp/result\n"),
              std::string::npos);
    const std::string ending = "file1.exe.callgraph which must have been exported previously\n";
    // The text must be at least as long as the ending; otherwise the unsigned subtraction wraps
    // and substr throws.
    EXPECT_EQ(text.substr(text.size() - ending.size()), ending);
}

TEST(CommandLineTest, BannerStartsWithTheProductVersion) {
    EXPECT_STREQ(PRODUCT_VERSION, "Halvorn Tavrel 3.2.0");
    // Searching backwards from position 0 can match only at the start. The trailing space requires
    // that something follows the version.
    EXPECT_EQ(versionBanner().rfind("Halvorn Tavrel 3.2.0 ", 0), 0u);
}
