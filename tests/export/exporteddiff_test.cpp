// Exported programs diffed by velmora: a real program against itself, and a
// program built with -O0 against the same source built with -O2.
#include "exportedprogram.h"

#include <boost/filesystem.hpp>
#include <cctype>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct CDiffOutcome {
    unsigned m_Matched = 0;
    unsigned m_MatchedNonLibrary = 0;
    unsigned m_SameAddress = 0;
    std::vector<std::pair<uint64_t, uint64_t>> m_NonLibraryPairs; // matched addresses
    unsigned m_PrimaryNonLibrary = 0;
    unsigned m_UnmatchedPrimary = 0;
    unsigned m_UnmatchedSecondary = 0;
};

// Runs velmora on two exported programs with the shipped configuration (a
// copy: the program writes its configuration back) and reads the text
// results log.
CDiffOutcome diff(const CTempDir& dir, const std::string& primary, const std::string& secondary) {
    boost::filesystem::copy_file(std::string(VELMORA_SOURCE_DIR) + "/config/Corvane.xml",
                                 dir.file("Corvane.xml"),
                                 boost::filesystem::copy_options::overwrite_existing);
    const CRunResult run =
        runProgram({VELMORA_BINARY, "-c", dir.file("Corvane.xml"), "-i", dir.file(primary), "-j",
                    dir.file(secondary), "-o", dir.path(), "-l"},
                   userEnvironment(dir));
    EXPECT_EQ(run.m_ExitCode, 0) << run.m_Stderr;
    const std::string log = readTextFile(dir.file(primary + " vs " + secondary + ".results"));

    CDiffOutcome outcome;
    std::istringstream lines(log);
    std::string line;
    enum { HEADER, MATCHED, UNMATCHED } section = HEADER;
    while (std::getline(lines, line)) {
        unsigned a = 0, b = 0, c = 0, d = 0, n = 0;
        if (std::sscanf(line.c_str(), " --------- matched %u of %u/%u (%u/%u)", &n, &a, &b, &c,
                        &d) == 5) {
            outcome.m_Matched = n;
            outcome.m_PrimaryNonLibrary = a;
            section = MATCHED;
        } else if (std::sscanf(line.c_str(), " --------- unmatched primary (%u)", &n) == 1) {
            outcome.m_UnmatchedPrimary = n;
            section = UNMATCHED;
        } else if (std::sscanf(line.c_str(), " --------- unmatched secondary (%u)", &n) == 1) {
            outcome.m_UnmatchedSecondary = n;
        } else if (section == MATCHED && !line.empty() && line[0] != '\t') {
            // primary TAB secondary TAB similarity TAB confidence TAB MD index
            // TAB MD index TAB library TAB library TAB …
            std::vector<std::string> fields;
            std::istringstream split(line);
            std::string field;
            while (std::getline(split, field, '\t')) {
                fields.push_back(field);
            }
            if (fields.size() >= 8) {
                outcome.m_SameAddress += fields[0] == fields[1] ? 1 : 0;
                const bool nonLibrary = fields[6] == "0" && fields[7] == "0";
                outcome.m_MatchedNonLibrary += nonLibrary ? 1 : 0;
                if (nonLibrary) {
                    outcome.m_NonLibraryPairs.emplace_back(std::stoull(fields[0], nullptr, 16),
                                                           std::stoull(fields[1], nullptr, 16));
                }
            }
        }
    }
    return outcome;
}

// A program of 80 functions made of one to four random statements each
// (loops, switches, string output, recursion, arithmetic, calls of other
// functions), the same on every run.
std::string generatedSource() {
    constexpr uint64_t COUNT = 80;
    uint64_t state = 12345;
    const auto random = [&state](uint64_t n) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return (state >> 33) % n;
    };
    std::ostringstream source;
    source << "#include <stdio.h>\n#include <string.h>\n";
    for (uint64_t i = 0; i < COUNT; ++i) {
        source << "int f" << i << "(int a, int b);\n";
    }
    for (uint64_t i = 0; i < COUNT; ++i) {
        source << "int f" << i << "(int a, int b) {\n  int r = a;\n";
        const uint64_t statements = 1 + random(4);
        for (uint64_t s = 0; s < statements; ++s) {
            const uint64_t kind = random(6);
            const uint64_t target = random(COUNT);
            const uint64_t c = 1 + random(97);
            switch (kind) {
            case 0:
                source << "  for (int k = 0; k < b; ++k) { r += (k ^ a) * " << c << "; if (r > "
                       << 1000 + c << ") r -= f" << target << "(k, r); }\n";
                break;
            case 1: {
                const uint64_t cases = 3 + random(6);
                source << "  switch ((r + b) % " << cases + 1 << ") {\n";
                for (uint64_t k = 0; k < cases; ++k) {
                    source << "  case " << k << ": r += f" << random(COUNT) << "(b, " << k * c
                           << ") * " << k + 1 << "; break;\n";
                }
                source << "  default: r -= " << c << "; break;\n  }\n";
                break;
            }
            case 2:
                source << "  printf(\"function " << i << " step " << s << ": %d %d\\n\", r, b);\n";
                break;
            case 3:
                source << "  if (a > " << c << ") r += f" << i << "(a - " << 1 + random(3)
                       << ", b + r);\n";
                break;
            case 4:
                source << "  r = (r * " << c << " + b) ^ (r >> " << 1 + random(5)
                       << ");\n  if (r & " << (1u << random(5)) << ") r -= b * " << c << ";\n";
                break;
            default:
                source << "  r += f" << target << "(r, b) - (int)strlen(\"text " << i << " " << s
                       << "\");\n";
                break;
            }
        }
        source << "  return r;\n}\n";
    }
    source << "int main(int argc, char **argv) {\n  (void)argv;\n  return f0(argc, 3) + f1(argc, "
              "4) > 0;\n}\n";
    return source.str();
}

