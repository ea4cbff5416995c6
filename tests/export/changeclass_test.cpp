// Change classes on small programs built at test time: one function per
// class (a constant changed, a displacement changed, another global read, a
// branch added, code that only moved) in two versions of one library, diffed
// with --json and --markdown.
#include "exportedprogram.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>
#include <map>
#include <string>

namespace {

// Version 0 and 1 of the library; `VERSION` picks the differences.
const char* const SOURCE = R"(
#define HIDDEN __attribute__((noinline, visibility("hidden")))
struct record { int a; int b; int c; };
int counter_a, counter_b;
HIDDEN int same_place(int x) { return x * 7 + 1; }
HIDDEN int constant(int x) { return x * 3 + (VERSION ? 255 : 256); }
HIDDEN int displacement(struct record *r) { return VERSION ? r->c : r->b; }
HIDDEN int other_global(void) { return VERSION ? counter_b : counter_a; }
HIDDEN int helper(int x) { return x ^ 0x55; }
HIDDEN int grows(int x) {
#if VERSION
    if (x > 10) return helper(x) * x - 5;
#endif
    return x + 1;
}
HIDDEN const char *moved(int n) {
    int sum = 0;
    for (int i = 0; i < n; ++i) sum += helper(i) + counter_a;
    return sum > 3 ? "many" : "few";
}
int reads_a(void) { return counter_a + 1; }
int reads_b(void) { return counter_b + 2; }
int entry(struct record *r, int x) {
    return same_place(x) + constant(x) + displacement(r) + other_global() + grows(x) +
           (int)(long)moved(x);
}
)";

// What the JSON output says about one matched function: its class and the number of instructions
// that changed.
struct CChange {
    std::string m_Class;
    int64_t m_Changed = 0;
};

// Builds both versions, diffs them once and keeps the results for the test body. This happens anew
// for each test, so the tests share no output. A failed ASSERT in SetUp() makes googletest skip
// the body, which therefore can rely on a parsed document.
class ChangeClassTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const int version : {0, 1}) {
            const std::string source = m_Dir.file("v" + std::to_string(version) + ".c");
            writeTextFile(source, SOURCE);
            // An empty result means that the compiler succeeded; otherwise the text appears in the
            // failure. -fno-ipa-icf stops gcc from folding functions with identical code into one,
            // which would remove functions that the cases look up by name.
            ASSERT_EQ(compileProgram("gcc",
                                     {"-O1", "-fPIC", "-shared", "-fno-ipa-icf",
                                      "-DVERSION=" + std::to_string(version)},
                                     source, m_Dir.file("v" + std::to_string(version) + ".so")),
                      "");
        }
        // The cache directory is redirected into the temporary directory, so results do not depend
        // on the user's cache and the run leaves nothing there.
        const CRunResult run = runProgram({VELMORA_BINARY, "-c",
                                           std::string(VELMORA_SOURCE_DIR) + "/config/Corvane.xml",
                                           "-i", m_Dir.file("v0.so"), "-j", m_Dir.file("v1.so"),
                                           "-o", m_Dir.path(), "--json", "--markdown", "-v"},
                                          {{"XDG_CACHE_HOME", m_Dir.file("cache")}});
        ASSERT_EQ(run.m_ExitCode, 0) << run.m_Stderr;
        m_Stderr = run.m_Stderr;
        // Output files are named after both inputs, "v0.so vs v1.so", with the ending of the
        // format.
        m_Document = boost::json::parse(readTextFile(m_Dir.file("v0.so vs v1.so.json")));
        for (const boost::json::value& match : m_Document.at("matches").as_array()) {
            // Keyed by the name in version 0. The functions keep their names in both versions, so
            // the cases can look them up directly.
            m_Changes[std::string(match.at("primary").at("name").as_string())] = {
                std::string(match.at("change").as_string()),
                match.at("changedInstructions").as_int64()};
        }
    }

    CTempDir m_Dir;
    std::string m_Stderr;
    boost::json::value m_Document;
    std::map<std::string, CChange> m_Changes;
};

