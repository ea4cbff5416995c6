// Programs given to velmora instead of exports: exported on the fly with
// velmora-export into the export cache, once per program, then diffed.
#include "exportcache.h"
#include "exportedprogram.h"

#include <algorithm>
#include <boost/filesystem.hpp>
#include <ctime>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = boost::filesystem;

namespace {

// A plain substring search, not a regular expression, so the dots, slashes and parentheses in
// paths and messages stand for themselves.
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
    // The programs get a folder of their own, apart from the sources, so that a batch run over
    // that folder finds exactly the two programs.
    fs::create_directories(dir.file("programs"));
    // The list holds C strings; naming std::string as the loop type converts each one, which the +
    // with ".c" below needs.
    for (const std::string name : {"old", "new"}) {
        // compileProgram gives an empty text on success. ASSERT_EQ leaves the enclosing function
        // with a plain return, so this helper has to return void.
        ASSERT_EQ(compileProgram("gcc", {"-O1"}, dir.file(name + ".c"),
                                 dir.file("programs/" + name + ".so")),
                  "");
    }
}

// The entries of the cache folder, hidden ones included, as relative paths.
std::vector<std::string> cacheContent(const std::string& directory) {
    // Folders count as well as files: one whole entry is its folder plus the call graph, flow
    // graphs and manifest in it, 4 paths. The tests compare with 4 or 8 for one or two programs.
    std::vector<std::string> content;
    // Iterating over a missing folder would throw. A cache that was never created thus looks the
    // same as an empty one.
    if (!fs::exists(directory)) {
        return content;
    }
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(directory)) {
        content.push_back(fs::relative(entry.path(), directory).string());
    }
    // Directory iteration gives no fixed order; sorting lets callers compare the list with an
    // expected one.
    std::sort(content.begin(), content.end());
    return content;
}

} // namespace

// Four runs share one cache folder, and each depends on the state the run before it left: the
// first fills the cache, the second and the batch only read it, and the last meets an entry
// altered by hand. The order of the blocks therefore matters.
TEST(DiffProgramsTest, ProgramsAreExportedOnceAndResultsNamedAfterThem) {
    CTempDir dir;
    compileVersions(dir);
    fs::copy_file(std::string(VELMORA_SOURCE_DIR) + "/config/Corvane.xml", dir.file("Corvane.xml"));
    fs::create_directories(dir.file("out"));
    // Puts the program and its configuration before the given arguments and -v after them. The
    // checks below look for the "exporting" and "using the cached export" messages, and a run
    // without -v on a good cache prints nothing to stderr. XDG_CACHE_HOME keeps the cache inside
    // the test's own folder.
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
        // The opening quote belongs to the log line and ties the search to the start of a message.
        // The text ends with the cache's base folder, as the name of the entry below it is not
        // known here.
        EXPECT_TRUE(contains(first.m_Stderr, "\"exporting " + dir.file("programs/" + name) +
                                                 " into the cache: " + dir.file("cache")))
            << first.m_Stderr;
    }
    const std::string results = dir.file("out/old.so vs new.so.results");
    ASSERT_TRUE(fs::is_regular_file(results));
    const std::string firstResults = readTextFile(results);
    // Makes sure that the text the later runs are compared with has real content, since two empty
    // files would be equal too.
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
    // Each program is diffed against the other in both directions, so two programs give 2 pairs:
    // old.so vs new.so and new.so vs old.so.
    EXPECT_TRUE(contains(batch.m_Stderr, "\n2 pairs diffed in ")) << batch.m_Stderr;
    EXPECT_TRUE(fs::is_regular_file(dir.file("out/old.so vs new.so.Tavrel")));
    EXPECT_TRUE(fs::is_regular_file(dir.file("out/new.so vs old.so.Tavrel")));

    // Two entries of two files and a manifest each, named after the
    // programs; nothing else.
    const std::string exports = dir.file("cache/Halvorn/Tavrel/exports");
    const std::vector<std::string> content = cacheContent(exports);
    // Two entries of 4 paths each, the folder and its three files, make 8. A second export of one
    // program under another key would raise the count.
    ASSERT_EQ(content.size(), 8u) << testing::PrintToString(content);
    for (const std::string& path : content) {
        // Paths are relative to the exports folder, so a leading dot marks a hidden entry at its
        // top level, which is how temporary export folders are named.
        EXPECT_NE(path[0], '.') << "a temporary folder is left: " << path;
    }

    // An entry whose files were replaced by those of the other program is
    // not used: the diff says which folder it exported again and gives the
    // results it gave before.
    std::string oldEntry;
    std::string newEntry;
    for (const std::string& path : content) {
        // The entry folder's name is a key the test does not compute, so the entry is found
        // through the file inside it. The leading slash makes the whole file name match, not just
        // its end.
        if (path.ends_with("/old.so.callGraph")) {
            oldEntry = exports + "/" + fs::path(path).parent_path().string();
        } else if (path.ends_with("/new.so.callGraph")) {
            newEntry = exports + "/" + fs::path(path).parent_path().string();
        }
    }
    // The manifest is copied along with the two data files, so the three still agree with each
    // other. Only the program that the call graph says it was made from gives the swap away.
    for (const std::string extension : {".callGraph", ".flowGraphs", ".manifest"}) {
        // Without overwrite_existing, copy_file would fail here, because each target file already
        // exists.
        fs::copy_file(newEntry + "/new.so" + extension, oldEntry + "/old.so" + extension,
                      fs::copy_options::overwrite_existing);
    }
    const CRunResult foreign = velmora(single);
    ASSERT_EQ(foreign.m_ExitCode, 0) << foreign.m_Stderr;
    EXPECT_TRUE(contains(foreign.m_Stderr, "velmora: warning: the cache entry " + oldEntry +
                                               " cannot be used: old.so.callGraph is the export "
                                               "of another program"))
        << foreign.m_Stderr;
    EXPECT_EQ(readTextFile(results), firstResults);
}

