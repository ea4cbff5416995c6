// Exports on several threads: two programs in one call give the same bytes at
// 2 and 4 threads as on one, run after run, and disassemblers that start
// decoding at the same moment decode alike.
#include "disassembler.h"
#include "exportedprogram.h"

#include <atomic>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <string>
#include <thread>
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

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VELMORA_TEST_SANITIZED
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(VELMORA_TEST_SANITIZED)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif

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

// What a thread saw of one decoded instruction.
struct CDecoded {
    bool m_Valid = false;
    std::string m_Text;
    uint8_t m_Operands = 0;
    unsigned m_IndexRegister = 0;

    bool operator==(const CDecoded&) const = default;
};

std::vector<CDecoded> decodeAll(CDisassembler& disassembler,
                                const std::vector<std::vector<uint8_t>>& instructions) {
    std::vector<CDecoded> result;
    for (const std::vector<uint8_t>& bytes : instructions) {
        CDecoded& decoded = result.emplace_back();
        decoded.m_Valid = disassembler.decode(bytes.data(), bytes.size(), 0x1000);
        if (decoded.m_Valid) {
            const cs_insn& instruction = disassembler.instruction();
            const cs_x86& x86 = instruction.detail->x86;
            decoded.m_Text = std::string(instruction.mnemonic) + " " + instruction.op_str;
            decoded.m_Operands = x86.op_count;
            decoded.m_IndexRegister = x86.op_count > 0 && x86.operands[0].type == X86_OP_MEM
                                          ? static_cast<unsigned>(x86.operands[0].mem.index)
                                          : 0;
        }
    }
    return result;
}

// The first decoding in this process happens on eight threads at once, as
// when two exports start together; each must see every operand.
TEST(ExportThreadsTest, DisassemblersStartingTogetherDecodeAlike) {
    const std::vector<std::vector<uint8_t>> instructions = {
        {0xec},                                     // in al, dx
        {0x91},                                     // xchg ecx, eax
        {0xa4},                                     // movsb
        {0xff, 0x24, 0xc5, 0x00, 0x10, 0x00, 0x00}, // jmp [rax*8 + 0x1000]
        {0x48, 0x63, 0x04, 0x82},                   // movsxd rax, [rdx + rax*4]
        {0xd3, 0xe0},                               // shl eax, cl
    };
    constexpr unsigned THREADS = 8;
    std::atomic<unsigned> waiting{THREADS};
    std::vector<std::vector<CDecoded>> seen(THREADS);
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            --waiting;
            while (waiting.load() != 0) {
                std::this_thread::yield();
            }
            CDisassembler disassembler(EMachine::X86_64);
            seen[t] = decodeAll(disassembler, instructions);
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    CDisassembler alone(EMachine::X86_64);
    const std::vector<CDecoded> expected = decodeAll(alone, instructions);
    EXPECT_EQ(expected[0].m_Operands, 2u);
    EXPECT_EQ(expected[3].m_IndexRegister, static_cast<unsigned>(X86_REG_RAX));
    for (unsigned t = 0; t < THREADS; ++t) {
        for (std::size_t i = 0; i < instructions.size(); ++i) {
            EXPECT_TRUE(seen[t][i] == expected[i])
                << "thread " << t << ": " << seen[t][i].m_Text << " / " << expected[i].m_Text;
        }
    }
}

} // namespace
