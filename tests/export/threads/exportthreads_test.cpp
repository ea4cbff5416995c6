// Exports on several threads: two programs in one call give the same bytes at
// 2 and 4 threads as on one, run after run, and Capstone's lazily built
// tables are built on one thread.
#include "exportedprogram.h"

#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char* const SWITCHES = R"(
#include <stdio.h>
__attribute__((noinline)) int pick(int c, int d) {
    switch (c) {
    case 0: return puts("zero");
    case 1: return d * 3;
    case 2: return printf("%d\n", d);
    case 3: return d - 17;
    case 4: return putchar(d);
    case 5: return d * d + 1;
    default: return -1;
    }
}
int main(int argc, char **argv) { return pick(argc, (int)argv[0][0]); }
)";

TEST(ExportThreadsTest, TwoProgramsGiveTheSameFilesAtEveryThreadCount) {
    CTempDir dir;
    writeTextFile(dir.file("switches.c"), SWITCHES);
    ASSERT_EQ(compileProgram("gcc", {"-O2"}, dir.file("switches.c"), dir.file("switches")), "");
    const std::vector<std::string> inputs = {dir.file("switches"), "/usr/bin/ls"};
    const auto exportAt = [&](const std::string& jobs, const std::string& out) {
        std::vector<std::string> arguments = {"-j", jobs, "-o", out};
        arguments.insert(arguments.end(), inputs.begin(), inputs.end());
        const CRunResult run = runExporter(arguments);
        EXPECT_EQ(run.m_ExitCode, 0) << run.m_Stderr;
    };
    exportAt("1", dir.file("one"));
    const std::vector<std::string> files = {"switches.callGraph", "switches.flowGraphs",
                                            "ls.callGraph", "ls.flowGraphs"};
    std::vector<std::string> expected;
    for (const std::string& file : files) {
        expected.push_back(readTextFile(dir.file("one/" + file)));
        ASSERT_FALSE(expected.back().empty()) << file;
    }
    for (const std::string jobs : {"2", "4"}) {
        for (int run = 0; run < 3; ++run) {
            const std::string out = dir.file("j" + jobs + "-" + std::to_string(run));
            exportAt(jobs, out);
            for (std::size_t f = 0; f < files.size(); ++f) {
                EXPECT_TRUE(readTextFile(out + "/" + files[f]) == expected[f])
                    << files[f] << " at -j " << jobs << ", run " << run;
            }
        }
    }
}

// Replaces qsort in the exporter: every sort whose comparison function lies
// in Capstone appends the sorting thread to the file $VELMORA_SORT_LOG.
const char* const SORTLOGGER = R"(
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>
typedef int (*compare_t)(const void *, const void *);
void qsort(void *base, size_t count, size_t size, compare_t compare) {
    void (*real)(void *, size_t, size_t, compare_t) =
        (void (*)(void *, size_t, size_t, compare_t))dlsym(RTLD_NEXT, "qsort");
    Dl_info where;
    const char *log = getenv("VELMORA_SORT_LOG");
    if (log != NULL && dladdr((void *)compare, &where) != 0 && where.dli_fname != NULL &&
        strstr(where.dli_fname, "capstone") != NULL) {
        FILE *file = fopen(log, "a");
        if (file != NULL) {
            fprintf(file, "%ld\n", (long)syscall(SYS_gettid));
            fclose(file);
        }
    }
    real(base, count, size, compare);
}
)";

// Capstone 4 sorts some tables the first time they are needed, without a
// lock; two exports starting together used to sort them on two threads at
// once while others searched them. They are sorted on one thread only.
TEST(ExportThreadsTest, CapstoneSortsItsTablesOnOneThread) {
    if (SANITIZED) {
        GTEST_SKIP() << "a preloaded library cannot come before the sanitizer's run-time";
    }
    CTempDir dir;
    writeTextFile(dir.file("sortlogger.c"), SORTLOGGER);
    ASSERT_EQ(compileProgram("gcc", {"-shared", "-fPIC", "-O1"}, dir.file("sortlogger.c"),
                             dir.file("sortlogger.so")),
              "");
    writeTextFile(dir.file("switches.c"), SWITCHES);
    ASSERT_EQ(compileProgram("gcc", {"-O2"}, dir.file("switches.c"), dir.file("switches")), "");
    for (int run = 0; run < 3; ++run) {
        const std::string log = dir.file("sorts" + std::to_string(run));
        writeTextFile(log, "");
        const CRunResult exported =
            runProgram({VELMORA_EXPORT_BINARY, "-j", "4", "-o", dir.file("out"),
                        dir.file("switches"), "/usr/bin/ls"},
                       {{"LD_PRELOAD", dir.file("sortlogger.so")}, {"VELMORA_SORT_LOG", log}});
        ASSERT_EQ(exported.m_ExitCode, 0) << exported.m_Stderr;
        std::istringstream lines(readTextFile(log));
        std::set<std::string> threads;
        std::string thread;
        int sorts = 0;
        while (std::getline(lines, thread)) {
            threads.insert(thread);
            ++sorts;
        }
        if (sorts == 0) {
            GTEST_SKIP() << "this Capstone sorts no table when first used";
        }
        EXPECT_EQ(threads.size(), 1u) << "run " << run << ": " << sorts << " sorts";
    }
}

} // namespace