// Runs that share a cache at the same time: each gets the right export, and
// the cache ends with its two entries whole and no temporary folder.
TEST(DiffProgramsTest, ConcurrentRunsShareTheCache) {
    // A single run first gives the expected results and shows where the entry of old.so lies. Then
    // two rounds of four parallel runs start from a cache in a bad state, and each run has to give
    // those same results.
    CTempDir dir;
    compileVersions(dir);
    fs::copy_file(std::string(VELMORA_SOURCE_DIR) + "/config/Corvane.xml", dir.file("Corvane.xml"));
    // Each run writes into an output folder of its own, since the results file has the same name
    // in all of them; only the cache is shared.
    const auto velmora = [&dir](const std::string& out) {
        fs::create_directories(dir.file(out));
        return runProgram({VELMORA_BINARY, "-c", dir.file("Corvane.xml"), "-i",
                           dir.file("programs/old.so"), "-j", dir.file("programs/new.so"), "-o",
                           dir.file(out), "-l"},
                          {{"XDG_CACHE_HOME", dir.file("cache")}}, dir.path());
    };
    const CRunResult alone = velmora("alone");
    ASSERT_EQ(alone.m_ExitCode, 0) << alone.m_Stderr;
    const std::string expected = readTextFile(dir.file("alone/old.so vs new.so.results"));
    const std::string exports = dir.file("cache/Halvorn/Tavrel/exports");
    std::string entryBase;
    for (const std::string& path : cacheContent(exports)) {
        if (path.ends_with("/old.so.callGraph")) {
            // Cuts the extension off, leaving the path up to "old.so", to which the damaged round
            // adds ".flowGraphs". The first round deletes the cache, so the path is good in the
            // second only because a new export of the same program lands in the same folder.
            entryBase =
                exports + "/" + path.substr(0, path.size() - std::string(".callGraph").size());
        }
    }
    // The damaged round would otherwise resize a file at a meaningless path.
    ASSERT_FALSE(entryBase.empty());

    // Once over an empty cache, once over an entry cut short: every run
    // either uses an entry whole or exports the program itself.
    for (const bool damaged : {false, true}) {
        // The round over the empty cache has to come first: its runs fill the cache again, and the
        // second round cuts one of the files they stored to half its size.
        if (damaged) {
            fs::resize_file(entryBase + ".flowGraphs",
                            fs::file_size(entryBase + ".flowGraphs") / 2);
        } else {
            fs::remove_all(dir.file("cache"));
        }
        // Sized before any thread starts, so the vector never reallocates and each thread writes
        // only its own element; no lock is needed.
        std::vector<CRunResult> runs(4);
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < runs.size(); ++i) {
            // The index is captured by value because the loop changes it while the threads run.
            // The rest is captured by reference and outlives the threads, which are joined below.
            threads.emplace_back([&, i] { runs[i] = velmora("run" + std::to_string(i)); });
        }
        // All threads are joined before the first ASSERT: a failed one returns from the test, and
        // destroying a thread that is still joinable ends the whole process.
        for (std::thread& thread : threads) {
            thread.join();
        }
        for (std::size_t i = 0; i < runs.size(); ++i) {
            ASSERT_EQ(runs[i].m_ExitCode, 0) << runs[i].m_Stderr;
            EXPECT_EQ(
                readTextFile(dir.file("run" + std::to_string(i) + "/old.so vs new.so.results")),
                expected)
                << "run " << i << (damaged ? " over the damaged entry" : "");
        }
        const std::vector<std::string> content = cacheContent(exports);
        // Four runs that may all export the same two programs still leave one entry for each, so
        // the count stays at 8.
        EXPECT_EQ(content.size(), 8u) << testing::PrintToString(content);
        for (const std::string& path : content) {
            EXPECT_NE(path[0], '.') << "a temporary folder is left: " << path;
        }
    }
}

