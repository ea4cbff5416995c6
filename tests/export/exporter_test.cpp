// velmora-export on programs compiled at test time with gcc and clang, read
// back with the differ's readers; stripped copies; bad inputs; determinism.
#include "exportedprogram.h"
#include "flowgraph.h"

#include <boost/filesystem.hpp>
#include <cctype>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

namespace {

// A loop, a switch that compiles to a jump table, recursion, calls through the
// PLT, string constants, static functions and an unlikely path (a call of a
// cold function) that gcc moves into a .cold part.
const char* const SHAPES_HEAD = R"(
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

)";

const char* const SHAPES_TAIL = R"(
__attribute__((cold, noinline)) static void complain(int x) {
    fprintf(stderr, "negative value %d\n", x);
}

__attribute__((noinline)) int checked(int x) {
    if (x < 0) {
        complain(x);
        x = -x;
    }
    return x * 5 + 1;
}

int main(int argc, char **argv) {
    int v[4] = {1, 2, 3, argc};
    puts("velmora export test program");
    printf("%d %d %d %d\n", classify(argc, argc * 2), walk(argc + 3), sum(v, 4), checked(argc));
    return (int)strlen(argv[0]) > 100;
}
)";

const std::string SHAPES = std::string(SHAPES_HEAD) + SHARED_TEST_FUNCTIONS + SHAPES_TAIL;

bool isNumber(const std::string& text) {
    if (text.empty()) {
        return false;
    }
    for (const char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

std::string readBytes(const std::string& path) {
    return readTextFile(path);
}

uint64_t littleEndian(const std::string& bytes, std::size_t at, unsigned size) {
    uint64_t value = 0;
    for (unsigned i = size; i-- > 0;) {
        value = value << 8 | static_cast<uint8_t>(bytes.at(at + i));
    }
    return value;
}

// A copy of the 64-bit ELF file `elf` whose executable sections hold only
// 0xFF bytes, which decode as no x86 instruction.
std::string withoutCode(std::string elf) {
    const uint64_t table = littleEndian(elf, 40, 8);
    const uint64_t entrySize = littleEndian(elf, 58, 2);
    const uint64_t count = littleEndian(elf, 60, 2);
    for (uint64_t i = 0; i < count; ++i) {
        const std::size_t header = table + i * entrySize;
        const bool executable = (littleEndian(elf, header + 8, 8) & 0x4) != 0;
        const bool hasBytes = littleEndian(elf, header + 4, 4) != 8; // SHT_NOBITS
        if (executable && hasBytes) {
            elf.replace(littleEndian(elf, header + 24, 8), littleEndian(elf, header + 32, 8),
                        littleEndian(elf, header + 32, 8), '\xFF');
        }
    }
    return elf;
}

class CShapesTest : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        writeTextFile(m_Dir.file("shapes.c"), SHAPES);
        const std::string error =
            compileProgram(GetParam(), {"-O2"}, m_Dir.file("shapes.c"), m_Dir.file("shapes"));
        ASSERT_EQ(error, "");
    }
    CTempDir m_Dir;
};

