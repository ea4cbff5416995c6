// What a run says to a newcomer, run as a user would: the line naming what a
// successful run wrote (on a terminal only), inputs of the same file name
// from two folders, an empty batch folder, a resumed batch run and a cache of
// exports that cannot be written.
#include "syntheticprogram.h"
#include "testsupport/testutil.h"

#include <algorithm>
#include <boost/filesystem.hpp>
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <pty.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = boost::filesystem;

namespace {

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos;
         at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

// The last line of `text` that is not empty, without the terminal's "\r".
std::string lastLine(const std::string& text) {
    std::string trimmed = text;
    while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == '\r')) {
        trimmed.pop_back();
    }
    std::string line = trimmed.substr(trimmed.find_last_of('\n') + 1);
    std::erase(line, '\r');
    return line;
}

class CRunMessagesTest : public testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(m_Root.file("user/Halvorn/Tavrel"));
        fs::copy_file(std::string(VELMORA_SOURCE_DIR) + "/config/Corvane.xml",
                      m_Root.file("user/Halvorn/Tavrel/Corvane.xml"));
        for (const std::string folder : {"out", "old", "new", "v1/x", "v2/x", "one", "batch"}) {
            fs::create_directories(m_Root.file(folder));
        }
    }

    std::map<std::string, std::string> environment() const {
        return {{"XDG_CONFIG_HOME", m_Root.file("user")},
                {"XDG_CONFIG_DIRS", m_Root.file("common")},
                {"XDG_CACHE_HOME", m_Root.file("cache")},
                {"HOME", m_Root.path()}};
    }

    // velmora with standard error (and output) on pipes.
    CRunResult velmora(std::vector<std::string> arguments,
                       const std::map<std::string, std::string>& extra = {}) {
        arguments.insert(arguments.begin(), VELMORA_BINARY);
        std::map<std::string, std::string> variables = environment();
        for (const auto& [name, value] : extra) {
            variables[name] = value;
        }
        return runProgram(arguments, variables, m_Root.path());
    }

    // velmora with standard error on a terminal (standard output on
    // /dev/null); returns what the terminal showed, and the exit code.
    CRunResult velmoraOnTerminal(const std::vector<std::string>& arguments) {
        int master = -1;
        const pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
        if (child < 0) {
            throw std::runtime_error("forkpty failed");
        }
        if (child == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDOUT_FILENO);
            if (::chdir(m_Root.path().c_str()) != 0) {
                _exit(126);
            }
            for (const auto& [name, value] : environment()) {
                ::setenv(name.c_str(), value.c_str(), 1);
            }
            std::vector<char*> argv;
            std::string program = VELMORA_BINARY;
            argv.push_back(program.data());
            std::vector<std::string> copies = arguments;
            for (std::string& argument : copies) {
                argv.push_back(argument.data());
            }
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            _exit(127);
        }
        CRunResult result;
        char buffer[4096];
        for (;;) {
            const ssize_t count = ::read(master, buffer, sizeof buffer);
            if (count > 0) {
                result.m_Stderr.append(buffer, static_cast<std::size_t>(count));
            } else if (count < 0 && errno == EINTR) {
                continue;
            } else {
                break; // EIO once the child closed the terminal
            }
        }
        ::close(master);
        int status = 0;
        ::waitpid(child, &status, 0);
        result.m_ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return result;
    }

    CTempDir m_Root;
};

} // namespace