// A cache folder that cannot be written: the diff goes on with the programs
// exported into temporary folders, said once, and nothing is left of them.
TEST(DiffProgramsTest, AnUnwritableCacheIsWarnedAboutAndDoneWithout) {
    // Each case makes the cache folder impossible to create and compares the complete stderr with
    // one expected warning. Both programs of a run need an export, so a warning given per program
    // would show up as a difference.
    CTempDir dir;
    compileVersions(dir);
    fs::copy_file(std::string(VELMORA_SOURCE_DIR) + "/config/Corvane.xml", dir.file("Corvane.xml"));
    fs::create_directories(dir.file("out"));
    // TMPDIR points here during the runs, so whatever they leave behind of their temporary exports
    // can be listed afterwards.
    fs::create_directories(dir.file("tmp"));
    // A folder can't be created below a regular file, whoever runs the test. Taking away write
    // permission would not stop root.
    writeTextFile(dir.file("file"), "not a folder\n");
    // Builds the whole expected stderr, the final newline included. For the base "/dev/null" it
    // names the cache "/dev/null/Halvorn/Tavrel/exports", while the reason names the part of the
    // path that stands in the way.
    const auto warning = [](const std::string& cacheBase, const std::string& reason) {
        return "velmora: warning: cannot write into the cache of exports " + cacheBase +
               "/Halvorn/Tavrel/exports: " + reason +
               "; the programs are exported into temporary folders for this run only (set "
               "XDG_CACHE_HOME to a folder you can write to keep their exports)\n";
    };
    const std::vector<std::string> single = {"-i", dir.file("programs/old.so"), "-j",
                                             dir.file("programs/new.so"), "-l"};
    const struct {
        const char* m_Case;
        std::string m_CacheBase; // XDG_CACHE_HOME
        std::vector<std::string> m_Arguments;
        // Name of the file in the output folder whose presence shows that the diff was finished.
        std::string m_Written;
        // The complete stderr of the run, compared for equality and not just searched for.
        std::string m_Warning;
    } cases[] = {
        {"single diff", dir.file("file/cache"), single, "old.so vs new.so.results",
         warning(dir.file("file/cache"), dir.file("file") + " is a file, not a folder")},
        {"batch",
         dir.file("file/cache"),
         {"-i", dir.file("programs")},
         "new.so vs old.so.Tavrel",
         warning(dir.file("file/cache"), dir.file("file") + " is a file, not a folder")},
        {"/dev/null", "/dev/null", single, "old.so vs new.so.results",
         warning("/dev/null", "/dev/null is not a folder")},
    };
    for (const auto& test : cases) {
        std::vector<std::string> arguments = {VELMORA_BINARY, "-c", dir.file("Corvane.xml"), "-o",
                                              dir.file("out")};
        arguments.insert(arguments.end(), test.m_Arguments.begin(), test.m_Arguments.end());
        // The first and the last case write the same file name, so a file left by an earlier case
        // would satisfy the check below. Removing a file that does not exist is no error.
        fs::remove(dir.file("out/" + test.m_Written));
        const CRunResult run = runProgram(
            arguments, {{"XDG_CACHE_HOME", test.m_CacheBase}, {"TMPDIR", dir.file("tmp")}},
            dir.path());
        EXPECT_EQ(run.m_ExitCode, 0) << test.m_Case << ": " << run.m_Stderr;
        EXPECT_EQ(run.m_Stderr, test.m_Warning) << test.m_Case;
        EXPECT_TRUE(fs::is_regular_file(dir.file("out/" + test.m_Written))) << test.m_Case;
        // The diff has to remove its temporary exports by the time it ends, since nothing else
        // would clean them up.
        EXPECT_TRUE(cacheContent(dir.file("tmp")).empty())
            << test.m_Case << ": " << testing::PrintToString(cacheContent(dir.file("tmp")));
    }
}