TEST_P(CShapesTest, ExportReadsBackWithTheProgramsShape) {
    const CExportedProgram program = exportAndRead(m_Dir.file("shapes"), m_Dir.file("out"));
    const CCallGraph& callGraph = program.callGraph();

    EXPECT_EQ(callGraph.getExeFilename(), "shapes");
    const CRunResult md5 = runProgram({programPath("md5sum"), m_Dir.file("shapes")});
    EXPECT_EQ(callGraph.getExeHash(), md5.m_Stdout.substr(0, 32));

    // The program's own functions, by their exact symbol names.
    for (const char* name : {"main", "classify", "walk", "sum", "checked", "helper"}) {
        EXPECT_TRUE(hasOwnFunction(program, name));
    }
    // PLT stubs: named after the import, library functions.
    for (const char* name : {"puts", "printf", "fprintf", "strlen"}) {
        const CCallGraph::Vertex v = program.vertex(name);
        ASSERT_NE(v, CCallGraph::ms_InvalidVertex) << name;
        EXPECT_TRUE(callGraph.isLibrary(v)) << name;
    }

    // The switch: one block branches to the seven cases through the table.
    const CFlowGraph& classify = *program.flowGraph("classify");
    EXPECT_GE(CExportedProgram::widestBranch(classify), 7u);
    const std::vector<std::string> classifyCalls = program.callees("classify");
    EXPECT_EQ(std::set<std::string>(classifyCalls.begin(), classifyCalls.end()).count("helper"),
              1u);

    // The loop, and a conditional branch with its two edges.
    const CFlowGraph& sum = *program.flowGraph("sum");
    EXPECT_GE(sum.getLoopCount(), 1u);
    EXPECT_EQ(CExportedProgram::widestBranch(sum), 2u);
    EXPECT_EQ(sum.getCallTargets().size(), 1u);

    // Recursion: walk calls itself.
    const std::vector<std::string> walkCalls = program.callees("walk");
    EXPECT_NE(std::find(walkCalls.begin(), walkCalls.end(), "walk"), walkCalls.end());

    // main calls classify at a call site that is one of main's instructions,
    // and main's flow graph names classify as a call target.
    const CCallGraph::Vertex main = program.vertex("main");
    const CFlowGraph& mainFlow = *callGraph.getFlowGraph(main);
    const uint64_t classifyAddress = callGraph.getAddress(program.vertex("classify"));
    bool found = false;
    auto [edge, end] = callGraph.getOutEdges(main);
    for (; edge != end; ++edge) {
        if (callGraph.getTarget(*edge) != program.vertex("classify")) {
            continue;
        }
        found = true;
        const uint64_t site = callGraph.getCallSite(*edge);
        const auto& instructions = mainFlow.getInstructions();
        EXPECT_TRUE(std::any_of(
            instructions.begin(), instructions.end(),
            [&](const CInstruction& i) { return mainFlow.getInstructionAddress(i) == site; }))
            << std::hex << site;
    }
    EXPECT_TRUE(found);
    const auto& targets = mainFlow.getCallTargets();
    EXPECT_NE(std::find(targets.begin(), targets.end(), classifyAddress), targets.end());

    // String constants: main and classify refer to some, sum to none.
    EXPECT_GT(mainFlow.getStringReferences(), 1u);
    EXPECT_GT(classify.getStringReferences(), 1u);
    EXPECT_EQ(sum.getStringReferences(), 1u);
    EXPECT_GT(program.flowGraph("complain")->getStringReferences(), 1u);
    EXPECT_NE(mainFlow.getStringReferences(), classify.getStringReferences());

    if (std::string(GetParam()) == "gcc") {
        // The unlikely path lives in checked.cold; checked jumps there.
        ASSERT_NE(program.vertex("checked.cold"), CCallGraph::ms_InvalidVertex);
        const std::vector<std::string> checkedCalls = program.callees("checked");
        EXPECT_NE(std::find(checkedCalls.begin(), checkedCalls.end(), "checked.cold"),
                  checkedCalls.end());
        const std::vector<std::string> coldCalls = program.callees("checked.cold");
        EXPECT_NE(std::find(coldCalls.begin(), coldCalls.end(), "complain"), coldCalls.end());
    }
}

