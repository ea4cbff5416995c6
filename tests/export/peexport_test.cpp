// velmora-export on Windows programs built at test time with MinGW-w64 for
// x86-64 and i386: function starts against the COFF symbols, imports named
// library!name and the calls through their slots and thunks, DLL exports,
// imports by ordinal, and damaged files refused with nothing written.
#include "exportedprogram.h"
#include "flowgraph.h"

#include <algorithm>
#include <boost/filesystem.hpp>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A switch that compiles to a jump table, recursion, a loop, string
// constants, a static function, a call through an import's slot
// (dllimport) and one through a thunk (a plain declaration).
const char* const PE_PROGRAM_HEAD = R"(
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

__declspec(dllimport) unsigned long __stdcall GetTickCount(void);
void __stdcall Sleep(unsigned long milliseconds);

)";

const char* const PE_PROGRAM_TAIL = R"(
__attribute__((noinline)) int pause_briefly(int n) {
    Sleep((unsigned long)n);
    return (int)(GetTickCount() & 0xff);
}

int main(int argc, char **argv) {
    int v[4] = {1, 2, 3, argc};
    puts("velmora PE test program");
    printf("%d %d %d %d\n", classify(argc, argc * 2), walk(argc + 3), sum(v, 4),
           pause_briefly(argc));
    if (argc > 9) exit(3);
    return (int)strlen(argv[0]) > 100;
}
)";

const std::string PE_PROGRAM =
    std::string(PE_PROGRAM_HEAD) + SHARED_TEST_FUNCTIONS + PE_PROGRAM_TAIL;

const char* const DLL_SOURCE = R"(
__declspec(dllexport) int exported_add(int a, int b) { return a + b * 7; }
__declspec(dllexport) int exported_scale(int a) { return exported_add(a, a) * 5 + 3; }
)";

struct CToolchain {
    const char* m_Prefix;       // of the MinGW-w64 tools
    const char* m_SymbolPrefix; // what the compiler puts before C names
    const char* m_Name;
    // Of the symbols' function starts, the part a stripped copy must find.
    // x86-64 programs list their functions in the exception directory;
    // x86-32 ones have only the entry point, TLS callbacks, thunks, calls and
    // the code pointers of relocated places, and the C runtime reaches some
    // of its functions only by jumps or through computed pointers.
    double m_Recall;
};

const CToolchain TOOLCHAINS[] = {
    {"x86_64-w64-mingw32-", "", "x86_64", 0.97},
    {"i686-w64-mingw32-", "_", "i686", 0.8},
};

std::string tool(const CToolchain& toolchain, const std::string& name) {
    return std::string(toolchain.m_Prefix) + name;
}

bool installed(const std::string& program) {
    return programPath(program) != program;
}

bool isNumber(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c));
    });
}

// The function symbols of `path` as binutils sees them: objdump's COFF
// symbols of function type, at the addresses nm gives them.
std::map<std::string, uint64_t> functionSymbols(const CToolchain& toolchain,
                                                const std::string& path) {
    const CRunResult table = runProgram({programPath(tool(toolchain, "objdump")), "-t", path});
    std::set<std::string> functions;
    std::istringstream lines(table.m_Stdout);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("(ty   20)") != std::string::npos) {
            functions.insert(line.substr(line.find_last_of(' ') + 1));
        }
    }
    const CRunResult nm = runProgram({programPath(tool(toolchain, "nm")), path});
    std::map<std::string, uint64_t> symbols;
    std::istringstream nmLines(nm.m_Stdout);
    for (std::string line; std::getline(nmLines, line);) {
        std::istringstream fields(line);
        std::string address;
        std::string type;
        std::string name;
        // Undefined symbols have no address and are not wanted.
        if (fields >> address >> type >> name && (type == "T" || type == "t") &&
            functions.count(name) != 0) {
            symbols.emplace(name, std::stoull(address, nullptr, 16));
        }
    }
    return symbols;
}

class CPeProgramTest : public testing::TestWithParam<CToolchain> {
protected:
    void SetUp() override {
        if (!installed(tool(GetParam(), "gcc"))) {
            GTEST_SKIP() << tool(GetParam(), "gcc")
                         << " is not installed (scripts/install-deps.sh installs it)";
        }
        writeTextFile(m_Dir.file("program.c"), PE_PROGRAM);
        ASSERT_EQ(compileProgram(tool(GetParam(), "gcc"), {"-O2"}, m_Dir.file("program.c"),
                                 m_Dir.file("program.exe")),
                  "");
        ASSERT_EQ(runProgram({programPath(tool(GetParam(), "strip")), "-o",
                              m_Dir.file("stripped.exe"), m_Dir.file("program.exe")})
                      .m_ExitCode,
                  0);
    }
    std::string symbol(const char* name) const {
        return GetParam().m_SymbolPrefix + std::string(name);
    }

    CTempDir m_Dir;
};