// What an entry may have met, and the fault its check names: each is
// exported again, with a warning naming the entry's folder, into the same
// files as the first export.
TEST(DiffProgramsTest, DamagedOrForeignEntriesAreExportedAgain) {
    // Works on CExportCache directly, in this process, so its warnings can be captured from the
    // test's own stderr. Each case damages the entry of old.so, and the look-up that follows has
    // to restore it, which gives the next case a whole entry to start from.
    CTempDir dir;
    compileVersions(dir);
    const std::string exports = dir.file("exports");
    CExportCache cache(exports, VELMORA_EXPORT_BINARY);
    // The result is a path without extension, the entry's folder followed by "/old.so"; adding one
    // of the three extensions gives a stored file.
    const std::string base = cache.exportBase(dir.file("programs/old.so"));
    // The second entry serves as a source of files that are valid but belong to another program.
    // No case damages it.
    const std::string other = cache.exportBase(dir.file("programs/new.so"));
    const std::string folder = fs::path(base).parent_path().string();
    const std::vector<std::string> extensions = {".callGraph", ".flowGraphs", ".manifest"};
    // The good bytes in the order of the extensions: 0 is the call graph, 1 the flow graphs, 2 the
    // manifest. The cases below and the final comparison rely on these positions.
    std::vector<std::string> stored;
    for (const std::string& extension : extensions) {
        stored.push_back(readTextFile(base + extension));
    }
    const auto replaceBy = [&](const std::string& extension) {
        fs::copy_file(other + extension, base + extension, fs::copy_options::overwrite_existing);
    };
    // Sets the file to the given size; every case passes one smaller than the stored size, so the
    // end is cut off. A size of 0 leaves an empty file in place, which is a different fault from a
    // missing one.
    const auto cut = [&](const std::string& extension, uintmax_t size) {
        fs::resize_file(base + extension, size);
    };
    const std::string cgSize = std::to_string(stored[0].size());
    const std::string fgSize = std::to_string(stored[1].size());
    const struct {
        const char* m_Case;
        std::function<void()> m_Damage;
        // Only the beginning of the fault is given, since the warning is tested with starts_with.
        // Details that follow, such as an MD5 sum or the rest of a size message, can be left out.
        std::string m_Fault;
    } cases[] = {
        {"the other program's export",
         [&] {
             for (const std::string& extension : extensions) {
                 replaceBy(extension);
             }
         },
         "old.so.callGraph is the export of another program (MD5 "},
        {"the other program's flow graphs", [&] { replaceBy(".flowGraphs"); },
         "old.so.flowGraphs has "},
        {"another gzip trailer",
         [&] {
             // A gzip file ends in 8 bytes: the CRC-32 of the data, then its length, 4 bytes each.
             // Replacing 4 bytes from size - 8 on changes just the checksum. The file keeps its
             // size, so a check of sizes alone would accept it.
             std::string bytes = stored[1];
             bytes.replace(bytes.size() - 8, 4, "\x01\x02\x03\x04");
             writeTextFile(base + ".flowGraphs", bytes);
         },
         "old.so.flowGraphs is not the file that was stored (its first or last 64 KiB differ)"},
        {"call graph cut short", [&] { cut(".callGraph", 30); }, "old.so.callGraph is damaged: "},
        {"call graph cut after its header", [&] { cut(".callGraph", stored[0].size() - 1); },
         "old.so.callGraph has " + std::to_string(stored[0].size() - 1) + " bytes, not the " +
             cgSize + " it was stored with"},
        {"flow graphs cut short", [&] { cut(".flowGraphs", 100); },
         "old.so.flowGraphs has 100 bytes, not the " + fgSize + " it was stored with"},
        {"empty flow graphs", [&] { cut(".flowGraphs", 0); }, "old.so.flowGraphs has 0 bytes"},
        {"garbage call graph",
         [&] { writeTextFile(base + ".callGraph", std::string(stored[0].size(), 'x')); },
         "old.so.callGraph is damaged: it is not gzip data, or its start is damaged"},
        {"no manifest", [&] { fs::remove(base + ".manifest"); },
         "it has no manifest (it was not stored completely, was found damaged, or an older "
         "velmora stored it)"},
        {"no flow graphs", [&] { fs::remove(base + ".flowGraphs"); },
         "old.so.flowGraphs is missing"},
        {"a folder for the call graph",
         [&] {
             // The name still exists afterwards, but as a folder, so a test for mere existence
             // would not notice.
             fs::remove(base + ".callGraph");
             fs::create_directory(base + ".callGraph");
         },
         "old.so.callGraph is not a file"},
        {"a file for the entry",
         [&] {
             // Here the entry's folder itself becomes a file, so the new export has to clear that
             // path before it can store anything there.
             fs::remove_all(folder);
             writeTextFile(folder, "x");
         },
         "it is not a folder"},
    };
    for (const auto& test : cases) {
        test.m_Damage();
        testing::internal::CaptureStderr();
        const std::string again = cache.exportBase(dir.file("programs/old.so"));
        const std::string warnings = testing::internal::GetCapturedStderr();
        // The place of an entry does not depend on its condition: the repaired export goes back to
        // the same path, so paths handed out earlier stay good.
        EXPECT_EQ(again, base) << test.m_Case;
        // One warning line, naming the folder, the fault and what is done.
        EXPECT_TRUE(warnings.starts_with("velmora: warning: the cache entry " + folder +
                                         " cannot be used: " + test.m_Fault))
            << test.m_Case << ": " << warnings;
        // One newline means one line: several faults in an entry, as when all three files are
        // foreign, still give a single warning.
        EXPECT_EQ(std::count(warnings.begin(), warnings.end(), '\n'), 1) << warnings;
        EXPECT_TRUE(warnings.ends_with("; exporting " + dir.file("programs/old.so") + " again\n"))
            << test.m_Case << ": " << warnings;
        for (std::size_t i = 0; i < extensions.size(); ++i) {
            // Byte for byte, the manifest too, so exporting the same program twice has to give
            // identical files. Anything that varies between runs, such as a time, would fail here.
            EXPECT_EQ(readTextFile(base + extensions[i]), stored[i]) << test.m_Case;
        }
        // The entry is whole again: the next look-up uses it without a word.
        testing::internal::CaptureStderr();
        EXPECT_EQ(cache.exportBase(dir.file("programs/old.so")), base);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << test.m_Case;
    }
    // After all the repairs there are still just the two entries of 4 paths, with no set-aside
    // folder or temporary file beside them.
    EXPECT_EQ(cacheContent(exports).size(), 8u) << testing::PrintToString(cacheContent(exports));
}

