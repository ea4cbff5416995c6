// The batch overview as a user gets it: batch mode over three families of
// generated programs (mutations of three seeds) finds the three families,
// its matrix is the pairs' own results, and one run, three shards merged and
// a rebuild with --overview give the same batch.json.
#include "syntheticprogram.h"
#include "testsupport/testutil.h"

#include <boost/filesystem.hpp>
#include <boost/json.hpp>
#include <charconv>
#include <cmath>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = boost::filesystem;
namespace json = boost::json;

namespace {

// Runs the built program in batch mode on nine generated programs, three families of three, and
// checks the overview it leaves behind. The fixture puts a configuration into a temporary folder,
// writeFamilies fills an input folder and velmora starts the program on it. The tests then compare
// batch.json and batch.html with the results of the single pairs, or with the files of another
// run. The seeds are fixed, and the comparisons between folders rely on writeFamilies producing
// the same programs each time. The remaining helpers extract numbers, matrices and clusters from
// the JSON text.
bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

json::object readJson(const std::string& path) {
    // Malformed text or a root that is not an object throws, which GoogleTest reports as a failure
    // of the running test.
    return json::parse(readTextFile(path)).as_object();
}

// Numbers are read from their text with std::from_chars: Boost.JSON (1.81)
// does not always read a double to the nearest one, which would hide a
// difference of the last digit.
double numberAt(const std::string& text, std::size_t at) {
    double value = 0.0;
    // Parsing stops at the first character that does not belong to the number, so the text may go
    // on behind it. Leading blanks are not skipped: `at` must be the position of the first digit
    // or the minus sign. If nothing can be read the test fails but continues with 0.0.
    const auto result = std::from_chars(text.data() + at, text.data() + text.size(), value);
    EXPECT_EQ(result.ec, std::errc()) << text.substr(at, 40);
    return value;
}

// The first number after `key` ("\"similarity\":").
double numberAfter(const std::string& text, const std::string& key) {
    // The first occurrence is taken, so a key that also appears in nested objects yields the value
    // that stands earliest in the text. The key must include the colon, because the number is read
    // directly behind it.
    const std::size_t at = text.find(key);
    EXPECT_NE(at, std::string::npos) << key;
    return at == std::string::npos ? 0.0 : numberAt(text, at + key.size());
}

// A matrix of batch.json, one row per line; NaN for null.
std::vector<std::vector<double>> matrixOf(const std::string& overview, const std::string& key) {
    // The line breaks in the searched text tie the key to the start of a line and the rows to the
    // lines after it. The same word elsewhere in the overview is not mistaken for the matrix.
    const std::string head = "\n\"" + key + "\":[\n";
    const std::size_t start = overview.find(head);
    EXPECT_NE(start, std::string::npos) << key;
    const std::size_t end = overview.find("]]", start);
    std::vector<std::vector<double>> rows;
    std::istringstream lines(overview.substr(start + head.size(), end - start - head.size()));
    for (std::string line; std::getline(lines, line);) {
        std::vector<double> row;
        // Drops the brackets of a row. In "[1,2]," the closing bracket is at index 4, so 3
        // characters from index 1 give "1,2". The last row was cut off before its "]]" and has no
        // bracket; find then returns npos, and substr takes all that is left.
        std::istringstream cells(line.substr(1, line.find(']') - 1));
        for (std::string cell; std::getline(cells, cell, ',');) {
            row.push_back(cell == "null" ? std::nan("") : numberAt(cell, 0));
        }
        rows.push_back(row);
    }
    return rows;
}

std::string shortest(double value) {
    char text[32];
    // Without a precision std::to_chars writes the shortest text that reads back as the same
    // double. Comparing two such texts thus compares the numbers to the last bit, and a failure
    // prints all digits that matter. 32 characters hold the longest such text of a double.
    return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

// Family name to its programs: the seed's program and two mutations of it.
using CFamilies = std::map<std::string, std::set<std::string>>;

// GoogleTest makes a new fixture for each test, so each has its own root folder and configuration.
class CBatchOverviewTest : public testing::Test {
protected:
    CBatchOverviewTest() {
        std::string config = readTextFile(std::string(VELMORA_SOURCE_DIR) + "/config/Corvane.xml");
        // Sets the thread count to 2 whatever the shipped configuration says; the copy goes into
        // the root folder and the shipped file stays as it is.
        config =
            std::regex_replace(config, std::regex("<Threads use=\"[^\"]*\""), "<Threads use=\"2\"");
        writeTextFile(m_Root.file("Corvane.xml"), config);
    }

    // Writes the three families into `directory`.
    CFamilies writeFamilies(const std::string& directory) {
        fs::create_directories(directory);
        CFamilies families;
        for (const uint64_t seed : {7u, 14u, 21u}) {
            const std::string family = "f" + std::to_string(seed);
            // The family name up to the hyphen is how the tests later recognise relatives: seed 7
            // gives f7-0, the original, and f7-1 and f7-2, its mutations with the seeds 71 and 72.
            // Both mutations start from the original, not from each other.
            const CSyntheticProgram original = generateProgram(40, seed, family);
            for (uint64_t mutation = 0; mutation < 3; ++mutation) {
                const std::string name = family + "-" + std::to_string(mutation);
                writeProgram(mutation == 0 ? original
                                           : mutateProgram(original, seed * 10 + mutation, 20),
                             directory + "/" + name);
                families[family].insert(name);
            }
        }
        return families;
    }

    CRunResult velmora(std::vector<std::string> arguments) {
        // The program and its configuration go in front of the arguments of the test; -v is added
        // because the tests look for log messages on standard error.
        arguments.insert(arguments.begin(), {VELMORA_BINARY, "-c", m_Root.file("Corvane.xml")});
        arguments.push_back("-v");
        return runProgram(arguments, userEnvironment(m_Root), m_Root.path());
    }

    CTempDir m_Root;
};

// The names of the programs of each cluster of an overview.
std::set<std::set<std::string>> clustersOf(const json::object& overview) {
    const json::array& programs = overview.at("programs").as_array();
    std::set<std::set<std::string>> clusters;
    // A cluster is a list of indexes into the programs array. Turning it into a set of names, and
    // the clusters into a set of sets, removes the order of both from the comparison. An index
    // outside the array throws and fails the test.
    for (const json::value& cluster : overview.at("clusters").as_array()) {
        std::set<std::string> names;
        for (const json::value& index : cluster.as_array()) {
            names.insert(json::value_to<std::string>(
                programs.at(index.to_number<std::size_t>()).at("name")));
        }
        clusters.insert(names);
    }
    return clusters;
}

} // namespace

TEST_F(CBatchOverviewTest, ThreeFamiliesAreTheClustersAndTheMatrixIsThePairsResults) {
    const std::string whole = m_Root.file("whole");
    const CFamilies families = writeFamilies(whole);
    const CRunResult run = velmora({"-i", whole, "--json"});
    ASSERT_EQ(run.m_ExitCode, 0) << run.m_Stderr;
    // Each of the 9 programs is diffed with the 8 others in both directions, which makes 9 * 8 =
    // 72 pairs.
    EXPECT_TRUE(contains(run.m_Stderr, "\"batch overview of 9 programs (72 of 72 pairs, 3 "
                                       "clusters): " +
                                           whole + "/batch.html\""))
        << run.m_Stderr;

    const json::object overview = readJson(whole + "/batch.json");
    std::set<std::set<std::string>> expectedClusters;
    for (const auto& [family, names] : families) {
        expectedClusters.insert(names);
    }
    EXPECT_EQ(clustersOf(overview), expectedClusters);
    EXPECT_EQ(overview.at("results"), ".json");

    const json::array& programs = overview.at("programs").as_array();
    ASSERT_EQ(programs.size(), 9u);
    // The file is read a second time as text, because the matrix values are compared to the last
    // digit and must not pass through the JSON parser.
    const std::string overviewText = readTextFile(whole + "/batch.json");
    const std::vector<std::vector<double>> similarity = matrixOf(overviewText, "similarity");
    const std::vector<std::vector<double>> functionsMatched =
        matrixOf(overviewText, "functionsMatched");
    ASSERT_EQ(similarity.size(), 9u);
    ASSERT_EQ(functionsMatched.size(), 9u);
    for (std::size_t i = 0; i < programs.size(); ++i) {
        const json::object& program = programs[i].as_object();
        const std::string primary = json::value_to<std::string>(program.at("name"));
        const std::string family = primary.substr(0, primary.find('-'));
        // Per function address of the primary: in how many pairs it was
        // matched with the same code (change class identical or moved).
        std::map<std::string, std::size_t> identical;
        for (std::size_t j = 0; j < programs.size(); ++j) {
            ASSERT_EQ(similarity.at(i).size(), 9u);
            if (i == j) {
                // A program is not compared with itself, so the diagonal is null. It arrives here
                // as NaN, which is not equal even to itself and has to be tested with isnan.
                EXPECT_TRUE(std::isnan(similarity[i][j]));
                EXPECT_TRUE(std::isnan(functionsMatched.at(i).at(j)));
                continue;
            }
            const std::string secondary = json::value_to<std::string>(programs[j].at("name"));
            const std::string pairPath = whole + "/" + primary + " vs " + secondary + ".json";
            const json::object pair = readJson(pairPath);
            // The cell must have exactly the value in the results file of the pair. numberAfter
            // takes the first similarity in that file, so this relies on the one of the whole pair
            // standing ahead of those of its matches.
            EXPECT_EQ(shortest(similarity[i][j]),
                      shortest(numberAfter(readTextFile(pairPath), "\"similarity\":")))
                << primary << " vs " << secondary;
            const json::object& functions = pair.at("functions").as_object();
            // Twice the matched functions divided by the functions of both sides: 30 matches
            // between two programs of 40 functions give 60 / 80 = 0.75. The result is compared to
            // the last digit, so the formula has to round as the program does.
            const double share = 2.0 * functions.at("matched").to_number<double>() /
                                 (functions.at("primary").to_number<double>() +
                                  functions.at("secondary").to_number<double>());
            EXPECT_EQ(shortest(functionsMatched.at(i).at(j)), shortest(share));
            EXPECT_EQ(program.at("functions"), functions.at("primary"));
            for (const json::value& match : pair.at("matches").as_array()) {
                const json::value& change = match.at("change");
                if (change == "identical" || change == "moved") {
                    ++identical[json::value_to<std::string>(match.at("primary").at("address"))];
                }
            }
        }
        const std::string closest = json::value_to<std::string>(program.at("closest").at("name"));
        // The closest program must come from the same family; which of the two relatives it is
        // remains open.
        EXPECT_EQ(closest.substr(0, closest.find('-')), family) << primary;

        std::set<std::string> expectedShared;
        for (const auto& [address, pairs] : identical) {
            // Shared means identical or moved in more than half of the pairs with the other
            // programs. With 8 others, 5 pairs suffice (10 > 8) and 4 do not (8 > 8 is false).
            // Code common to one family reaches at most 2 pairs and is not shared. Multiplying by
            // 2 avoids rounding in a division.
            if (2 * pairs > programs.size() - 1) {
                expectedShared.insert(address);
            }
        }
        std::set<std::string> shared;
        for (const json::value& function : program.at("shared").as_array()) {
            shared.insert(json::value_to<std::string>(function.at("address")));
        }
        EXPECT_EQ(shared, expectedShared) << primary;
        // Two empty sets would also be equal, so the comparison above proves something only if
        // there are shared functions.
        EXPECT_FALSE(shared.empty()) << primary << ": the generated programs share their imports";
    }

    // Three shards, one after the other, and the merge.
    const std::string sharded = m_Root.file("sharded");
    writeFamilies(sharded);
    for (const std::string number : {"1", "2", "3"}) {
        const CRunResult shard = velmora({"-i", sharded, "--json", "--shard", number + "/3"});
        ASSERT_EQ(shard.m_ExitCode, 0) << shard.m_Stderr;
        EXPECT_TRUE(fs::is_regular_file(sharded + "/batch-pairs-" + number + "-of-3.jsonl"));
        // A single shard knows just its own third of the pairs, so it leaves its records behind
        // and no overview.
        EXPECT_FALSE(fs::exists(sharded + "/batch.json")) << "the merge writes the overview";
    }
    const CRunResult merged = velmora({"--merge-summaries", sharded});
    ASSERT_EQ(merged.m_ExitCode, 0) << merged.m_Stderr;
    EXPECT_EQ(merged.m_Stdout, "72 pairs in 3 of 3 shards: 72 diffed, 0 resumed, 0 failed\n"
                               "batch overview of 9 programs (72 of 72 pairs, 3 clusters): " +
                                   sharded + "/batch.html\n");
    // The two runs worked in different folders and wrote their records in different portions.
    // Equal bytes therefore also mean that neither a folder path nor a time gets into the
    // overview.
    EXPECT_EQ(readTextFile(sharded + "/batch.json"), readTextFile(whole + "/batch.json"));
    EXPECT_EQ(readTextFile(sharded + "/batch.html"), readTextFile(whole + "/batch.html"));

    // Built again from the finished run: from its records, and from its
    // JSON results files alone.
    const std::string first = readTextFile(whole + "/batch.json");
    const std::string page = readTextFile(whole + "/batch.html");
    // The first round removes the overview alone and rebuilds it from the records. The second
    // round also removes the records, which leaves the JSON results files as the source. The order
    // matters, since the first round still needs the records. Removing batch.json twice does no
    // harm: fs::remove returns false for a file that is gone.
    for (const std::string removed : {"batch.json", "batch-pairs.jsonl"}) {
        fs::remove(whole + "/batch.json");
        fs::remove(whole + "/batch.html");
        fs::remove(whole + "/" + removed);
        const CRunResult rebuilt = velmora({"--overview", whole});
        ASSERT_EQ(rebuilt.m_ExitCode, 0) << rebuilt.m_Stderr;
        // Comparing two truth values checks both directions: the note about JSON results files
        // must appear when the records are gone and must be absent while they exist.
        EXPECT_EQ(
            rebuilt.m_Stdout.ends_with("; made from 72 JSON results files (no pair records)\n"),
            removed == "batch-pairs.jsonl")
            << rebuilt.m_Stdout;
        EXPECT_EQ(readTextFile(whole + "/batch.json"), first) << "without " << removed;
        EXPECT_EQ(readTextFile(whole + "/batch.html"), page) << "without " << removed;
    }
}

TEST_F(CBatchOverviewTest, ResumedRunKeepsTheRecordsAndSkipsLinesCutShort) {
    const std::string directory = m_Root.file("run");
    writeFamilies(directory);
    ASSERT_EQ(velmora({"-i", directory, "-r"}).m_ExitCode, 0);
    const std::string overview = readTextFile(directory + "/batch.json");
    const std::string records = readTextFile(directory + "/batch-pairs.jsonl");
    EXPECT_TRUE(contains(overview, "\"results\":\".html\""));

    // A run stopped while it wrote a record, before that pair's results.
    fs::remove(directory + "/f14-1 vs f7-2.html");
    // All 72 complete records stay in the file, and a second record of the same pair is appended
    // that breaks off in the middle of a key without a line end. The resumed run has to skip this
    // piece and still diff the pair again, since its report was removed above.
    writeTextFile(directory + "/batch-pairs.jsonl",
                  records + "{\"primary\":\"f14-1\",\"secondary\":\"f7-2\",\"simil");
    const CRunResult resumed = velmora({"-i", directory, "-r", "--resume"});
    ASSERT_EQ(resumed.m_ExitCode, 0) << resumed.m_Stderr;
    EXPECT_TRUE(contains(resumed.m_Stderr, "\"diffing f14-1 vs f7-2\"")) << resumed.m_Stderr;
    EXPECT_TRUE(
        contains(resumed.m_Stderr, "\"pair records: 1 lines cut short by a stop were skipped\""))
        << resumed.m_Stderr;
    EXPECT_TRUE(
        contains(resumed.m_Stderr, "(72 of 72 pairs, 3 clusters): " + directory + "/batch.html\""))
        << resumed.m_Stderr;
    // Although one pair was diffed later than the others, the overview and the records must equal
    // those of the uninterrupted run byte for byte.
    EXPECT_EQ(readTextFile(directory + "/batch.json"), overview);
    EXPECT_EQ(readTextFile(directory + "/batch-pairs.jsonl"), records)
        << "the records are put in order again";

    // Records of a whole run and of shards do not mix.
    writeTextFile(directory + "/batch-pairs-1-of-2.jsonl", "");
    // The shard file is empty, so the clash is found by the names of the record files and not by
    // what they contain.
    const CRunResult mixed = velmora({"--overview", directory});
    EXPECT_EQ(mixed.m_ExitCode, 1);
    EXPECT_TRUE(contains(mixed.m_Stderr,
                         "pair records of different runs lie together: " + directory +
                             "/batch-pairs-1-of-2.jsonl and " + directory + "/batch-pairs.jsonl"))
        << mixed.m_Stderr;
}

TEST_F(CBatchOverviewTest, WithoutReportOrJsonBatchModeKeepsNoRecords) {
    const std::string directory = m_Root.file("plain");
    writeFamilies(directory);
    // The names are collected before the run, so that the loop below can tell what the run has
    // added.
    const std::set<std::string> inputs = [&] {
        const std::vector<std::string> names = namesIn(directory);
        return std::set<std::string>(names.begin(), names.end());
    }();
    ASSERT_EQ(velmora({"-i", directory, "-l"}).m_ExitCode, 0);
    for (const std::string& name : namesIn(directory)) {
        EXPECT_TRUE(inputs.count(name) != 0 || name.ends_with(".results")) << name;
    }
    // The results logs of -l are no source for an overview, so after this run there is nothing to
    // build one from. The message has to say which options would have kept the records.
    const CRunResult overview = velmora({"--overview", directory});
    EXPECT_EQ(overview.m_ExitCode, 1);
    EXPECT_TRUE(
        contains(overview.m_Stderr, "\nvelmora: error: no pair records (batch-pairs.jsonl or "
                                    "batch-pairs-K-of-N.jsonl) and no JSON results in " +
                                        directory + ": batch mode keeps them with -r or --json\n"))
        << overview.m_Stderr;

    // The path exists but is a file, which calls for another message than a folder without
    // records.
    const std::string file = directory + "/f7-0.callGraph";
    const CRunResult notFolder = velmora({"--overview", file});
    EXPECT_EQ(notFolder.m_ExitCode, 1);
    EXPECT_TRUE(contains(notFolder.m_Stderr, "\nvelmora: error: " + file +
                                                 " is not a directory: give the folder of a "
                                                 "batch run\n"))
        << notFolder.m_Stderr;
}