// On a terminal a diff ends with the line naming what it wrote; on a pipe
// (as scripts and logs see it) nothing is added.
TEST_F(CRunMessagesTest, SuccessfulRunNamesWhatItWroteOnATerminalOnly) {
    writeProgram(generateProgram(40, 1), m_Root.file("a"));
    writeProgram(mutateProgram(generateProgram(40, 1), 2, 20), m_Root.file("b"));
    const std::vector<std::string> arguments = {"-i",  "a",  "-j", "b",      "-o",
                                                "out", "-b", "-l", "--json", "-r"};
    const CRunResult terminal = velmoraOnTerminal(arguments);
    EXPECT_EQ(terminal.m_ExitCode, 0) << terminal.m_Stderr;
    EXPECT_EQ(lastLine(terminal.m_Stderr),
              "velmora: wrote 4 files to out/: a vs b.results, .Tavrel, .json, .html");
    for (const std::string extension : {".results", ".Tavrel", ".json", ".html"}) {
        EXPECT_TRUE(fs::exists(m_Root.file("out/a vs b" + extension))) << extension;
    }

    const CRunResult piped = velmora(arguments);
    EXPECT_EQ(piped.m_ExitCode, 0);
    EXPECT_EQ(piped.m_Stderr, "");

    // The default file alone, into the current directory; -x files by kind.
    const CRunResult defaults = velmoraOnTerminal({"-i", "a", "-j", "b"});
    EXPECT_EQ(lastLine(defaults.m_Stderr), "velmora: wrote 1 file to ./: a vs b.Tavrel");
    const CRunResult xml = velmoraOnTerminal({"-i", "a", "-j", "b", "-o", "out", "-x"});
    EXPECT_EQ(lastLine(xml.m_Stderr),
              "velmora: wrote to out/: cgiso.xml and one XML file per matched function");
}

// Inputs of one file name from two folders: the results are named after the
// folders, so the diff in the other order writes beside them, never over
// them, and the titles of the report and the Markdown file name both inputs
// as given. The same input twice and different names keep the plain names
// and titles.
TEST_F(CRunMessagesTest, SameFileNameFromTwoFoldersNeverOverwrites) {
    writeProgram(generateProgram(40, 1), m_Root.file("old/libcrypto.so.3"));
    writeProgram(mutateProgram(generateProgram(40, 1), 2, 20), m_Root.file("new/libcrypto.so.3"));
    writeProgram(generateProgram(40, 5), m_Root.file("v1/x/lib"));
    writeProgram(generateProgram(40, 6), m_Root.file("v2/x/lib"));
    writeProgram(generateProgram(40, 7), m_Root.file("v2/x/other"));

    const std::string oldNew = "libcrypto.so.3 (old) vs libcrypto.so.3 (new)";
    const std::string newOld = "libcrypto.so.3 (new) vs libcrypto.so.3 (old)";
    ASSERT_EQ(velmora({"-i", "old/libcrypto.so.3", "-j", "new/libcrypto.so.3", "-o", "out", "-l",
                       "-r", "--markdown"})
                  .m_ExitCode,
              0);
    const std::string first = readTextFile(m_Root.file("out/" + oldNew + ".results"));
    ASSERT_EQ(velmora({"-i", m_Root.file("new/libcrypto.so.3"), "-j", "./old/../old/libcrypto.so.3",
                       "-o", "out", "-l"})
                  .m_ExitCode,
              0);
    EXPECT_EQ(readTextFile(m_Root.file("out/" + oldNew + ".results")), first)
        << "the first diff's results were overwritten";
    EXPECT_TRUE(contains(first, "libcrypto.so.3 (old)\nlibcrypto.so.3 (new)\n")) << first;
    EXPECT_TRUE(fs::exists(m_Root.file("out/" + newOld + ".results")));
    EXPECT_TRUE(contains(readTextFile(m_Root.file("out/" + oldNew + ".html")),
                         "\"title\":\"old/libcrypto.so.3 vs new/libcrypto.so.3\""));
    EXPECT_TRUE(readTextFile(m_Root.file("out/" + oldNew + ".md"))
                    .starts_with("# old\\/libcrypto\\.so\\.3 vs new\\/libcrypto\\.so\\.3\n"));

    // The nearest folder that differs; other names and one input twice stay.
    const struct {
        std::string m_Primary, m_Secondary, m_Results, m_Title;
    } cases[] = {
        {"v1/x/lib", "v2/x/lib", "lib (v1) vs lib (v2)", "v1/x/lib vs v2/x/lib"},
        {"v1/x/lib", "v2/x/other", "lib vs other", "lib vs other"},
        {"v1/x/lib", "./v1/x/lib", "lib vs lib", "lib vs lib"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.m_Primary + " " + test.m_Secondary);
        const CRunResult result =
            velmora({"-i", test.m_Primary, "-j", test.m_Secondary, "-o", "out", "-l", "-r"});
        EXPECT_EQ(result.m_ExitCode, 0) << result.m_Stderr;
        EXPECT_TRUE(fs::exists(m_Root.file("out/" + test.m_Results + ".results")));
        EXPECT_TRUE(contains(readTextFile(m_Root.file("out/" + test.m_Results + ".html")),
                             "{\"title\":\"" + test.m_Title + "\","));
    }
}