TEST_P(CPeProgramTest, FunctionsImportsAndCallsThroughSlotsAndThunks) {
    const CExportedProgram program = exportAndRead(m_Dir.file("program.exe"), m_Dir.file("out"));
    const CCallGraph& callGraph = program.callGraph();
    EXPECT_EQ(callGraph.getExeFilename(), "program.exe");

    const std::map<std::string, uint64_t> symbols =
        functionSymbols(GetParam(), m_Dir.file("program.exe"));
    for (const char* name : {"main", "classify", "walk", "sum", "helper", "pause_briefly"}) {
        ASSERT_TRUE(hasOwnFunction(program, symbol(name)));
        EXPECT_EQ(callGraph.getAddress(program.vertex(symbol(name))), symbols.at(symbol(name)))
            << name;
    }
    EXPECT_GE(CExportedProgram::widestBranch(*program.flowGraph(symbol("classify"))), 7u);
    const std::vector<std::string> walkCalls = program.callees(symbol("walk"));
    EXPECT_NE(std::find(walkCalls.begin(), walkCalls.end(), symbol("walk")), walkCalls.end());
    EXPECT_GT(program.flowGraph(symbol("main"))->getStringReferences(), 1u);

    // GetTickCount is called through its slot, Sleep through a thunk that
    // jumps through its slot; both imports are library functions without code.
    for (const char* import : {"KERNEL32.dll!GetTickCount", "KERNEL32.dll!Sleep"}) {
        const CCallGraph::Vertex v = program.vertex(import);
        ASSERT_NE(v, CCallGraph::ms_InvalidVertex) << import;
        EXPECT_TRUE(callGraph.isLibrary(v)) << import;
    }
    const std::vector<std::string> pauseCalls = program.callees(symbol("pause_briefly"));
    EXPECT_NE(std::find(pauseCalls.begin(), pauseCalls.end(), "KERNEL32.dll!GetTickCount"),
              pauseCalls.end());
    std::string thunk;
    for (const std::string& callee : pauseCalls) {
        if (callee.find("Sleep") != std::string::npos && callee.find('!') == std::string::npos) {
            thunk = callee;
        }
    }
    ASSERT_NE(thunk, "") << "no call of the Sleep thunk";
    EXPECT_EQ(program.callees(thunk), std::vector<std::string>{"KERNEL32.dll!Sleep"});
}

TEST_P(CPeProgramTest, StrippedCopyFindsTheSymbolsStarts) {
    const CExportedProgram stripped = exportAndRead(m_Dir.file("stripped.exe"), m_Dir.file("out"));
    const CCallGraph& graph = stripped.callGraph();

    const std::map<std::string, uint64_t> symbols =
        functionSymbols(GetParam(), m_Dir.file("program.exe"));
    ASSERT_GT(symbols.size(), 20u);
    std::size_t found = 0;
    std::vector<std::string> missed;
    for (const auto& entry : symbols) {
        if (graph.getVertex(entry.second) != CCallGraph::ms_InvalidVertex) {
            ++found;
        } else {
            missed.push_back(entry.first);
        }
    }
    for (const char* name : {"main", "classify", "walk", "sum", "helper", "pause_briefly"}) {
        const CCallGraph::Vertex v = graph.getVertex(symbols.at(symbol(name)));
        ASSERT_NE(v, CCallGraph::ms_InvalidVertex) << name;
        EXPECT_TRUE(isNumber(graph.getName(v))) << graph.getName(v);
    }
    std::string list;
    for (const std::string& name : missed) {
        list += " " + name;
    }
    EXPECT_GE(static_cast<double>(found) / static_cast<double>(symbols.size()), GetParam().m_Recall)
        << found << " of " << symbols.size() << " found; missed:" << list;
    std::cout << GetParam().m_Name << ": " << found << " of " << symbols.size()
              << " function starts found\n";
    // Imports do not depend on symbols.
    EXPECT_NE(stripped.vertex("KERNEL32.dll!GetTickCount"), CCallGraph::ms_InvalidVertex);
}

INSTANTIATE_TEST_SUITE_P(MinGW, CPeProgramTest, testing::ValuesIn(TOOLCHAINS),
                         [](const testing::TestParamInfo<CToolchain>& info) {
                             return std::string(info.param.m_Name);
                         });

class CPeLinkTest : public testing::TestWithParam<CToolchain> {
protected:
    void SetUp() override {
        if (!installed(tool(GetParam(), "gcc")) || !installed(tool(GetParam(), "dlltool"))) {
            GTEST_SKIP() << tool(GetParam(), "gcc")
                         << " is not installed (scripts/install-deps.sh installs it)";
        }
    }
    CTempDir m_Dir;
};

