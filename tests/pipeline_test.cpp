// The pair pipeline: the summaries of both variants and the batch variant's
// per-pair results.
#include "commandline.h"
#include "pipeline.h"
#include "programloader.h"
#include "syntheticprogram.h"
#include "testsupport/matchingfixture.h"
#include "testsupport/testutil.h"
#include "xmlconfig.h"

#include <boost/filesystem.hpp>
#include <cstdio>
#include <gtest/gtest.h>
#include <iostream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace fs = boost::filesystem;

namespace {

// Two call graphs with calls, so that their MD indices are not 0.
matchingfixture::CTestProgram callingProgram(int callees) {
    matchingfixture::CTestProgram program;
    for (int i = 1; i <= callees; ++i) {
        // The callees come first, so the functions that main calls exist before its calls are
        // added. With 2 callees they are 0x1100 and 0x1200.
        program.function(0x1000 + 0x100 * i).block({3});
    }
    matchingfixture::CTestFunction& main = program.function(0x1000, "main");
    main.block({2});
    for (int i = 1; i <= callees; ++i) {
        main.call(0x1000 + 0x100 * i);
    }
    return program;
}

} // namespace

TEST(PipelineSummaryTest, SingleVariantPercentagesAndMdIndices) {
    const matchingfixture::CFixtureProgram primary(callingProgram(2));
    const matchingfixture::CFixtureProgram secondary(callingProgram(3));
    const std::string mdIndices =
        "callGraph1 MD index " + formatNumber("%.32g", primary.m_CallGraph.getMdIndex()) +
        "\ncallGraph2 MD index " + formatNumber("%.32g", secondary.m_CallGraph.getMdIndex()) + "\n";
    // The labels and line breaks take 42 characters, so two indices of 0 would give 44; more than
    // 60 means that long fractions are compared.
    ASSERT_GT(mdIndices.size(), 60u) << "MD indices with many digits";

    // Percentages have four significant digits and are padded to five characters: 0.123456 becomes
    // 12.3456 and prints as 12.35, 0.99999999 rounds up to 100, and 0.01234 exceeds the width
    // without being cut.
    for (const auto& [similarity, confidence, percentages] :
         {std::tuple{1.0, 0.0, "similarity:   100%\nconfidence:     0%\n"},
          std::tuple{0.8765, 0.123456, "similarity: 87.65%\nconfidence: 12.35%\n"},
          std::tuple{0.5, 0.99999999, "similarity:    50%\nconfidence:   100%\n"},
          std::tuple{0.0001234, 0.07, "similarity: 0.01234%\nconfidence:     7%\n"}}) {
        CDiffFigures figures;
        figures.m_Counts["functions primary (non-library)"] = 12;
        figures.m_Counts["functions secondary (non-library)"] = 13;
        figures.m_Similarity = similarity;
        figures.m_Confidence = confidence;
        std::ostringstream out;
        // Padding must be blanks whatever fill the stream carries; with this one 7% would print as
        // 00007%.
        out.fill('0'); // as the log-line prefix leaves it
        writeSingleSummary(out, primary.m_CallGraph, secondary.m_CallGraph, 7, 15, 16, figures);
        EXPECT_EQ(out.str(), "matched 7 of 15/16 (12/13)\n" + mdIndices + percentages);
    }
}

TEST(PipelineSummaryTest, BatchVariantBlock) {
    CDiffFigures figures;
    figures.m_Counts["basicBlock matches (library)"] = 0;
    // Above the largest signed 32-bit value, so a signed 32-bit conversion would print a negative
    // number.
    figures.m_Counts["functions primary (non-library)"] = 4000000000u;
    figures.m_Similarity = 0.8765;
    figures.m_Confidence = 1.0 / 3.0;
    std::ostringstream out;
    writeBatchSummary(out, "first.exe", "second vs third.exe", 1.23456, figures);
    // The whole block is one log line: the opening quote follows the timestamp and the closing one
    // comes after the last count. Seconds are rounded to three decimals, 1.23456 to 1.235, and the
    // two ratios to six.
    const std::regex block("\n[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} "
                           "\"first\\.exe vs second vs third\\.exe \\( 1\\.235 sec \\) :\n"
                           "\tsimilarity:\t0\\.876500\n\tconfidence:\t0\\.333333\n"
                           "\tbasicBlock matches \\(library\\):\t0\n"
                           "\tfunctions primary \\(non-library\\):\t4000000000\"\n");
    EXPECT_TRUE(std::regex_match(out.str(), block)) << out.str();
}

namespace {

// One executable read from its files.
struct CLoadedExecutable {
    explicit CLoadedExecutable(const std::string& base) {
        loadProgram(base, m_Program, m_Mnemonics);
    }