// Goes through the ways an export can go wrong: the exporter fails, it rejects its input, it is
// interrupted, the program changes meanwhile, or there is no exporter. Errors arrive as
// std::runtime_error, and the cache's content is counted after most steps to show that no partial
// entry stays.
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
        // FAIL returns from the test and does not throw, so the handler below can't swallow it. It
        // is reached only if exportBase returned normally.
        FAIL() << "no error from a failing exporter";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()),
                  "velmora-export could not export " + program + ": it ended with exit code 1");
    }
    // The list is empty both when the exports folder was never created and when it exists with
    // nothing in it, so either outcome is accepted.
    EXPECT_TRUE(cacheContent(exports).empty()) << testing::PrintToString(cacheContent(exports));

    // The exporter's own message is passed on.
    writeTextFile(dir.file("setup.exe"), "MZ and not much more");
    // Uses the same exports folder as the failing cache above, now with the real exporter. The
    // file starts with the MZ signature of a DOS or Windows program but ends long before a full
    // header.
    CExportCache cache(exports, VELMORA_EXPORT_BINARY);
    try {
        cache.exportBase(dir.file("setup.exe"));
        FAIL() << "no error for a file the exporter cannot read";
    } catch (const std::runtime_error& error) {
        // The path is expected twice: once in the cache's own sentence and once at the start of
        // the exporter's message, which is appended to it.
        EXPECT_TRUE(contains(error.what(), "velmora-export could not export " +
                                               dir.file("setup.exe") + ": " +
                                               dir.file("setup.exe") + ": "))
            << error.what();
    }

    // An export interrupted between its renames leaves a flow graphs file
    // without its call graph file and manifest: an entry that fails its
    // check, so the program is exported again and the entry completed.
    const std::string base = cache.exportBase(program);
    // Builds the interrupted state by hand from a complete entry. The call graph is what the
    // warning reports as missing, even though the flow graphs file is no good either.
    fs::remove(base + ".callGraph");
    writeTextFile(base + ".flowGraphs", "half");
    testing::internal::CaptureStderr();
    EXPECT_EQ(cache.exportBase(program), base);
    const std::string warning = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(contains(warning, "cannot be used: old.so.callGraph is missing; exporting " +
                                      program + " again"))
        << warning;
    // Loads the repaired entry as a program, which shows that the files can be read and are not
    // merely present.
    const CExportedProgram exported(base);
    EXPECT_GT(exported.callGraph().getVertexCount(), 0u);
    // Only old.so has an entry, so one folder and three files make 4. The two failed exports above
    // added nothing.
    EXPECT_EQ(cacheContent(exports).size(), 4u) << testing::PrintToString(cacheContent(exports));

    // An export whose header names another program (the program changed
    // while it was exported) is not stored.
    const std::string other = CExportCache(dir.file("other"), VELMORA_EXPORT_BINARY)
                                  .exportBase(dir.file("programs/new.so"));
    writeTextFile(dir.file("changing-exporter"),
                  "#!/bin/sh\ncp '" + other + ".callGraph' \"$2/old.so.callGraph\"\ncp '" + other +
                      ".flowGraphs' \"$2/old.so.flowGraphs\"\n");
    // The file was written as plain text and needs the execute permission before it can be started
    // as the exporter.
    fs::permissions(dir.file("changing-exporter"), fs::perms::owner_all);
    const std::string changedExports = dir.file("changed");
    CExportCache changing(changedExports, dir.file("changing-exporter"));
    try {
        changing.exportBase(program);
        FAIL() << "no error for an export of another program";
    } catch (const std::runtime_error& error) {
        EXPECT_TRUE(contains(error.what(), program + " changed while it was exported (MD5 "))
            << error.what();
    }
    EXPECT_TRUE(cacheContent(changedExports).empty())
        << testing::PrintToString(cacheContent(changedExports));

    // Without an exporter a program is refused with what to do instead.
    CExportCache none(exports, "");
    try {
        none.exportBase(dir.file("programs/new.so"));
        FAIL() << "no error without an exporter";
    } catch (const std::runtime_error& error) {
        EXPECT_TRUE(contains(error.what(), "is a program, not an export")) << error.what();
    }
}