TEST(ExportedDiffTest, RealProgramAgainstItselfMatchesEveryFunction) {
    CTempDir dir;
    ASSERT_EQ(runExporter({"-o", dir.path(), "/usr/bin/ls"}).m_ExitCode, 0);
    for (const char* extension : {".callGraph", ".flowGraphs"}) {
        boost::filesystem::copy_file(dir.file(std::string("ls") + extension),
                                     dir.file(std::string("ls-copy") + extension));
    }
    const CExportedProgram program(dir.file("ls"));
    const unsigned functions = program.callGraph().getVertexCount();
    ASSERT_GT(functions, 100u);

    const CDiffOutcome outcome = diff(dir, "ls", "ls-copy");
    EXPECT_EQ(outcome.m_Matched, functions);
    EXPECT_EQ(outcome.m_SameAddress, functions);
    EXPECT_EQ(outcome.m_UnmatchedPrimary, 0u);
    EXPECT_EQ(outcome.m_UnmatchedSecondary, 0u);
}

// The builds are diffed with their symbols and stripped; the symbols of the
// unstripped builds tell which matches are right.
TEST(ExportedDiffTest, UnoptimisedAgainstOptimisedBuildMatchesAShare) {
    CTempDir dir;
    writeTextFile(dir.file("program.c"), generatedSource());
    for (const std::string level : {"O0", "O2"}) {
        ASSERT_EQ(
            compileProgram("gcc", {"-" + level}, dir.file("program.c"), dir.file("named-" + level)),
            "");
        ASSERT_EQ(runProgram({programPath("strip"), "-o", dir.file("stripped-" + level),
                              dir.file("named-" + level)})
                      .m_ExitCode,
                  0);
    }
    ASSERT_EQ(runExporter({"-o", dir.path(), dir.file("named-O0"), dir.file("named-O2"),
                           dir.file("stripped-O0"), dir.file("stripped-O2")})
                  .m_ExitCode,
              0);
    const CExportedProgram named0(dir.file("named-O0"));
    const CExportedProgram named2(dir.file("named-O2"));
    const auto name = [](const CExportedProgram& program, uint64_t address) {
        const CCallGraph::Vertex v = program.callGraph().getVertex(address);
        return v == CCallGraph::ms_InvalidVertex ? std::string() : program.callGraph().getName(v);
    };
    // The functions of the source: all exist in both builds.
    unsigned functions = 0;
    for (CCallGraph::Vertex v = 0; v < named0.callGraph().getVertexCount(); ++v) {
        const std::string& function = named0.callGraph().getName(v);
        if (function.size() > 1 && function[0] == 'f' &&
            std::isdigit(static_cast<unsigned char>(function[1]))) {
            ++functions;
            EXPECT_NE(named2.vertex(function), CCallGraph::ms_InvalidVertex) << function;
        }
    }
    ASSERT_EQ(functions, 80u);

    for (const std::string prefix : {"named-", "stripped-"}) {
        const CDiffOutcome outcome = diff(dir, prefix + "O0", prefix + "O2");
        unsigned right = 0;
        for (const auto& [primary, secondary] : outcome.m_NonLibraryPairs) {
            const std::string primaryName = name(named0, primary);
            right += !primaryName.empty() && primaryName == name(named2, secondary) ? 1 : 0;
        }
        std::cout << prefix << "O0 against " << prefix << "O2: matched "
                  << outcome.m_NonLibraryPairs.size() << " of " << outcome.m_PrimaryNonLibrary
                  << " functions, " << right << " of them to the same function\n";
        // Measured with gcc 12 (docs/exporter.md): with symbols every
        // function, stripped 4 of 82 (the differ then pairs most functions by
        // their call positions, which optimisation changes). The bounds leave
        // room for other compiler versions.
        if (prefix == "named-") {
            EXPECT_GE(right, functions);
        } else {
            EXPECT_GE(right, 2u);
        }
    }
}

} // namespace