// A stripped DLL keeps the names of its exports.
TEST_P(CPeLinkTest, StrippedDllFunctionsAreNamedAfterTheirExports) {
    writeTextFile(m_Dir.file("library.c"), DLL_SOURCE);
    ASSERT_EQ(compileProgram(tool(GetParam(), "gcc"), {"-O2", "-shared", "-s"},
                             m_Dir.file("library.c"), m_Dir.file("library.dll")),
              "");
    const CExportedProgram library = exportAndRead(m_Dir.file("library.dll"), m_Dir.file("out"));
    for (const char* name : {"exported_add", "exported_scale"}) {
        EXPECT_TRUE(hasOwnFunction(library, name));
    }
    const std::vector<std::string> calls = library.callees("exported_scale");
    // gcc may inline the call; when it does not, it is an edge.
    if (!calls.empty()) {
        EXPECT_EQ(calls, std::vector<std::string>{"exported_add"});
    }
}

// An import by ordinal only is named after its ordinal.
TEST_P(CPeLinkTest, ImportsByOrdinalAreNamedAfterIt) {
    writeTextFile(m_Dir.file("ordinals.def"),
                  "LIBRARY ordinals.dll\nEXPORTS\n  by_ordinal @7 NONAME\n");
    ASSERT_EQ(runProgram({programPath(tool(GetParam(), "dlltool")), "--input-def",
                          m_Dir.file("ordinals.def"), "--output-lib", m_Dir.file("libordinals.a")})
                  .m_ExitCode,
              0);
    writeTextFile(m_Dir.file("main.c"),
                  "__declspec(dllimport) int by_ordinal(int);\n"
                  "int main(int c, char **v) { return by_ordinal(c) + 1; }\n");
    // The import library comes after the source that uses it.
    const CRunResult link =
        runProgram({programPath(tool(GetParam(), "gcc")), "-O2", "-s", "-o", m_Dir.file("main.exe"),
                    m_Dir.file("main.c"), "-L" + m_Dir.path(), "-lordinals"});
    ASSERT_EQ(link.m_ExitCode, 0) << link.m_Stderr;
    const CExportedProgram program = exportAndRead(m_Dir.file("main.exe"), m_Dir.file("out"));
    const CCallGraph::Vertex v = program.vertex("ordinals.dll!ordinal#7");
    ASSERT_NE(v, CCallGraph::ms_InvalidVertex);
    EXPECT_TRUE(program.callGraph().isLibrary(v));
    bool called = false;
    auto [edge, end] = program.callGraph().getEdges();
    for (; edge != end; ++edge) {
        called = called || program.callGraph().getTarget(*edge) == v;
    }
    EXPECT_TRUE(called);
}

INSTANTIATE_TEST_SUITE_P(MinGW, CPeLinkTest, testing::ValuesIn(TOOLCHAINS),
                         [](const testing::TestParamInfo<CToolchain>& info) {
                             return std::string(info.param.m_Name);
                         });

// A real DLL that Debian ships (Wine's kernelbase.dll, a MinGW-w64 build with
// COFF symbols): exported without error, its exports named, its calls of
// ntdll.dll through their slots, the same files on one thread and on three.
TEST(PeRealDllTest, WineKernelbaseExportsTheSameOnAnyNumberOfThreads) {
    const std::string dll = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/kernelbase.dll";
    if (!boost::filesystem::exists(dll)) {
        GTEST_SKIP() << dll << " is not installed (package libwine; scripts/install-deps.sh)";
    }
    CTempDir dir;
    const CRunResult one = runExporter({"-j", "1", "-o", dir.file("one"), dll});
    ASSERT_EQ(one.m_ExitCode, 0) << one.m_Stderr;
    const CRunResult three = runExporter({"-j", "3", "-o", dir.file("three"), dll});
    ASSERT_EQ(three.m_ExitCode, 0) << three.m_Stderr;
    for (const char* suffix : {".callGraph", ".flowGraphs"}) {
        EXPECT_TRUE(readTextFile(dir.file(std::string("one/kernelbase.dll") + suffix)) ==
                    readTextFile(dir.file(std::string("three/kernelbase.dll") + suffix)))
            << suffix;
    }
    const CExportedProgram program(dir.file("one/kernelbase.dll"));
    const CCallGraph& graph = program.callGraph();
    const CCallGraph::Vertex createFile = program.vertex("CreateFileW");
    ASSERT_NE(createFile, CCallGraph::ms_InvalidVertex);
    EXPECT_FALSE(graph.isLibrary(createFile));
    EXPECT_GT(graph.getFlowGraph(createFile)->getBasicBlockCount(), 5u);
    const CCallGraph::Vertex ntCreateFile = program.vertex("ntdll.dll!NtCreateFile");
    ASSERT_NE(ntCreateFile, CCallGraph::ms_InvalidVertex);
    EXPECT_TRUE(graph.isLibrary(ntCreateFile));
    std::size_t callers = 0;
    auto [edge, end] = graph.getEdges();
    for (; edge != end; ++edge) {
        callers += graph.getTarget(*edge) == ntCreateFile ? 1 : 0;
    }
    EXPECT_GE(callers, 3u);
}

} // namespace