// What runs stopped by kill -9 leave in the cache: a temporary folder of an
// export whose process is gone and which has not changed for a while is
// removed by the next export into the cache; anything else stays.
TEST(DiffProgramsTest, AbandonedExportFoldersAreRemoved) {
    // Five leftovers are made, of which only the first meets every condition for removal; each of
    // the others misses exactly one. That way, dropping any single condition from the clean-up
    // would make this test fail.
    CTempDir dir;
    compileVersions(dir);
    const std::string exports = dir.file("exports");
    fs::create_directories(exports);
    // Has the shape of an entry's key: 32 hexadecimal digits, a dash and 12 more. A temporary
    // export folder is named with a dot, the key, a dot, the process id, a dash, a number and
    // ".tmp".
    const std::string key = "0123456789abcdef0123456789abcdef-0123456789ab";
    const std::string gone = "2147483000"; // above any process id
    // The test's own process is certain to be running during the clean-up.
    const std::string alive = std::to_string(::getpid());
    // One hour ago, long enough to count as not changed for a while.
    const std::time_t old = std::time(nullptr) - 3600;
    // Creates one leftover below the exports folder: a folder holding part of an export, or a
    // plain file, dated now or an hour back.
    const auto leave = [&](const std::string& name, bool folder, bool recent) {
        const std::string path = exports + "/" + name;
        if (folder) {
            fs::create_directory(path);
            writeTextFile(path + "/prog.flowGraphs", "part of an export");
            // The file inside is dated back as well, so nothing in an old leftover looks recently
            // written.
            if (!recent) {
                fs::last_write_time(path + "/prog.flowGraphs", old);
            }
        } else {
            writeTextFile(path, "a file");
        }
        if (!recent) {
            // Set last, because creating the file inside updates the folder's own modification
            // time and would make it look recent again.
            fs::last_write_time(path, old);
        }
    };
    leave("." + key + "." + gone + "-0.tmp", true, false);  // abandoned
    leave("." + key + "." + gone + "-1.tmp", true, true);   // still being written
    leave("." + key + "." + alive + "-0.tmp", true, false); // its process lives
    leave(".prog." + gone + "-0.tmp", true, false);         // not an export's
    leave("." + key + "." + gone + "-2.tmp", false, false); // not a folder
    // This export is what sets off the clean-up. Its own entry has no leading dot and is left out
    // of the list below.
    CExportCache(exports, VELMORA_EXPORT_BINARY).exportBase(dir.file("programs/old.so"));

    std::vector<std::string> left;
    for (const std::string& path : cacheContent(exports)) {
        // Keeps only the hidden names at the top level. The files inside the leftover folders also
        // start with a dot, as their paths begin with the folder's name, but they contain a slash.
        if (path[0] == '.' && path.find('/') == std::string::npos) {
            left.push_back(path);
        }
    }
    std::vector<std::string> kept = {
        "." + key + "." + gone + "-1.tmp", "." + key + "." + gone + "-2.tmp",
        "." + key + "." + alive + "-0.tmp", ".prog." + gone + "-0.tmp"};
    // cacheContent returns its paths sorted, so the expected names have to be in the same order
    // for the vectors to be equal.
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(left, kept);
}

