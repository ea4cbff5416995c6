// Import stubs of programs linked by lld, whose PLT sections state no entry
// size, and with branch protection (AArch64 BTI, x86-64 IBT with .plt.sec):
// every call through the PLT reaches the stub of its import.
#include "exportedprogram.h"

#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

namespace {

// Compiles one small C library for four combinations of target and branch protection, exports
// each, and checks in the exported call graph that the imports are library functions and that
// parse and compare call exactly the expected names. The source declares its imports itself, so no
// target's system headers are needed. noinline keeps parse a function of its own: inlined, its
// calls of atoi and puts would count as calls of compare.
const char* const CALLER = R"(
int puts(const char *);
int atoi(const char *);
int strcmp(const char *, const char *);
__attribute__((noinline)) static int parse(const char *x) { return atoi(x) + puts(x); }
int compare(const char *x) { return strcmp(x, "velmora") + parse(x); }
)";

TEST(PltTest, CallsThroughTheStubsOfLldReachTheirImports) {
    // A result equal to the name asked for is taken to mean that the program was not found.
    if (programPath("ld.lld") == "ld.lld" || programPath("clang") == "clang") {
        GTEST_SKIP() << "clang or lld is missing: run scripts/install-deps.sh";
    }
    CTempDir dir;
    writeTextFile(dir.file("caller.c"), CALLER);
    const struct {
        const char* m_Name;
        std::vector<std::string> m_Flags;
    } builds[] = {
        {"aarch64", {"--target=aarch64-linux-gnu"}},
        {"aarch64-bti",
         {"--target=aarch64-linux-gnu", "-mbranch-protection=standard", "-Wl,-z,force-bti"}},
        {"x86-64", {"--target=x86_64-linux-gnu"}},
        {"x86-64-ibt", {"--target=x86_64-linux-gnu", "-fcf-protection=full", "-Wl,-z,force-ibt"}},
    };
    for (const auto& build : builds) {
        SCOPED_TRACE(build.m_Name);
        std::vector<std::string> flags = build.m_Flags;
        // -shared lets the imports stay undefined at link time, and -nostdlib avoids needing a C
        // library for each target.
        flags.insert(flags.end(), {"-fuse-ld=lld", "-nostdlib", "-shared", "-fPIC", "-O1"});
        const std::string file = std::string(build.m_Name) + ".so";
        ASSERT_EQ(compileProgram("clang", flags, dir.file("caller.c"), dir.file(file)), "");
        const CRunResult run = runExporter({"-o", dir.file("out"), dir.file(file)});
        ASSERT_EQ(run.m_ExitCode, 0) << run.m_Stderr;

        const CExportedProgram program(dir.file("out/" + file));
        for (const char* import : {"puts", "atoi", "strcmp"}) {
            const CCallGraph::Vertex stub = program.vertex(import);
            ASSERT_NE(stub, CCallGraph::ms_InvalidVertex) << import;
            EXPECT_TRUE(program.callGraph().isLibrary(stub)) << import;
        }
        const std::vector<std::string> parseCalls = program.callees("parse");
        // Compared as sets, because C lets the operands of + be evaluated in either order, so atoi
        // or puts may come first.
        EXPECT_EQ(std::set<std::string>(parseCalls.begin(), parseCalls.end()),
                  (std::set<std::string>{"atoi", "puts"}));
        const std::vector<std::string> compareCalls = program.callees("compare");
        EXPECT_EQ(std::set<std::string>(compareCalls.begin(), compareCalls.end()),
                  (std::set<std::string>{"strcmp", "parse"}));
    }
}

} // namespace