TEST_P(CShapesTest, StrippedCopyStartsFromCallFrameInformation) {
    ASSERT_EQ(runProgram({programPath("strip"), "-o", m_Dir.file("stripped"), m_Dir.file("shapes")})
                  .m_ExitCode,
              0);
    ASSERT_EQ(runExporter({"-o", m_Dir.file("out"), m_Dir.file("shapes"), m_Dir.file("stripped")})
                  .m_ExitCode,
              0);
    const CExportedProgram full(m_Dir.file("out/shapes"));
    const CExportedProgram stripped(m_Dir.file("out/stripped"));
    const CCallGraph& strippedGraph = stripped.callGraph();

    for (const char* name : {"main", "classify", "walk", "sum", "checked", "helper"}) {
        const uint64_t address = full.callGraph().getAddress(full.vertex(name));
        const CCallGraph::Vertex v = strippedGraph.getVertex(address);
        ASSERT_NE(v, CCallGraph::ms_InvalidVertex) << name;
        // Without a symbol the differ numbers the function.
        EXPECT_TRUE(isNumber(strippedGraph.getName(v))) << strippedGraph.getName(v);
        EXPECT_EQ(strippedGraph.getFlowGraph(v)->getBasicBlockCount(),
                  full.callGraph().getFlowGraph(full.vertex(name))->getBasicBlockCount())
            << name;
    }
    for (CCallGraph::Vertex v = 0; v < strippedGraph.getVertexCount(); ++v) {
        if (!strippedGraph.isLibrary(v)) {
            EXPECT_TRUE(isNumber(strippedGraph.getName(v))) << strippedGraph.getName(v);
        }
    }
    for (const char* name : {"puts", "printf", "fprintf"}) {
        const CCallGraph::Vertex v = stripped.vertex(name);
        ASSERT_NE(v, CCallGraph::ms_InvalidVertex) << name;
        EXPECT_TRUE(strippedGraph.isLibrary(v));
    }
}

INSTANTIATE_TEST_SUITE_P(Compilers, CShapesTest, testing::Values("gcc", "clang"));

// A function whose early exit gcc (-O1, -Os) places after an inner jump, with
// the frame state of its entry: the row there looks like another function's
// start, but the function's frame description covers it.
const char* const SHARED_EXIT = R"(
#include <stdlib.h>
#include <string.h>
struct parser { int parsing; char *name; void *(*alloc)(size_t); };
__attribute__((noinline)) static char *copy(const char *s, struct parser *p) {
    size_t n = strlen(s) + 1;
    char *r = p->alloc(n);
    if (r) memcpy(r, s, n);
    return r;
}
__attribute__((noinline)) int setEncoding(struct parser *p, const char *name) {
    if (p == NULL) return 0;
    if (p->parsing) return 0;
    free(p->name);
    if (name == NULL) p->name = NULL;
    else {
        p->name = copy(name, p);
        if (!p->name) return 0;
    }
    return 1;
}
int main(int argc, char **argv) {
    struct parser x = {0, 0, malloc};
    return setEncoding(&x, argv[0]) + setEncoding(argc > 5 ? 0 : &x, argv[1]);
}
)";

// The addresses of the functions of an export that are not imports; with
// `namedOnly`, of those a symbol names.
std::set<uint64_t> ownFunctions(const CExportedProgram& program, bool namedOnly) {
    const CCallGraph& graph = program.callGraph();
    std::set<uint64_t> addresses;
    for (CCallGraph::Vertex v = 0; v < graph.getVertexCount(); ++v) {
        if (!graph.isLibrary(v) && !(namedOnly && isNumber(graph.getName(v)))) {
            addresses.insert(graph.getAddress(v));
        }
    }
    return addresses;
}

