// Pair records read back from the records a run keeps and from JSON results
// files: content that is JSON but not what a run writes is named with its
// file (and line), the field and what it holds.
#include "pairjournal.h"
#include "pairresultsrecord.h"
#include "testsupport/testutil.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A sound program line with two functions, each a list of an address and a name, both strings.
const std::string PROGRAM =
    R"({"program":"a","functions":[["0x401000","0"],["0x401060","sub_1"]]})";
// A sound pair line. "secondary" occurs twice, first as a name and then as a count, so the cases
// below include the value in their search text to pick the right one.
const std::string RECORD =
    R"({"primary":"a","secondary":"b","similarity":0.5,"confidence":0.25,)"
    R"("functions":{"matched":2,"primary":2,"secondary":3},"identical":[0,2],)"
    R"("results":"a vs b.json"})";

// `line` with the first `from` replaced by `to`.
std::string replaced(std::string line, const std::string& from, const std::string& to) {
    // Only the first match is changed, so `from` must be long enough to hit the intended field. If
    // it is not found, the expectation reports it and std::string::replace then throws, which ends
    // the test.
    const std::size_t at = line.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return line.replace(at, from.size(), to);
}

} // namespace

TEST(PairJournalTest, RecordsThatNoRunWritesAreNamedWithTheFieldAndWhatItHolds) {
    CTempDir directory;
    const std::string path = directory.file("batch-pairs.jsonl");
    // The third line breaks off inside a key. Such a line is not JSON and is only counted as
    // damaged, while the lines before it are kept. The cases below are valid JSON with wrong
    // content, and those make the read throw.
    writeTextFile(path, PROGRAM + "\n" + RECORD + "\n{\"primary\":\"a\",\"second\n");
    CPairJournalContent content;
    readPairJournal(path, content);
    ASSERT_EQ(content.m_Records.size(), 1u);
    // The 3 comes from the count inside "functions", not from the name "secondary" beside it.
    EXPECT_EQ(content.m_Records.begin()->second.m_SecondaryFunctions, 3u);
    EXPECT_EQ(content.m_Programs.at("a").m_Functions.size(), 2u);
    EXPECT_EQ(content.m_Damaged, 1u);

    const std::string most = "4294967295";
    // Each case spoils one thing in a sound line. The long value is cut after 37 characters, the
    // bracket, the quote and 35 letters, and "..." makes it 40.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {replaced(RECORD, "\"matched\":2", "\"matched\":1.5"),
         "\"functions.matched\" is 1.5, not a whole number from 0 to " + most},
        {replaced(RECORD, "\"secondary\":3", "\"secondary\":4294967296"),
         "\"functions.secondary\" is 4294967296, not a whole number from 0 to " + most},
        {replaced(RECORD, "[0,2]", "[0,-2]"),
         "\"identical[1]\" is -2, not a whole number from 0 to " + most},
        {replaced(RECORD, "0.5", "null"), "\"similarity\" is null, not a finite number"},
        {replaced(RECORD, "\"b\"", "7"), "\"secondary\" is 7, not a string"},
        {replaced(RECORD, "{\"matched\":2,\"primary\":2,\"secondary\":3}", "[2, 2, 3]"),
         "\"functions\" is [2,2,3], not a JSON object"},
        // A long value is cut short.
        {replaced(RECORD, "\"a vs b.json\"", "[\"" + std::string(50, 'x') + "\"]"),
         "\"results\" is [\"" + std::string(35, 'x') + "..., not a string"},
        {replaced(RECORD, ",\"results\":\"a vs b.json\"", ""), "it has no \"results\""},
        {"[1]", "the line is [1], not a JSON object"},
        {replaced(PROGRAM, "[\"0x401060\",\"sub_1\"]", "[\"0x401060\"]"),
         "\"functions[1]\" is [\"0x401060\"], not a list of an address and a name"},
        {replaced(PROGRAM, "\"0\"]", "0]"), "\"functions[0]\"'s name is 0, not a string"}};
    for (const auto& [line, error] : cases) {
        writeTextFile(path, PROGRAM + "\n" + line + "\n");
        try {
            // A new object for each case, so that nothing read earlier can affect the result.
            CPairJournalContent damaged;
            readPairJournal(path, damaged);
            ADD_FAILURE() << "read " << line;
        } catch (const std::runtime_error& failure) {
            EXPECT_EQ(std::string(failure.what()), path + ", line 2: not a pair record: " + error);
        }
    }
}

TEST(PairJournalTest, ResultsFilesThatNoRunWritesAreNamedWithTheFieldAndWhatItHolds) {
    // Two primary functions: the one at 0x401000 is matched with similarity 1.0, the one at
    // 0x401010 is unmatched.
    const std::string results =
        R"({"format":"velmora-results","primary":{"file":"a"},"secondary":{"file":"b"},)"
        R"("similarity":0.5,"confidence":0.25,"functions":{"matched":1,"primary":2,"secondary":1},)"
        R"("matches":[{"primary":{"address":"0x401000","name":"f"},"similarity":1.0}],)"
        R"("unmatched":{"primary":[{"address":"0x401010","name":"g"}]}})";
    CTempDir directory;
    const std::string path = directory.file("a vs b.json");
    writeTextFile(path, results);
    CPairJournalContent content;
    addPairResultsRecord(path, content);
    ASSERT_EQ(content.m_Records.size(), 1u);
    // The numbers add up to the two primary functions, 0 + 1 + 1 = 2, although the results file
    // itself holds no such list.
    EXPECT_EQ(content.m_Records.begin()->second.m_IdenticalRuns, (std::vector<uint32_t>{0, 1, 1}));

    // The search texts rely on small differences: {"primary":[{ occurs only under "unmatched", as
    // a match has an object there, and "similarity":1.0 skips the 0.5 of the whole pair. The last
    // case cuts the text after 60 characters, and here broken JSON is an error and not a line to
    // be counted.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {replaced(results, "\"matched\":1", "\"matched\":1.5"),
         "\"functions.matched\" is 1.5, not a whole number from 0 to 4294967295"},
        {replaced(results, "\"0x401000\"", "7"),
         "\"matches[0].primary.address\" is 7, not a string"},
        {replaced(results, "{\"primary\":[{", "{\"primary\":[7,{"),
         "\"unmatched.primary[0]\" is 7, not a JSON object"},
        {replaced(results, "\"similarity\":1.0", "\"similarity\":\"1\""),
         "\"matches[0].similarity\" is \"1\", not a finite number"},
        {replaced(results, "{\"file\":\"b\"}", "{}"), "it has no \"secondary.file\""},
        {results.substr(0, 60), "not JSON: incomplete JSON"}};
    for (const auto& [text, error] : cases) {
        writeTextFile(path, text);
        try {
            CPairJournalContent damaged;
            addPairResultsRecord(path, damaged);
            ADD_FAILURE() << "read " << text;
        } catch (const std::runtime_error& failure) {
            // The file is one JSON document, so the message gives the path and the field but no
            // line.
            EXPECT_EQ(std::string(failure.what()), path + ": not a results file: " + error);
        }
    }
}