    // Declared before the program, so it is constructed first and destroyed last.
    CMnemonicTable m_Mnemonics;
    CLoadedProgram m_Program;
};

// The batch variant runs in this process with the process-wide matching
// configuration, read from a copy of the shipped configuration file.
class CBatchPairTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        ms_Configuration = std::make_unique<CTempDir>();
        const std::string path = ms_Configuration->file("Corvane.xml");
        writeTextFile(path, readTextFile(std::string(VELMORA_SOURCE_DIR) + "/config/Corvane.xml"));
        // The path is shared by the whole process, so the old value is kept and put back once the
        // suite ends.
        ms_PreviousPath = configFilePath();
        configFilePath() = path;
    }
    static void TearDownTestSuite() {
        // Restored before the directory is deleted, so the path does not name a file that is gone.
        configFilePath() = ms_PreviousPath;
        ms_Configuration.reset();
    }

    void SetUp() override {
        const CSyntheticProgram primary = generateProgram(40, 21);
        writeProgram(primary, m_Directory.file("first.exe"));
        writeProgram(mutateProgram(primary, 22), m_Directory.file("second.exe"));
    }

    // Diffs the pair with these switches; returns what went to the log.
    std::string diff(const std::vector<const char*>& switches) {
        std::vector<const char*> arguments = {"velmora"};
        arguments.insert(arguments.end(), switches.begin(), switches.end());
        const CDiffOptions options = diffOptionsOf(parseCommandLine(
            static_cast<int>(arguments.size()), arguments.data(), buildOptionTable()));
        // Both programs are read anew on each call, so a second diff starts without matches left
        // by the first.
        CLoadedExecutable primary(m_Directory.file("first.exe"));
        CLoadedExecutable secondary(m_Directory.file("second.exe"));
        std::ostringstream log;
        // The log stream is global and normally detached. Setting a buffer also clears its error
        // state, so it starts writing; the old buffer must go back on both paths, since the local
        // one dies on return.
        std::streambuf* const detached = std::clog.rdbuf(log.rdbuf());
        try {
            CStopwatch stopwatch;
            // The two queued names show up in the log; the names of the result files come from the
            // programs themselves.
            diffBatchPair(primary.m_Program, secondary.m_Program, m_Directory.path(), options,
                          stopwatch, "queued first", "queued second");
        } catch (...) {
            std::clog.rdbuf(detached);
            throw;
        }
        std::clog.rdbuf(detached);
        return log.str();
    }

    // Lists one directory level in sorted order. XML names of eight hex digits become one
    // placeholder and duplicates collapse, so a listing does not depend on how many there are;
    // cgiso.xml does not fit the pattern and stays.
    std::vector<std::string> names(const std::string& directory) const {
        std::vector<std::string> result;
        for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
            const std::string name = entry.path().filename().string();
            result.push_back(std::regex_match(name, std::regex("[0-9a-f]{8}\\.xml")) ? "*.xml"
                                                                                     : name);
        }
        std::sort(result.begin(), result.end());
        result.erase(std::unique(result.begin(), result.end()), result.end());
        return result;
    }

    static std::unique_ptr<CTempDir> ms_Configuration;
    static std::string ms_PreviousPath;
    CTempDir m_Directory;
};

std::unique_ptr<CTempDir> CBatchPairTest::ms_Configuration;
std::string CBatchPairTest::ms_PreviousPath;

} // namespace

TEST_F(CBatchPairTest, XmlFilesGoIntoADirectoryPerPair) {
    const std::string log = diff({"-x", "-l"});
    // 23 count lines plus a last one with the closing quote make 24. The search allows other
    // output ahead, while the $ holds the final line to the end of the log.
    const std::regex layout(
        "\n[0-9-]+ [0-9:.]+ \"writing results\"\n"
        "\n[0-9-]+ [0-9:.]+ \"queued first vs queued second \\( [0-9]+\\.[0-9]{3} "
        "sec \\) :\n\tsimilarity:\t0\\.[0-9]{6}\n\tconfidence:\t0\\.[0-9]{6}\n"
        "(\t[a-zA-Z -]+\\([a-z-]+\\):\t[0-9]+\n){23}"
        "\t[a-zA-Z -]+\\([a-z-]+\\):\t[0-9]+\"\n"
        "[0-9-]+ [0-9:.]+ \"all done\"\n$");
    EXPECT_TRUE(std::regex_search(log, layout)) << log;

    const std::string pair = "first.exe vs second.exe";
    // The directory comes from -x and the .results file from -l; with those switches no .Tavrel
    // file is written, and no temporary file remains.
    EXPECT_EQ(names(m_Directory.path()),
              (std::vector<std::string>{pair, pair + ".results", "first.exe.callGraph",
                                        "first.exe.flowGraphs", "second.exe.callGraph",
                                        "second.exe.flowGraphs"}));
    EXPECT_EQ(names(m_Directory.file(pair)), (std::vector<std::string>{"*.xml", "cgiso.xml"}));
    EXPECT_TRUE(
        readTextFile(m_Directory.file(pair + "/cgiso.xml")).starts_with("<CGISO>\n\t<Version>"));

    // A second run reuses the directory.
    EXPECT_NO_THROW(diff({"-x"}));
    EXPECT_EQ(names(m_Directory.file(pair)), (std::vector<std::string>{"*.xml", "cgiso.xml"}));
}

TEST_F(CBatchPairTest, PairDirectoryThatCannotBeCreatedFailsBeforeAnyWriter) {
    const std::string pair = "first.exe vs second.exe";
    // A plain file with the pair's name blocks the directory. All three outputs are requested, and
    // after the failure neither of the other two may exist, nor may the blocking file have
    // changed.
    writeTextFile(m_Directory.file(pair), "in the way");
    EXPECT_THROW(diff({"-x", "-l", "-b"}), fs::filesystem_error);
    EXPECT_FALSE(fs::exists(m_Directory.file(pair + ".results")));
    EXPECT_FALSE(fs::exists(m_Directory.file(pair + ".Tavrel")));
    EXPECT_EQ(readTextFile(m_Directory.file(pair)), "in the way");
}

TEST_F(CBatchPairTest, CompressedResultsAreTheDefault) {
    // No switches at all: the argument list holds just the program name.
    diff({});
    EXPECT_TRUE(fs::exists(m_Directory.file("first.exe vs second.exe.Tavrel")));
    EXPECT_FALSE(fs::exists(m_Directory.file("first.exe vs second.exe")));
}