// Stripped, every function the exporter finds is one the symbols name, and
// the program's own functions keep all their blocks: from .eh_frame, from
// .debug_frame alone, and in x86-32 code.
TEST(ExporterTest, StrippedFunctionsStartWhereTheSymbolsSay) {
    CTempDir dir;
    writeTextFile(dir.file("exit.c"), SHARED_EXIT);
    // Compiler flags; the build with .debug_frame keeps it when stripped.
    const std::vector<std::vector<std::string>> builds = {
        {"-O1"},
        {"-Os"},
        {"-O1", "-fno-asynchronous-unwind-tables", "-fno-unwind-tables", "-g"},
        {"-Os", "-m32"}};
    const std::vector<std::string> keep = {"", "", "--keep-section=.debug_frame", ""};
    int built = 0;
    for (std::size_t build = 0; build < builds.size(); ++build) {
        const std::string name = "exit" + std::to_string(build);
        if (compileProgram("gcc", builds[build], dir.file("exit.c"), dir.file(name)) != "") {
            ASSERT_NE(builds[build].back(), "-O1") << "only x86-32 may be missing";
            continue;
        }
        ++built;
        std::vector<std::string> strip = {programPath("strip"), "-o", dir.file(name + ".s"),
                                          dir.file(name)};
        if (!keep[build].empty()) {
            strip.push_back(keep[build]);
        }
        ASSERT_EQ(runProgram(strip).m_ExitCode, 0);
        const CRunResult run =
            runExporter({"-o", dir.file("out"), dir.file(name), dir.file(name + ".s")});
        ASSERT_EQ(run.m_ExitCode, 0) << run.m_Stderr;
        const CExportedProgram full(dir.file("out/" + name));
        const CExportedProgram stripped(dir.file("out/" + name + ".s"));
        const std::set<uint64_t> named = ownFunctions(full, true);
        for (const uint64_t address : ownFunctions(stripped, false)) {
            EXPECT_EQ(named.count(address), 1u) << name << ": a start at 0x" << std::hex << address;
        }
        for (const char* function : {"main", "setEncoding"}) {
            ASSERT_NE(full.vertex(function), CCallGraph::ms_InvalidVertex)
                << name << " " << function;
            const uint64_t address = full.callGraph().getAddress(full.vertex(function));
            const CCallGraph::Vertex v = stripped.callGraph().getVertex(address);
            ASSERT_NE(v, CCallGraph::ms_InvalidVertex) << name << " " << function;
            EXPECT_EQ(stripped.callGraph().getFlowGraph(v)->getBasicBlockCount(),
                      full.flowGraph(function)->getBasicBlockCount())
                << name << " " << function;
        }
    }
    EXPECT_GE(built, 3);
}

// gcc and clang, position-independent or not, optimised or not: the jump
// table of the switch resolves to its seven cases.
TEST(ExporterTest, JumpTablesOfEveryBuildResolve) {
    CTempDir dir;
    writeTextFile(dir.file("shapes.c"), SHAPES);
    std::vector<std::string> inputs;
    for (const std::string compiler : {"gcc", "clang"}) {
        for (const std::string optimisation : {"-O0", "-O2", "-Os"}) {
            for (const std::string pie : {"-fpie", "-fno-pie"}) {
                const std::string name = compiler + optimisation + pie;
                std::vector<std::string> flags = {optimisation, pie};
                if (pie == "-fno-pie") {
                    flags.push_back("-no-pie");
                }
                ASSERT_EQ(compileProgram(compiler, flags, dir.file("shapes.c"), dir.file(name)),
                          "");
                inputs.push_back(name);
            }
        }
    }
    std::vector<std::string> arguments = {"-o", dir.file("out")};
    for (const std::string& input : inputs) {
        arguments.push_back(dir.file(input));
    }
    const CRunResult run = runExporter(arguments);
    ASSERT_EQ(run.m_ExitCode, 0) << run.m_Stderr;
    for (const std::string& input : inputs) {
        const CExportedProgram program(dir.file("out/" + input));
        EXPECT_EQ(CExportedProgram::widestBranch(*program.flowGraph("classify")), 7u) << input;
    }
}

// x86-32 shared objects (position-independent code that reaches its table
// through the GOT register) and a fixed-address x86-32 program.
TEST(ExporterTest, X86_32ProgramsExport) {
    CTempDir dir;
    writeTextFile(dir.file("pick.c"), R"(
extern int ext_a(int);
extern int ext_b(const char *);
int pick(int c, int d) {
    switch (c) {
    case 0: return ext_a(d) + 1;
    case 1: return ext_b("one");
    case 2: return d * 13 + ext_a(d + 1);
    case 3: return ext_b("three") - d;
    case 4: return ext_a(d * 7);
    case 5: return 23 + ext_a(d) * d;
    case 6: return ext_b("six");
    default: return -1;
    }
}
)");
    int built = 0;
    for (const std::string compiler : {"gcc", "clang"}) {
        for (const std::string optimisation : {"-O0", "-O2"}) {
            const std::string name = compiler + optimisation + ".so";
            if (!compileProgram(compiler, {"-m32", optimisation, "-nostdlib", "-fPIC", "-shared"},
                                dir.file("pick.c"), dir.file(name))
                     .empty()) {
                continue;
            }
            ++built;
            const CExportedProgram program = exportAndRead(dir.file(name), dir.file("out"));
            const CFlowGraph* pick = program.flowGraph("pick");
            ASSERT_NE(pick, nullptr) << name;
            EXPECT_EQ(CExportedProgram::widestBranch(*pick), 7u) << name;
            EXPECT_GT(pick->getStringReferences(), 1u) << name;
            // Besides the imports pick may call the GOT address helper and,
            // with gcc, its .cold part.
            const std::vector<std::string> calls = program.callees("pick");
            const std::set<std::string> callees(calls.begin(), calls.end());
            EXPECT_EQ(callees.count("ext_a") + callees.count("ext_b"), 2u) << name;
            EXPECT_TRUE(program.callGraph().isLibrary(program.vertex("ext_a")));
        }
    }
    if (built == 0) {
        GTEST_SKIP() << "no compiler here builds x86-32 code";
    }
}