// A batch folder with nothing to diff is a warning that says what batch mode
// looked for; a resumed run says what it left out, and on a terminal what
// it wrote.
TEST_F(CRunMessagesTest, BatchSaysWhatItLookedForAndWhatItLeftOut) {
    fs::create_directories(m_Root.file("empty"));
    const CRunResult empty = velmora({"-i", "empty"});
    EXPECT_EQ(empty.m_ExitCode, 0);
    EXPECT_EQ(empty.m_Stderr,
              "velmora: warning: nothing to diff in empty: batch mode looks there for exports "
              "(<name>.callGraph with <name>.flowGraphs), ELF and PE programs and .idb/.i64 "
              "databases, and found none\n");
    writeProgram(generateProgram(20, 1), m_Root.file("one/a"));
    EXPECT_EQ(velmora({"-i", "one"}).m_Stderr,
              "velmora: warning: nothing to diff in one: it holds one executable (a), and batch "
              "mode diffs every two\n");

    writeProgram(generateProgram(20, 1), m_Root.file("batch/a"));
    writeProgram(generateProgram(20, 2), m_Root.file("batch/b"));
    const CRunResult first = velmoraOnTerminal({"-i", "batch", "-l"});
    EXPECT_EQ(first.m_ExitCode, 0) << first.m_Stderr;
    EXPECT_EQ(lastLine(first.m_Stderr), "velmora: wrote the results of 2 pairs to batch/ (A vs "
                                        "B.results for each pair A, B)");
    const CRunResult resumed = velmoraOnTerminal({"-i", "batch", "-l", "--resume"});
    EXPECT_EQ(lastLine(resumed.m_Stderr), "velmora: wrote nothing: the complete results of 2 "
                                          "pairs were in batch/ already (--resume)");
    const CRunResult verbose = velmora({"-i", "batch", "-l", "--resume", "-v"});
    // The seconds are left out: a loaded machine may take a hundredth.
    EXPECT_TRUE(contains(verbose.m_Stderr, "\n0 pairs diffed in ")) << verbose.m_Stderr;
    EXPECT_TRUE(contains(verbose.m_Stderr, " \"left out 2 of 2 pairs: their complete results "
                                           "were there (--resume)\"\n"))
        << verbose.m_Stderr;
}

// A batch pair whose results would take the names of the pair in the other
// order ("p" with "p vs p", and "p vs p" with "p": both "p vs p vs p") is
// refused before anything is written, also when -j leaves the other pair
// to another run, which would write over the first run's results.
TEST_F(CRunMessagesTest, BatchPairsWhoseNamesCollideAreRefusedAlsoWithAPrimary) {
    writeProgram(generateProgram(20, 1), m_Root.file("batch/p"));
    writeProgram(generateProgram(20, 2), m_Root.file("batch/p vs p"));
    const std::string forward = "primary [p] and secondary [p vs p]";
    const std::string backward = "primary [p vs p] and secondary [p]";
    const struct {
        std::vector<std::string> m_Filter;
        std::vector<std::string> m_Refused; // "A and B" would have the names of "B and A"
    } cases[] = {
        {{}, {forward, backward}},
        {{"-j", "p"}, {forward}},
        {{"-j", "p vs p"}, {backward}},
    };
    for (const auto& test : cases) {
        std::vector<std::string> arguments = {"-i", "batch", "-l"};
        arguments.insert(arguments.end(), test.m_Filter.begin(), test.m_Filter.end());
        const CRunResult result = velmora(arguments);
        EXPECT_EQ(result.m_ExitCode, 4) << result.m_Stderr;
        for (const std::string& refused : test.m_Refused) {
            const std::string other = refused == forward ? backward : forward;
            EXPECT_TRUE(contains(result.m_Stderr, "velmora: error: p vs p vs p: skipped: the "
                                                  "results of " +
                                                      refused +
                                                      " would have the names of those of " + other))
                << result.m_Stderr;
        }
        EXPECT_EQ(occurrences(result.m_Stderr, "velmora: error: "), test.m_Refused.size())
            << result.m_Stderr;
        EXPECT_FALSE(fs::exists(m_Root.file("batch/p vs p vs p.results")));
    }
}

