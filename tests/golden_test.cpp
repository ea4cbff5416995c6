// Whole diffs of generated and exported programs compared byte for byte with the results
// committed under tests/golden, so that any change of a result shows up.
// After an intended change, scripts/update-golden.sh rewrites them.
#include "syntheticprogram.h"
#include "testsupport/gunzip.h"
#include "testsupport/testutil.h"

#include <boost/filesystem.hpp>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

namespace fs = boost::filesystem;

namespace {

struct CGoldenCase {
    const char* m_Name;
    // A generated pair: the primary and the secondary made from it.
    std::function<CSyntheticProgram()> m_Primary;
    std::function<CSyntheticProgram(const CSyntheticProgram&)> m_Secondary;
    // An exported pair instead: the base names of the input files kept in
    // the case's directory.
    const char* m_PrimaryBase = nullptr;
    const char* m_SecondaryBase = nullptr;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const CGoldenCase& goldenCase, std::ostream* out) {
    *out << goldenCase.m_Name;
}

const std::vector<CGoldenCase>& goldenCases() {
    static const std::vector<CGoldenCase> cases = {
        {"small", [] { return generateProgram(60, 1); },
         [](const CSyntheticProgram& primary) { return mutateProgram(primary, 2); }},
        {"changed", [] { return generateProgram(400, 3); },
         [](const CSyntheticProgram& primary) { return mutateProgram(primary, 4, 40); }},
        {"unrelated", [] { return generateProgram(80, 5); },
         [](const CSyntheticProgram&) { return generateProgram(90, 6); }},
        {"large", [] { return generateProgram(3000, 7); },
         [](const CSyntheticProgram& primary) { return mutateProgram(primary, 8); }},
        // Two builds of the zlib library as Debian ships them, exported
        // with velmora-export.
        {"zlib", nullptr, nullptr, "libz-1.2.13.so", "libz-1.2.13-deb12u1.so"},
    };
    return cases;
}

// The results document with its date masked.
std::string maskDate(const std::string& document) {
    static const std::regex date("<Date>[^<]*</Date>");
    return std::regex_replace(document, date, "<Date>(masked)</Date>",
                              std::regex_constants::format_first_only);
}

// "cgiso.xml" and the per-function files in one text, each behind a line
// naming it.
std::string bundleIsomorphismFiles(const std::string& directory) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() == ".xml") {
            names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    std::string bundle;
    for (const std::string& name : names) {
        bundle += "=== " + name + "\n" + readTextFile(directory + "/" + name);
    }
    return bundle;
}

// Compares `outputs` with the committed files in `directory`, or writes them
// there when VELMORA_UPDATE_GOLDEN is set.
void compareWithGolden(const std::string& directory,
                       const std::vector<std::pair<std::string, std::string>>& outputs) {
    const bool update = std::getenv("VELMORA_UPDATE_GOLDEN") != nullptr;
    for (const auto& [name, actual] : outputs) {
        const std::string path = directory + "/" + name;
        if (update) {
            fs::create_directories(directory);
            writeTextFile(path, actual);
            continue;
        }
        ASSERT_TRUE(fs::exists(path)) << path << " is missing: run scripts/update-golden.sh";
        const std::string expected = readTextFile(path);
        // Compared as a whole; on a difference the first differing line is
        // shown rather than megabytes of text.
        if (actual != expected) {
            std::size_t position = 0;
            while (position < actual.size() && position < expected.size() &&
                   actual[position] == expected[position]) {
                ++position;
            }
            const std::size_t lineStart = expected.rfind('\n', position) + 1;
            const std::size_t line =
                std::count(expected.begin(), expected.begin() + lineStart, '\n') + 1;
            ADD_FAILURE() << path << " differs from line " << line << ":\n  expected: "
                          << expected.substr(lineStart, expected.find('\n', lineStart) - lineStart)
                          << "\n  actual:   "
                          << actual.substr(lineStart, actual.find('\n', lineStart) - lineStart);
        }
    }
}

class CGoldenTest : public testing::TestWithParam<CGoldenCase> {};

} // namespace

TEST_P(CGoldenTest, ResultsMatchTheCommittedOnes) {
    const CGoldenCase& goldenCase = GetParam();
    CTempDir root;
    const std::string directory =
        std::string(VELMORA_SOURCE_DIR) + "/tests/golden/" + goldenCase.m_Name;
    std::string primaryBase = "prog-1.0.exe";
    std::string secondaryBase = "prog-1.1.exe";
    if (goldenCase.m_PrimaryBase != nullptr) {
        primaryBase = goldenCase.m_PrimaryBase;
        secondaryBase = goldenCase.m_SecondaryBase;
        for (const std::string& base : {primaryBase, secondaryBase}) {
            for (const char* extension : {".callGraph", ".flowGraphs"}) {
                fs::copy_file(directory + "/" + base + extension, root.file(base + extension));
            }
        }
    } else {
        const CSyntheticProgram primary = goldenCase.m_Primary();
        writeProgram(primary, root.file(primaryBase));
        writeProgram(goldenCase.m_Secondary(primary), root.file(secondaryBase));
    }
    // A configuration of the test's own: retuning the shipped one must not
    // change these results. Its four threads load the two programs at once;
    // one thread loads them one after the other, with the same results.
    const std::string configText =
        readTextFile(std::string(VELMORA_SOURCE_DIR) + "/tests/golden/Corvane.xml");
    const std::string fourThreads = "<Threads use=\"4\" />";
    ASSERT_NE(configText.find(fourThreads), std::string::npos);
    for (const std::string threads : {"4", "1"}) {
        SCOPED_TRACE("Threads use=" + threads);
        const std::string config = root.file("Corvane-" + threads + ".xml");
        std::string text = configText;
        text.replace(text.find(fourThreads), fourThreads.size(),
                     "<Threads use=\"" + threads + "\" />");
        writeTextFile(config, text);
        const std::string out = root.file("out-" + threads);
        fs::create_directories(out);

        const CRunResult result =
            runProgram({VELMORA_BINARY, "-c", config, "-i", root.file(primaryBase), "-j",
                        root.file(secondaryBase), "-o", out, "-l", "-x", "-b"},
                       userEnvironment(root), root.path());
        ASSERT_EQ(result.m_ExitCode, 0);

        const std::string pair = out + "/" + primaryBase + " vs " + secondaryBase;
        compareWithGolden(
            directory, {
                           {"results.Tavrel.xml", maskDate(gunzip(readTextFile(pair + ".Tavrel")))},
                           {"results.results", readTextFile(pair + ".results")},
                           {"isomorphism.txt", bundleIsomorphismFiles(out)},
                       });
        if (std::getenv("VELMORA_UPDATE_GOLDEN") != nullptr) {
            break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Golden, CGoldenTest, testing::ValuesIn(goldenCases()),
                         [](const testing::TestParamInfo<CGoldenCase>& info) {
                             return std::string(info.param.m_Name);
                         });