TEST(ExporterTest, BadInputsAreReportedAndTheOthersExported) {
    CTempDir dir;
    writeTextFile(dir.file("shapes.c"), SHAPES);
    ASSERT_EQ(compileProgram("gcc", {"-O2"}, dir.file("shapes.c"), dir.file("good")), "");
    const std::string elf = readBytes(dir.file("good"));

    writeTextFile(dir.file("text"), "#!/bin/sh\necho not a program\n");
    writeTextFile(dir.file("empty"), "");
    writeTextFile(dir.file("truncated"), elf.substr(0, elf.size() / 2));
    std::string otherMachine = elf;
    otherMachine[18] = 20; // e_machine: PowerPC
    otherMachine[19] = 0;
    writeTextFile(dir.file("powerpc"), otherMachine);
    std::string farSection = elf;
    // e_shoff (offset 40, 8 bytes) far beyond the end of the file
    farSection.replace(40, 8, std::string("\x00\x00\x00\x00\x00\x10\x00\x00", 8));
    writeTextFile(dir.file("farsections"), farSection);
    writeTextFile(dir.file("nocode"), withoutCode(elf));

    const struct {
        const char* m_File;
        const char* m_Reason;
    } cases[] = {
        {"text", "neither an ELF nor a PE program (velmora-export reads"},
        {"empty", "neither an ELF nor a PE program: the file is empty"},
        {"truncated", "outside the file"},
        {"powerpc", "unsupported machine 20"},
        {"farsections", "outside the file"},
        {"missing", "cannot open"},
        {"nocode", "no code to export: not one instruction decodes at the "},
    };
    std::vector<std::string> arguments = {"-o", dir.file("out"), "-j", "3"};
    for (const auto& bad : cases) {
        arguments.push_back(dir.file(bad.m_File));
    }
    // A name that would retitle the terminal and turn its text red.
    const std::string hostile = "title\x1b]0;owned\x07\x1b[31m";
    writeTextFile(dir.file(hostile), "not a program\n");
    arguments.push_back(dir.file(hostile));
    arguments.push_back(dir.file("good"));
    const CRunResult run = runExporter(arguments);

    EXPECT_EQ(run.m_ExitCode, 1);
    EXPECT_EQ(run.m_Stderr.find('\x1b'), std::string::npos) << run.m_Stderr;
    EXPECT_NE(run.m_Stderr.find(dir.file("title\\x1b]0;owned\\x07\\x1b[31m") +
                                ": neither an ELF nor a PE program"),
              std::string::npos)
        << run.m_Stderr;
    for (const auto& bad : cases) {
        const std::string expected = dir.file(bad.m_File) + ": ";
        const std::size_t line = run.m_Stderr.find(expected);
        ASSERT_NE(line, std::string::npos) << bad.m_File << "\n" << run.m_Stderr;
        const std::string message = run.m_Stderr.substr(line, run.m_Stderr.find('\n', line) - line);
        EXPECT_NE(message.find(bad.m_Reason), std::string::npos) << run.m_Stderr;
        EXPECT_FALSE(
            boost::filesystem::exists(dir.file(std::string("out/") + bad.m_File + ".callGraph")));
        EXPECT_FALSE(
            boost::filesystem::exists(dir.file(std::string("out/") + bad.m_File + ".flowGraphs")));
    }
    const CExportedProgram good(dir.file("out/good"));
    EXPECT_NE(good.vertex("main"), CCallGraph::ms_InvalidVertex);
    // Nothing but the two files of the good input is left in the directory.
    std::set<std::string> files;
    for (const auto& entry : boost::filesystem::directory_iterator(dir.file("out"))) {
        files.insert(entry.path().filename().string());
    }
    EXPECT_EQ(files, (std::set<std::string>{"good.callGraph", "good.flowGraphs"}));
}