// Names and mnemonics from the inputs reach the terminal with every byte a
// terminal acts on shown as \xNN: in warnings, in the -v log lines and in the
// line naming what was written. Two mnemonics of one prime, one of them an
// escape sequence, make the warning that names both.
TEST_F(CRunMessagesTest, TextFromTheInputsReachesTheTerminalEscaped) {
    const std::string hostile = "\x1b]0;owned\x07\x1b[2J";
    const std::string primary = "a\x1b[31m\r";
    for (const std::string& base : {primary, std::string("b")}) {
        CCallGraphFile callGraph;
        callGraph.m_ExeFilename = base;
        std::vector<CFlowGraphFileRecord> records;
        for (const uint64_t address : {0x1000, 0x2000}) {
            callGraph.m_Vertices.push_back({address, 0, 0x10, 0, "f" + hostile});
            CFlowGraphFileRecord record;
            record.m_EntryPoint = address;
            CFlowGraphFileBlock block;
            block.m_Address = address;
            for (const uint32_t prime : {7u, 11u}) {
                CFlowGraphFileInstruction instruction;
                instruction.m_Address = address + prime;
                instruction.m_Prime = prime;
                instruction.m_Mnemonic =
                    prime == 7 && base == "b" ? hostile : "m" + std::to_string(prime);
                block.m_Instructions.push_back(instruction);
            }
            record.m_Blocks.push_back(block);
            records.push_back(record);
        }
        writeCallGraphFile(m_Root.file(base + ".callGraph"), callGraph);
        writeFlowGraphsFile(m_Root.file(base + ".flowGraphs"), records);
    }
    const std::string shown = "\\x1b]0;owned\\x07\\x1b[2J";
    const std::string warning =
        "velmora: warning: mnemonics 'm7' and '" + shown + "' have the same prime 7";
    // The status line's own erase sequence is the only escape allowed.
    const auto rawControls = [](std::string text) {
        for (std::size_t at = text.find("\r\x1b[K"); at != std::string::npos;
             at = text.find("\r\x1b[K")) {
            text.erase(at, 4);
        }
        std::erase(text, '\r'); // the terminal's own line ends
        return std::count_if(text.begin(), text.end(), [](char c) {
            return (static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t') || c == 0x7f;
        });
    };

    const CRunResult terminal =
        velmoraOnTerminal({"-i", primary, "-j", "b", "-o", "out", "-l", "-v"});
    EXPECT_EQ(terminal.m_ExitCode, 0) << terminal.m_Stderr;
    EXPECT_EQ(rawControls(terminal.m_Stderr), 0) << terminal.m_Stderr;
    EXPECT_TRUE(contains(terminal.m_Stderr, warning)) << terminal.m_Stderr;
    EXPECT_TRUE(contains(terminal.m_Stderr,
                         "warning: prime collision detected! mnemonics 'm7' and '" + shown + "'"))
        << terminal.m_Stderr;
    EXPECT_TRUE(contains(terminal.m_Stderr, "\"loaded a\\x1b[31m\\x0d: 2 functions"))
        << terminal.m_Stderr;
    EXPECT_TRUE(contains(lastLine(terminal.m_Stderr),
                         "velmora: wrote 1 file to out/: a\\x1b[31m\\x0d vs b.results"))
        << terminal.m_Stderr;

    const CRunResult piped = velmora({"-i", primary, "-j", "b", "-o", "out", "-l"});
    EXPECT_EQ(piped.m_ExitCode, 0);
    EXPECT_EQ(piped.m_Stderr, warning + ": instructions of either compare as equal\n");
    // The results log keeps the names as they are.
    EXPECT_TRUE(
        contains(readTextFile(m_Root.file("out/" + primary + " vs b.results")), "f" + hostile));
}
