// Data reference keys: functions reached through a table of names and
// handlers get a key from the names beside them, the same in every build of
// the source, and the step "function: data references" pairs them by it.
#include "exportedprogram.h"

#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Three handlers reached only through a table of names, two of them with the
// same code; three operations in the middle of a table without names (the
// compilers order data objects differently, and the slots looked at stay
// inside the table here); and a helper that main calls directly.
const char* const COMMANDS = R"(
#include <stdio.h>
#include <string.h>
typedef int (*handler)(int);
struct command { const char *name; handler run; };
static int cmd_open(int x) { return printf("open %d\n", x); }
static int cmd_close(int x) { return printf("%d\n", x * 2); }
static int cmd_shut(int x) { return printf("%d\n", x * 2); }
__attribute__((noinline)) static int helper(int x) { return x * 7 + (x >> 3); }
static const struct command commands[] = {
    {"open", cmd_open}, {"close", cmd_close}, {"shut", cmd_shut}, {0, 0}};
struct operations { long version; handler slots[9]; long flags; };
static int op_pad(int x) { return x - 1; }
static int op_first(int x) { return x + 11; }
static int op_second(int x) { return x * x - 5; }
static int op_third(int x) { return x ^ 0x5a5a; }
static const struct operations operations = {
    3, {op_pad, op_pad, op_pad, op_first, op_second, op_third, op_pad, op_pad, op_pad}, 7};
const struct operations *volatile current = &operations;
int main(int argc, char **argv) {
    for (const struct command *c = commands; c->name; ++c)
        if (!strcmp(c->name, argv[argc - 1])) return c->run(argc) + helper(argc);
    int sum = 0;
    for (int i = 0; i < 9; ++i) sum += current->slots[i](argc);
    return sum;
}
)";

const std::vector<std::string> HANDLERS = {"cmd_open", "cmd_close", "cmd_shut",
                                           "op_first", "op_second", "op_third"};

// Per function name of the unstripped export, the key the stripped export
// gives the function at the same address.
std::map<std::string, uint64_t> keysByName(const CExportedProgram& full,
                                           const CExportedProgram& stripped) {
    std::map<std::string, uint64_t> keys;
    const CCallGraph& names = full.callGraph();
    const CCallGraph& graph = stripped.callGraph();
    for (CCallGraph::Vertex v = 0; v < names.getVertexCount(); ++v) {
        const CCallGraph::Vertex w = graph.getVertex(names.getAddress(v));
        if (w != CCallGraph::ms_InvalidVertex) {
            keys[names.getName(v)] = graph.getDataReferenceKey(w);
        }
    }
    return keys;
}

// The shipped configuration with only the given function steps.
std::string configurationWith(const std::vector<std::string>& steps) {
    std::string text = readTextFile(std::string(VELMORA_SOURCE_DIR) + "/config/Corvane.xml");
    std::string list = "<FunctionMatching>";
    for (const std::string& step : steps) {
        list += "<Step algorithm=\"" + step + "\" confidence=\"0.9\" />";
    }
    return std::regex_replace(text, std::regex("<FunctionMatching>[^]*</FunctionMatching>"),
                              list + "</FunctionMatching>");
}

// The (primary, secondary) addresses of the matches of `step` in a results log.
std::set<std::pair<uint64_t, uint64_t>> matchesOf(const std::string& log, const std::string& step) {
    std::set<std::pair<uint64_t, uint64_t>> pairs;
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find("\t" + step + "\t") != std::string::npos) {
            pairs.emplace(std::stoull(line, nullptr, 16),
                          std::stoull(line.substr(line.find('\t') + 1), nullptr, 16));
        }
    }
    return pairs;
}

class CDataReferencesTest : public testing::Test {
protected:
    void SetUp() override {
        writeTextFile(m_Dir.file("commands.c"), COMMANDS);
        for (const auto& [name, compiler, level] : {std::tuple{"gcc0", "gcc", "-O0"},
                                                    {"gcc2", "gcc", "-O2"},
                                                    {"clang2", "clang", "-O2"}}) {
            ASSERT_EQ(compileProgram(compiler, {level}, m_Dir.file("commands.c"), m_Dir.file(name)),
                      "");
            ASSERT_EQ(runProgram({programPath("strip"), "-o", m_Dir.file(std::string(name) + "-s"),
                                  m_Dir.file(name)})
                          .m_ExitCode,
                      0);
            m_Builds.push_back(name);
        }
        std::vector<std::string> arguments = {"-o", m_Dir.file("out")};
        for (const std::string& build : m_Builds) {
            arguments.push_back(m_Dir.file(build));
            arguments.push_back(m_Dir.file(build + "-s"));
        }
        const CRunResult run = runExporter(arguments);
        ASSERT_EQ(run.m_ExitCode, 0) << run.m_Stderr;
    }