TEST_F(ChangeClassTest, EachFunctionGetsItsClass) {
    // The exact count is 1 where a single operand differs: 256 against 255, the offset of b
    // against that of c, one global against the other. For grows the number of instructions
    // depends on the generated code, so -1 asks only for at least one. reads_a has the same source
    // in both versions and counts as moved.
    const struct {
        const char* m_Function;
        const char* m_Class;
        int64_t m_Changed; // -1: at least one
    } cases[] = {
        {"same_place", "identical", 0},  {"constant", "operands", 1},
        {"displacement", "operands", 1}, {"other_global", "operands", 1},
        {"grows", "structure", -1},      {"moved", "moved", 0},
        {"helper", "identical", 0},      {"reads_a", "moved", 0},
    };
    for (const auto& expected : cases) {
        SCOPED_TRACE(expected.m_Function);
        // This has to come before the lookup: operator[] would insert an empty entry for a missing
        // function and hide the real cause.
        ASSERT_EQ(m_Changes.count(expected.m_Function), 1u);
        const CChange& change = m_Changes[expected.m_Function];
        EXPECT_EQ(change.m_Class, expected.m_Class);
        if (expected.m_Changed < 0) {
            EXPECT_GE(change.m_Changed, 1);
        } else {
            EXPECT_EQ(change.m_Changed, expected.m_Changed);
        }
    }
}

TEST_F(ChangeClassTest, SummaryCountsTheClassesAndStandsOnItsOwnLine) {
    const boost::json::object& counts = m_Document.at("changes").as_object();
    // The classes are counted again from the individual matches, so the summary is checked against
    // the details and not against fixed numbers that depend on the compiler.
    std::map<std::string, int64_t> byClass;
    for (const auto& [name, change] : m_Changes) {
        ++byClass[change.m_Class];
    }
    int64_t unchanged = 0;
    for (const char* name : {"identical", "moved", "operands", "structure"}) {
        // A class without a match gets a zero from operator[], which is the count expected then.
        EXPECT_EQ(counts.at(name).as_int64(), byClass[name]) << name;
    }
    unchanged = byClass["identical"] + byClass["moved"];
    // Both versions define the same functions, so nothing is added or removed.
    EXPECT_EQ(counts.at("added").as_int64(), 0);
    EXPECT_EQ(counts.at("removed").as_int64(), 0);
    // The first number is the sum of the two in parentheses: one structure and three operands
    // changes would begin "4 functions changed (1 structure, 3 operands only)".
    const std::string line = std::to_string(byClass["structure"] + byClass["operands"]) +
                             " functions changed (" + std::to_string(byClass["structure"]) +
                             " structure, " + std::to_string(byClass["operands"]) +
                             " operands only), 0 added, 0 removed, " + std::to_string(unchanged) +
                             " identical or moved\n";
    // The newline in front and the one ending the text make sure that the summary is a whole line
    // and not part of another message.
    EXPECT_NE(m_Stderr.find("\n" + line), std::string::npos) << m_Stderr;
}

TEST_F(ChangeClassTest, MarkdownShowsTheOperandChangeWithNames) {
    const std::string markdown = readTextFile(m_Dir.file("v0.so vs v1.so.md"));
    // The instruction computes x * 3 + 256 as rdi + rdi*2 + 0x100, and 255 turns the last part
    // into 0xff. The two lines must follow each other directly.
    EXPECT_NE(markdown.find("-    lea eax, [rdi + rdi*2 + 0x100]\n+    lea eax, [rdi + rdi*2 + "
                            "0xff]\n"),
              std::string::npos)
        << markdown;
    // Calls name their callee; moved functions have no diff.
    EXPECT_NE(markdown.find("\n+    call helper\n"), std::string::npos) << markdown;
    // The heading is the sign of a diff section, so its absence shows that the function got none.
    EXPECT_EQ(markdown.find("### moved"), std::string::npos) << markdown;
    // Another global read: the data references differ although both are
    // data.
    const std::size_t other = markdown.find("### other\\_global");
    // The underscore is escaped in the heading. The position is needed as the start of the next
    // search, which would find nothing from npos and fail with a misleading message.
    ASSERT_NE(other, std::string::npos) << markdown;
    // Searching from the heading onward skips similar loads shown earlier. The text stops at
    // "data_" because the rest of the name is not fixed here.
    EXPECT_NE(markdown.find("\n-    mov rax, qword ptr [rip + data_", other), std::string::npos)
        << markdown;
    // The table entry links the function name to an anchor in the same document; only its first
    // letter is checked.
    EXPECT_NE(markdown.find("| [constant](#f"), std::string::npos) << markdown;
}

} // namespace