TEST(ExporterTest, OutputIsTheSameWhateverTheJobCount) {
    CTempDir dir;
    writeTextFile(dir.file("shapes.c"), SHAPES);
    std::vector<std::string> inputs;
    for (const std::string compiler : {"gcc", "clang"}) {
        ASSERT_EQ(compileProgram(compiler, {"-O2"}, dir.file("shapes.c"), dir.file(compiler)), "");
        inputs.push_back(dir.file(compiler));
    }
    inputs.push_back("/usr/bin/ls");
    for (const std::string jobs : {"1", "4"}) {
        std::vector<std::string> arguments = {"-j", jobs, "-o", dir.file("out" + jobs)};
        arguments.insert(arguments.end(), inputs.begin(), inputs.end());
        const CRunResult run = runExporter(arguments);
        ASSERT_EQ(run.m_ExitCode, 0) << run.m_Stderr;
    }
    for (const std::string name : {"gcc", "clang", "ls"}) {
        for (const std::string extension : {".callGraph", ".flowGraphs"}) {
            const std::string one = readBytes(dir.file("out1/" + name + extension));
            EXPECT_FALSE(one.empty());
            EXPECT_TRUE(one == readBytes(dir.file("out4/" + name + extension)))
                << name << extension;
        }
    }
}

TEST(ExporterTest, CommandLine) {
    const CRunResult help = runExporter({"--help"});
    EXPECT_EQ(help.m_ExitCode, 0);
    EXPECT_NE(help.m_Stdout.find("usage: velmora-export"), std::string::npos);
    EXPECT_NE(help.m_Stdout.find("--jobs"), std::string::npos);

    for (const std::vector<std::string>& wrong :
         {std::vector<std::string>{}, std::vector<std::string>{"-j", "0", "x"},
          std::vector<std::string>{"--frobnicate", "x"}}) {
        const CRunResult run = runExporter(wrong);
        EXPECT_EQ(run.m_ExitCode, 2);
        EXPECT_NE(run.m_Stderr.find("usage: velmora-export"), std::string::npos) << run.m_Stderr;
    }
}

// -j takes decimal digits from 1 to 1024 and nothing else; a wrong value is a
// usage error that names it, never a huge thread count.
TEST(ExporterTest, JobCounts) {
    CTempDir dir;
    for (const std::string wrong :
         {"0", "-1", "1025", "100000", "4294967297", "abc", "", "4x", "+4", " 4", "0x10", "2.5"}) {
        const CRunResult run = runExporter({"-j", wrong, "-o", dir.file("out"), "/usr/bin/true"});
        EXPECT_EQ(run.m_ExitCode, 2) << "-j '" << wrong << "'";
        EXPECT_EQ(run.m_Stderr,
                  "velmora-export: -j wants a number of threads from 1 to 1024, not '" + wrong +
                      "'\nusage: velmora-export [-o DIR] [-j N] [-v] FILE...\n");
    }
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{});
    // The limit itself, and leading zeros, are accepted: the input is exported.
    for (const std::string right : {"1", "0007", "1024"}) {
        const CRunResult run = runExporter({"-j", right, "-o", dir.file(right), "/usr/bin/true"});
        EXPECT_EQ(run.m_ExitCode, 0) << "-j " << right << ": " << run.m_Stderr;
        EXPECT_EQ(namesIn(dir.file(right)),
                  (std::vector<std::string>{"true.callGraph", "true.flowGraphs"}));
    }
}

} // namespace
