// Input files that are not what they should be: each read fails at once with
// a message that names the file and says what is wrong with it.
#include "callgraphreader.h"
#include "flowgraphreader.h"
#include "inputfile.h"
#include "inputfilewriter.h"
#include "testsupport/modelfixtures.h"
#include "testsupport/testutil.h"

#include <boost/filesystem.hpp>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string callGraphError(const std::string& path) {
    CCallGraph graph;
    try {
        readCallGraph(path, graph);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "";
}

// Reads `base`.flowGraphs for a call graph with one function at 0x10.
std::string flowGraphsError(const std::string& base) {
    auto graph = loadCallGraph(makeCallGraphFile({0x10}));
    CFlowGraphs set;
    CMnemonicTable mnemonics;
    std::string message;
    try {
        readFlowGraphs(base, *graph, set, mnemonics);
    } catch (const std::runtime_error& error) {
        message = error.what();
    }
    deleteFlowGraphs(set);
    return message;
}

std::string callGraphContent() {
    return encodeCallGraph(makeCallGraphFile({0x10}));
}

std::string flowGraphsContent(uint64_t entry) {
    return encodeFlowGraphs({makeRecord(entry, {{entry, {2}}})});
}

} // namespace

TEST(InputFileTest, WhatIsWrongWithAFileIsSaidWithItsName) {
    CTempDir dir;
    const std::string base = dir.file("x");
    // Each case makes the file at `path`, given whether it stands for the call
    // graph, and names the start of each reader's message (the whole message
    // unless `m_PrefixOnly`); "@" stands for the path.
    struct CCase {
        const char* m_Name;
        std::function<void(const std::string& path, bool callGraph)> m_Make;
        std::string m_CallGraphMessage;
        std::string m_FlowGraphsMessage;
        bool m_PrefixOnly = false;
    };
    const std::string notGzip = "@ is not gzip-compressed data (it starts with 12 34 56 78)";
    const std::string notRegular = "@ is not a regular file (a FIFO, a device or a socket)";
    const std::vector<CCase> cases = {
        {"random bytes",
         [](const std::string& path, bool) { writeTextFile(path, "\x12\x34\x56\x78\x9a"); },
         "unsupported file version: 0: " + notGzip, "end of file reached: " + notGzip},
        {"empty", [](const std::string& path, bool) { writeTextFile(path, ""); },
         "empty callGraph file. Did the disassembly and export yield any usable code? (@)",
         "end of file reached: @ is empty"},
        {"directory",
         [](const std::string& path, bool) { boost::filesystem::create_directory(path); },
         "@ is a directory, not a file", "@ is a directory, not a file"},
        {"FIFO", [](const std::string& path, bool) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
         notRegular, notRegular},
        {"device",
         [](const std::string& path, bool) {
             boost::filesystem::create_symlink("/dev/zero", path);
         },
         notRegular, notRegular},
        {"the other kind of file",
         [](const std::string& path, bool callGraph) {
             writeGzipFile(path, callGraph ? flowGraphsContent(0x10) : callGraphContent());
         },
         "unsupported file version: 4 (@)", "wrong version .flowGraphs file (@, record 0)"},
        {"damaged compressed data",
         [](const std::string& path, bool) {
             writeGzipFile(path, flowGraphsContent(0x10));
             writeTextFile(path, readTextFile(path).substr(0, 12) + std::string(40, '\xee'));
         },
         "unsupported file version: 0: damaged compressed data in @: ",
         "end of file reached: damaged compressed data in @: ", true},
    };
    const auto expand = [](std::string text, const std::string& path) {
        for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at)) {
            text.replace(at, 1, path);
            at += path.size();
        }
        return text;
    };
    for (const CCase& test : cases) {
        SCOPED_TRACE(test.m_Name);
        for (const bool callGraph : {true, false}) {
            const std::string path = base + (callGraph ? ".callGraph" : ".flowGraphs");
            boost::filesystem::remove_all(path);
            test.m_Make(path, callGraph);
            const std::string message = callGraph ? callGraphError(path) : flowGraphsError(base);
            const std::string expected =
                expand(callGraph ? test.m_CallGraphMessage : test.m_FlowGraphsMessage, path);
            if (test.m_PrefixOnly) {
                EXPECT_EQ(message.rfind(expected, 0), 0u) << message;
            } else {
                EXPECT_EQ(message, expected);
            }
            boost::filesystem::remove_all(path);
        }
    }
}

TEST(InputFileTest, AFileThatCannotBeOpenedIsNotCalledMissing) {
    // A link to itself: there is something by that name, and no file to read
    // (a mode that forbids reading would not stop the superuser).
    CTempDir dir;
    const std::string path = dir.file("loop.callGraph");
    boost::filesystem::create_symlink(path, path);
    EXPECT_EQ(callGraphError(path), "cannot open " + path + ": Too many levels of symbolic links");
}