// A change inside a cached file that keeps its size and both ends passes the
// check before use, but not the read: the entry is then discarded, so that
// the next run exports the program again and gives the results it gave
// before.
TEST(DiffProgramsTest, AnEntryThatReadsDamagedIsDiscarded) {
    // Four runs in a row: one stores the entries, one meets the damage while reading and fails,
    // one exports again, and one uses the repaired entry in silence.
    CTempDir dir;
    compileVersions(dir);
    // A program whose flow graphs file is far larger than the ends the
    // check reads.
    const std::string tool = dir.file("programs/tool");
    // The exporter's own binary serves as the input, being a program that is at hand and large
    // enough; the small compiled ones would not do.
    fs::copy_file(VELMORA_EXPORT_BINARY, tool);
    fs::copy_file(std::string(VELMORA_SOURCE_DIR) + "/config/Corvane.xml", dir.file("Corvane.xml"));
    fs::create_directories(dir.file("out"));
    const auto velmora = [&] {
        return runProgram({VELMORA_BINARY, "-c", dir.file("Corvane.xml"), "-i", tool, "-j",
                           dir.file("programs/old.so"), "-o", dir.file("out"), "-l"},
                          {{"XDG_CACHE_HOME", dir.file("cache")}}, dir.path());
    };
    const CRunResult first = velmora();
    ASSERT_EQ(first.m_ExitCode, 0) << first.m_Stderr;
    const std::string results = dir.file("out/tool vs old.so.results");
    const std::string firstResults = readTextFile(results);
    const std::string exports = dir.file("cache/Halvorn/Tavrel/exports");
    std::string flowGraphs;
    for (const std::string& path : cacheContent(exports)) {
        if (path.ends_with("/tool.flowGraphs")) {
            flowGraphs = exports + "/" + path;
        }
    }
    ASSERT_FALSE(flowGraphs.empty());
    const std::string folder = fs::path(flowGraphs).parent_path().string();
    std::string bytes = readTextFile(flowGraphs);
    // The check compares the first and last 64 KiB. Above 256 KiB, the middle lies at least 128
    // KiB from either end, so the 16 bytes changed there are outside both parts.
    ASSERT_GT(bytes.size(), 4u * 64 * 1024);
    for (std::size_t i = bytes.size() / 2; i < bytes.size() / 2 + 16; ++i) {
        // XOR with a value other than zero changes every byte, whatever it was, so the damage is
        // certain and the size stays the same.
        bytes[i] = static_cast<char>(bytes[i] ^ 0x55);
    }
    writeTextFile(flowGraphs, bytes);

    const CRunResult damaged = velmora();
    // By the time the damage shows, the diff is already reading the entry, so this run fails with
    // an error and leaves the new export to the next one.
    EXPECT_NE(damaged.m_ExitCode, 0) << damaged.m_Stderr;
    EXPECT_TRUE(contains(damaged.m_Stderr, "velmora: warning: the cache entry " + folder +
                                               " read damaged (tool.flowGraphs is damaged: "))
        << damaged.m_Stderr;
    EXPECT_TRUE(contains(damaged.m_Stderr,
                         "): it is discarded, so that the next run exports " + tool + " again\n"))
        << damaged.m_Stderr;

    const CRunResult again = velmora();
    ASSERT_EQ(again.m_ExitCode, 0) << again.m_Stderr;
    // Discarding shows up as a missing manifest: without it an entry counts as not completely
    // stored, so the ordinary check before use rejects it and the program is exported again.
    EXPECT_TRUE(contains(again.m_Stderr, "velmora: warning: the cache entry " + folder +
                                             " cannot be used: it has no manifest"))
        << again.m_Stderr;
    EXPECT_EQ(readTextFile(results), firstResults);
    const CRunResult clean = velmora();
    EXPECT_EQ(clean.m_ExitCode, 0);
    // The runs are made without -v, so an empty stderr means that the repaired entry was accepted
    // with no warning.
    EXPECT_EQ(clean.m_Stderr, "");
}