    std::map<std::string, uint64_t> keys(const std::string& build) const {
        const CExportedProgram full(m_Dir.file("out/" + build));
        const CExportedProgram stripped(m_Dir.file("out/" + build + "-s"));
        return keysByName(full, stripped);
    }

    CTempDir m_Dir;
    std::vector<std::string> m_Builds;
};

TEST_F(CDataReferencesTest, HandlersGetTheSameKeyInEveryBuild) {
    const std::map<std::string, uint64_t> first = keys(m_Builds.front());
    std::set<uint64_t> distinct;
    for (const std::string& handler : HANDLERS) {
        ASSERT_EQ(first.count(handler), 1u) << handler;
        EXPECT_NE(first.at(handler), 0u) << handler;
        distinct.insert(first.at(handler));
    }
    // The same code, other names: other keys; without names, other places in
    // the table.
    EXPECT_EQ(distinct.size(), HANDLERS.size());
    for (const std::string& build : m_Builds) {
        std::map<std::string, uint64_t> own = keys(build);
        for (const std::string& handler : HANDLERS) {
            EXPECT_EQ(own[handler], first.at(handler)) << build << " " << handler;
        }
        EXPECT_EQ(own["main"], 0u) << build;
        EXPECT_EQ(own["helper"], 0u) << build;
    }
}

TEST_F(CDataReferencesTest, TheStepPairsTheHandlersAcrossBuilds) {
    writeTextFile(m_Dir.file("Corvane.xml"), configurationWith({"function: data references"}));
    const CRunResult run =
        runProgram({VELMORA_BINARY, "-c", m_Dir.file("Corvane.xml"), "-i", m_Dir.file("out/gcc0-s"),
                    "-j", m_Dir.file("out/clang2-s"), "-o", m_Dir.path(), "-l"},
                   userEnvironment(m_Dir));
    ASSERT_EQ(run.m_ExitCode, 0) << run.m_Stderr;
    const std::string log = readTextFile(m_Dir.file("gcc0-s vs clang2-s.results"));

    const CExportedProgram primary(m_Dir.file("out/gcc0"));
    const CExportedProgram secondary(m_Dir.file("out/clang2"));
    std::set<std::pair<uint64_t, uint64_t>> expected;
    for (const std::string& handler : HANDLERS) {
        expected.emplace(primary.callGraph().getAddress(primary.vertex(handler)),
                         secondary.callGraph().getAddress(secondary.vertex(handler)));
    }
    EXPECT_EQ(matchesOf(log, "function: data references"), expected);
}

TEST(DataReferenceKeysTest, NamesBesideTheHandlerDecideItsKey) {
    // Two versions of one table: the entry before "close" was renamed. The
    // handler's own name and the next one lie beside its pointer, the renamed
    // entry three slots before it; the key must not change with it. A handler
    // of a descriptor whose name lies further off still gets its name's key.
    const auto source = [](const char* first) {
        return std::string(R"(
#include <string.h>
typedef int (*handler)(int);
struct command { const char *name; handler run; };
struct descriptor { handler run; long a; long b; long c; const char *name; };
static int cmd_first(int x) { return x + 1; }
static int cmd_close(int x) { return x * 3 - 1; }
static int described(int x) { return x ^ 0x77; }
static const struct command commands[] = {{")") +
               first + R"(", cmd_first}, {"close", cmd_close}, {"shut", 0}, {0, 0}};
static const struct descriptor descriptors[] = {{described, 1, 2, 3, "described"}};
const struct descriptor *volatile current = descriptors;
int main(int argc, char **argv) {
    for (const struct command *c = commands; c->name; ++c)
        if (c->run && !strcmp(c->name, argv[argc - 1])) return c->run(argc);
    return current->run(argc);
}
)";
    };
    CTempDir dir;
    std::vector<std::string> arguments = {"-o", dir.file("out")};
    for (const char* version : {"open", "start"}) {
        writeTextFile(dir.file(std::string(version) + ".c"), source(version));
        ASSERT_EQ(compileProgram("gcc", {"-O2"}, dir.file(std::string(version) + ".c"),
                                 dir.file(version)),
                  "");
        arguments.push_back(dir.file(version));
    }
    const CRunResult run = runExporter(arguments);
    ASSERT_EQ(run.m_ExitCode, 0) << run.m_Stderr;
    const CExportedProgram open(dir.file("out/open"));
    const CExportedProgram start(dir.file("out/start"));
    const auto key = [](const CExportedProgram& program, const std::string& name) {
        return program.callGraph().getDataReferenceKey(program.vertex(name));
    };
    EXPECT_NE(key(open, "cmd_close"), 0u);
    EXPECT_EQ(key(open, "cmd_close"), key(start, "cmd_close"));
    EXPECT_NE(key(open, "cmd_first"), key(start, "cmd_first"));
    EXPECT_NE(key(open, "described"), 0u);
    EXPECT_EQ(key(open, "described"), key(start, "described"));
    EXPECT_NE(key(open, "described"), key(open, "cmd_close"));
}

} // namespace
