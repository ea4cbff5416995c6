// Programs given to velmora instead of exports: exported on the fly with
// velmora-export into the export cache, once per program, then diffed.
#include "exportcache.h"
#include "exportedprogram.h"

#include <algorithm>
#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace fs = boost::filesystem;

namespace {

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Two small versions of one program, compiled at test time.
void compileVersions(const CTempDir& dir) {
    writeTextFile(dir.file("old.c"),
                  "#include <stdio.h>\n"
                  "static int twice(int x) { return 2 * x; }\n"
                  "int main(int argc, char **argv) { printf(\"%d %s\\n\", twice(argc), argv[0]); "
                  "return 0; }\n");
    writeTextFile(dir.file("new.c"),
                  "#include <stdio.h>\n"
                  "static int twice(int x) { return x + x; }\n"
                  "static int thrice(int x) { return 3 * x; }\n"
                  "int main(int argc, char **argv) { printf(\"%d %d %s\\n\", twice(argc), "
                  "thrice(argc), argv[0]); return 0; }\n");
    fs::create_directories(dir.file("programs"));
    for (const std::string name : {"old", "new"}) {
        ASSERT_EQ(compileProgram("gcc", {"-O1"}, dir.file(name + ".c"),
                                 dir.file("programs/" + name + ".so")),
                  "");
    }
}

// The entries of the cache folder, hidden ones included, as relative paths.
std::vector<std::string> cacheContent(const std::string& directory) {
    std::vector<std::string> content;
    if (!fs::exists(directory)) {
        return content;
    }
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(directory)) {
        content.push_back(fs::relative(entry.path(), directory).string());
    }
    std::sort(content.begin(), content.end());
    return content;
}

} // namespace

TEST(DiffProgramsTest, ProgramsAreExportedOnceAndResultsNamedAfterThem) {
    CTempDir dir;
    compileVersions(dir);
    fs::copy_file(std::string(VELMORA_SOURCE_DIR) + "/config/Corvane.xml", dir.file("Corvane.xml"));
    fs::create_directories(dir.file("out"));
    const auto velmora = [&dir](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {VELMORA_BINARY, "-c", dir.file("Corvane.xml")});
        arguments.push_back("-v");
        return runProgram(arguments, {{"XDG_CACHE_HOME", dir.file("cache")}}, dir.path());
    };
    const std::vector<std::string> single = {
        "-i", dir.file("programs/old.so"), "-j", dir.file("programs/new.so"), "-o", dir.file("out"),
        "-l"};

    const CRunResult first = velmora(single);
    ASSERT_EQ(first.m_ExitCode, 0) << first.m_Stderr;
    for (const std::string name : {"old.so", "new.so"}) {
        EXPECT_TRUE(contains(first.m_Stderr, "\"exporting " + dir.file("programs/" + name) +
                                                 " into the cache: " + dir.file("cache")))
            << first.m_Stderr;
    }
    const std::string results = dir.file("out/old.so vs new.so.results");
    ASSERT_TRUE(fs::is_regular_file(results));
    const std::string firstResults = readTextFile(results);
    EXPECT_TRUE(contains(firstResults, "\n --------- matched ")) << firstResults;

    const CRunResult second = velmora(single);
    ASSERT_EQ(second.m_ExitCode, 0) << second.m_Stderr;
    EXPECT_FALSE(contains(second.m_Stderr, "\"exporting ")) << second.m_Stderr;
    for (const std::string name : {"old.so", "new.so"}) {
        EXPECT_TRUE(contains(second.m_Stderr,
                             "\"using the cached export of " + dir.file("programs/" + name) + ": "))
            << second.m_Stderr;
    }
    EXPECT_EQ(readTextFile(results), firstResults);

    // Batch mode over the folder of programs uses the same cache.
    const CRunResult batch = velmora({"-i", dir.file("programs"), "-o", dir.file("out")});
    ASSERT_EQ(batch.m_ExitCode, 0) << batch.m_Stderr;
    EXPECT_FALSE(contains(batch.m_Stderr, "\"exporting ")) << batch.m_Stderr;
    EXPECT_TRUE(contains(batch.m_Stderr, "\n2 pairs diffed in ")) << batch.m_Stderr;
    EXPECT_TRUE(fs::is_regular_file(dir.file("out/old.so vs new.so.Tavrel")));
    EXPECT_TRUE(fs::is_regular_file(dir.file("out/new.so vs old.so.Tavrel")));

    // Two entries of two files each, named after the programs; nothing else.
    const std::vector<std::string> content = cacheContent(dir.file("cache/Halvorn/Tavrel/exports"));
    ASSERT_EQ(content.size(), 6u) << testing::PrintToString(content);
    for (const std::string& path : content) {
        EXPECT_NE(path[0], '.') << "a temporary folder is left: " << path;
    }
}

TEST(DiffProgramsTest, FailedOrInterruptedExportsLeaveNoEntry) {
    CTempDir dir;
    compileVersions(dir);
    const std::string program = dir.file("programs/old.so");
    const std::string exports = dir.file("exports");

    // An exporter that fails: nothing is left in the cache, not even its
    // temporary folder.
    CExportCache failing(exports, programPath("false"));
    try {
        failing.exportBase(program);
        FAIL() << "no error from a failing exporter";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()),
                  "velmora-export could not export " + program + ": it ended with exit code 1");
    }
    EXPECT_TRUE(cacheContent(exports).empty()) << testing::PrintToString(cacheContent(exports));

    // The exporter's own message is passed on.
    writeTextFile(dir.file("setup.exe"), "MZ and not much more");
    CExportCache cache(exports, VELMORA_EXPORT_BINARY);
    try {
        cache.exportBase(dir.file("setup.exe"));
        FAIL() << "no error for a file the exporter cannot read";
    } catch (const std::runtime_error& error) {
        EXPECT_TRUE(contains(error.what(), "velmora-export could not export " +
                                               dir.file("setup.exe") + ": " +
                                               dir.file("setup.exe") + ": "))
            << error.what();
    }

    // An export interrupted between its two renames leaves a flow graphs
    // file without its call graph file: no entry, so the program is exported
    // again and the entry completed.
    const std::string base = cache.exportBase(program);
    fs::remove(base + ".callGraph");
    writeTextFile(base + ".flowGraphs", "half");
    EXPECT_EQ(cache.exportBase(program), base);
    const CExportedProgram exported(base);
    EXPECT_GT(exported.callGraph().getVertexCount(), 0u);
    EXPECT_EQ(cacheContent(exports).size(), 3u) << testing::PrintToString(cacheContent(exports));

    // Without an exporter a program is refused with what to do instead.
    CExportCache none(exports, "");
    try {
        none.exportBase(dir.file("programs/new.so"));
        FAIL() << "no error without an exporter";
    } catch (const std::runtime_error& error) {
        EXPECT_TRUE(contains(error.what(), "is a program, not an export")) << error.what();
    }
}
