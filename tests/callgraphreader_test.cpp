// Reading .callGraph files: versions, names, messages and damaged input.
#include "callgraphreader.h"
#include "testsupport/modelfixtures.h"
#include "testsupport/testutil.h"

#include <fstream>
#include <gtest/gtest.h>

namespace {

// The message of the runtime error that reading `content` (uncompressed)
// throws, or "" when it reads.
std::string readError(const std::string& content) {
    // The graph is declared outside the try block so that the handler can still inspect it after a
    // failed read.
    CCallGraph graph;
    std::istringstream stream(content);
    try {
        // The false marks the stream as not compressed, so tests can feed encoded bytes directly.
        // The last argument is only a label here: no such file is opened, but error messages quote
        // it.
        readCallGraph(stream, false, graph, "bad.callGraph");
    } catch (const std::runtime_error& error) {
        // A read that throws must leave the graph without vertices, so every rejected input in
        // these tests also checks that no half-read graph remains.
        EXPECT_EQ(graph.getVertexCount(), 0u);
        return error.what();
    }
    return "";
}

// Same idea through the overload that opens a path and expects gzip data. Only std::runtime_error
// is turned into text; another exception type escapes and fails the calling test.
std::string readFileError(const std::string& path) {
    try {
        CCallGraph graph;
        readCallGraph(path, graph);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "";
}

// compare() clamps the length to the end of the text, so a text shorter than the prefix compares
// unequal instead of throwing. An empty message therefore fails the check.
bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

TEST(CallGraphReaderTest, EmptyFilesAndUnknownVersions) {
    CTempDir dir;
    // Fixed texts of the reader get the file after them.
    writeTextFile(dir.file("empty.callGraph"), "");
    // A file of zero bytes gets its own message, unlike a gzip file whose content is empty, which
    // comes next.
    EXPECT_EQ(readFileError(dir.file("empty.callGraph")),
              "empty callGraph file. Did the disassembly and export yield any usable code? (" +
                  dir.file("empty.callGraph") + ")");
    // A well-formed gzip file with no payload passes the compression check, so the complaint is
    // about the version, which reads as 0.
    writeGzipFile(dir.file("nothing.callGraph"), "");
    EXPECT_EQ(readFileError(dir.file("nothing.callGraph")),
              "unsupported file version: 0 (" + dir.file("nothing.callGraph") + ")");
    // Not gzip data at all: no version to read, and the message says so.
    writeTextFile(dir.file("plain.callGraph"), "plain text");
    // The quoted bytes are the first four of the file in hex: 70 6c 61 69 is "plai".
    EXPECT_EQ(readFileError(dir.file("plain.callGraph")),
              "unsupported file version: 0: " + dir.file("plain.callGraph") +
                  " is not gzip-compressed data (it starts with 70 6c 61 69)");
    EXPECT_EQ(readFileError(dir.file("missing.callGraph")),
              "file not found: " + dir.file("missing.callGraph"));

    // One valid vertex keeps the rest of the file acceptable, so the version alone decides the
    // result.
    CCallGraphFile file = makeCallGraphFile({1});
    file.m_Version = 7;
    EXPECT_EQ(readError(encodeCallGraph(file)), "unsupported file version: 7");
    // The message prints the 32-bit version as a signed number, so the largest unsigned value
    // shows up as -1.
    file.m_Version = 0xFFFFFFFF;
    EXPECT_EQ(readError(encodeCallGraph(file)), "unsupported file version: -1");
}

TEST(CallGraphReaderTest, ObsoleteVersionsWarnAndLackCallSites) {
    // Each version adds to what the graph receives: 1 gives neither executable name, hash nor call
    // site, 2 gives name and hash, and 3 gives the call site too.
    for (const uint32_t version : {1u, 2u, 3u}) {
        CCallGraphFile file = makeCallGraphFile({0x10, 0x20}, {{0x10, 0x20}});
        file.m_Version = version;
        file.m_ExeFilename = "prog.exe";
        file.m_ExeHash = std::string(32, 'h');
        // The call site is set for every version, so a 0 read back below shows that the old
        // formats do not deliver it.
        file.m_Edges[0].m_CallSite = 0x15;
        CLogCapture log;
        const auto graph = loadCallGraph(file);
        // Vertices are numbered in file order, so 0 is the function at 0x10, and its first out
        // edge is the only edge there is.
        const auto edge = *graph->getOutEdges(0).first;
        if (version == 3) {
            EXPECT_EQ(log.text(), "");
            EXPECT_EQ(graph->getCallSite(edge), 0x15u);
        } else {
            // The quotes and the newline belong to the logged text. Searching for it, rather than
            // comparing the whole log, leaves room for other text around it.
            EXPECT_NE(log.text().find("\"warning: working with obsolete callGraph file version " +
                                      std::to_string(version) + " should be 3\"\n"),
                      std::string::npos)
                << log.text();
            EXPECT_EQ(graph->getCallSite(edge), 0u);
        }
        EXPECT_EQ(graph->getExeFilename(), version == 1 ? "" : "prog.exe");
        EXPECT_EQ(graph->getExeHash(), version == 1 ? "" : std::string(32, 'h'));
        EXPECT_EQ(graph->getVertexCount(), 2u);
    }
}

TEST(CallGraphReaderTest, FunctionNamesAndLibraryFlag) {
    struct CCase {
        uint64_t m_Flags;
        std::string m_Raw;
        std::string m_Name;
    };
    // The part up to the first dot is dropped, so "a.b.c" gives "b.c", and the name then ends at
    // the first NUL. The last case fixes that order: "x\0y.z" loses "x\0y." and leaves "z",
    // whereas cutting at the NUL first would leave "x". "foo." shows that an empty remainder stays
    // empty and is not replaced by a number.
    const std::vector<CCase> cases = {
        {0x10, "kernel32.CreateFileA", "CreateFileA"},
        {0x10, "a.b.c", "b.c"},
        {0x10, "foo.", ""},
        {0x10, "main", "main"},
        {0x18, std::string("ab\0c", 4), "ab"},
        {0x10, std::string("x\0y.z", 5), "z"},
    };
    CCallGraphFile file;
    uint64_t address = 0x100;
    for (const CCase& test : cases) {
        // Addresses must rise from record to record, because the reader refuses unsorted vertices.
        // The counter also keeps them distinct.
        file.m_Vertices.push_back({address++, 3, test.m_Flags, 0, test.m_Raw});
    }
    const auto graph = loadCallGraph(file);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(graph->getName(i), cases[i].m_Name) << cases[i].m_Raw;
        // Bit 0x08 of the flags is the library mark. Only the fifth case, with 0x18, has it set.
        EXPECT_EQ(graph->isLibrary(i), (cases[i].m_Flags & 0x08) != 0) << cases[i].m_Raw;
    }
}

// The reserved field of a function record carries the exporter's data
// reference key; a later read into the same graph keeps none of the earlier.
TEST(CallGraphReaderTest, DataReferenceKeysComeFromTheReservedField) {
    CCallGraphFile file = makeCallGraphFile({0x10, 0x20, 0x30, 0x40});
    // The all-ones key checks that the full 64 bits survive, and the zeros on both sides show that
    // a key does not spill over to its neighbours.
    const std::vector<uint64_t> keys = {0, 7, ~0ull, 0};
    for (std::size_t i = 0; i < keys.size(); ++i) {
        file.m_Vertices[i].m_Reserved = keys[i];
    }
    CCallGraph graph;
    std::istringstream stream(encodeCallGraph(file));
    readCallGraph(stream, false, graph, "test.callGraph");
    for (std::size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(graph.getDataReferenceKey(i), keys[i]) << i;
    }
    // Asking for the invalid vertex gives 0, the same answer as for a function without a key.
    EXPECT_EQ(graph.getDataReferenceKey(CCallGraph::ms_InvalidVertex), 0u);

    // The second file has the same four addresses but no keys. Since the vertex count is
    // unchanged, a leftover 7 or all-ones value would show up at the same index.
    std::istringstream plain(encodeCallGraph(makeCallGraphFile({0x10, 0x20, 0x30, 0x40})));
    readCallGraph(plain, false, graph, "test.callGraph");
    for (std::size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(graph.getDataReferenceKey(i), 0u) << i;
    }
}

TEST(CallGraphReaderTest, UnnamedFunctionsAreNumberedFromTheStartTheReadIsGiven) {
    // Two unnamed functions around a named one: only the unnamed take numbers.
    CCallGraphFile file = makeCallGraphFile({1, 2, 3});
    // Clearing the flags is what makes a function unnamed. The name text stays in the record, so
    // the test also shows that the flags decide and not whether text is present.
    file.m_Vertices[0].m_Flags = 0;
    file.m_Vertices[2].m_Flags = 0;
    const std::string content = encodeCallGraph(file);
    struct CCase {
        uint32_t m_First;
        std::vector<std::string> m_Names;
        uint32_t m_Next;
    };
    // A read returns the first number it did not use: starting at 2, the two unnamed functions
    // become "2" and "3" and the result is 4. The third case repeats the first after a read that
    // started elsewhere, so a counter carried between reads would fail it.
    const std::vector<CCase> cases = {{0, {"0", file.m_Vertices[1].m_Name, "1"}, 2},
                                      {2, {"2", file.m_Vertices[1].m_Name, "3"}, 4},
                                      {0, {"0", file.m_Vertices[1].m_Name, "1"}, 2}};
    for (const CCase& test : cases) {
        CCallGraph graph;
        std::istringstream stream(content);
        EXPECT_EQ(readCallGraph(stream, false, graph, "test.callGraph", test.m_First), test.m_Next);
        for (uint32_t i = 0; i < 3; ++i) {
            EXPECT_EQ(graph.getName(i), test.m_Names[i]) << "from " << test.m_First;
        }
    }
    // Without a start, every read begins at 0: no state outlives a read.
    EXPECT_EQ(loadCallGraph(file)->getName(2), "1");
    // The identical second read is the point: with a counter that lived on, the third function
    // would get a higher number this time.
    EXPECT_EQ(loadCallGraph(file)->getName(2), "1");
}

TEST(CallGraphReaderTest, EdgesToUnknownAddressesAreDropped) {
    // The unknown addresses miss the sorted vertex list in different places: 0x18 falls between
    // two functions, 0x05 lies before the first and 0x30 after the last. 0x05 is a source, the
    // other two are targets.
    const auto graph = loadCallGraph(
        makeCallGraphFile({0x10, 0x20}, {{0x10, 0x18}, {0x10, 0x20}, {0x05, 0x10}, {0x20, 0x30}}));
    EXPECT_EQ(graph->getEdgeCount(), 1u);
    // The survivor is 0x10 to 0x20, whose target is the second vertex.
    EXPECT_EQ(graph->getTarget(*graph->getOutEdges(0).first), 1u);
}

TEST(CallGraphReaderTest, FileNameComesFromTheLastPathComponent) {
    CTempDir dir;
    const CCallGraphFile file = makeCallGraphFile({1});
    // Only the .callGraph ending is removed, so earlier dots stay, and a name without the ending
    // is kept whole. A backslash separates components too, even where the file system treats it as
    // an ordinary character.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a.b.callGraph", "a.b"},
        {"sub\\prog.exe.callGraph", "prog.exe"},
        {"plain", "plain"},
    };
    for (const auto& [name, expected] : cases) {
        writeCallGraphFile(dir.file(name), file);
        CCallGraph graph;
        readCallGraph(dir.file(name), graph);
        EXPECT_EQ(graph.getFilename(), expected) << name;
    }
}

TEST(CallGraphReaderTest, RejectedContent) {
    CCallGraphFile unsorted = makeCallGraphFile({0x20, 0x10});
    CCallGraphFile badType = makeCallGraphFile({0x10});
    badType.m_Vertices[0].m_Type = 4;
    // Equal neighbours are a different fault from descending order, and the message has to name
    // both the file and the repeated address.
    CCallGraphFile twins = makeCallGraphFile({0x10, 0x10, 0x20});
    CCallGraphFile longName = makeCallGraphFile({0x10});
    // The limit is exclusive: 1024 characters are refused, and the 1023 left after pop_back()
    // further down must read without error.
    longName.m_Vertices[0].m_Name = std::string(1024, 'n');
    CCallGraphFile longExe = makeCallGraphFile({0x10});
    longExe.m_ExeFilename = std::string(1024, 'e');

    EXPECT_EQ(readError(encodeCallGraph(unsorted)), "callgraph nodes not sorted by address!");
    EXPECT_EQ(readError(encodeCallGraph(badType)), "invalid vertex type in callgraph!");
    const std::string twin = readError(encodeCallGraph(twins));
    EXPECT_NE(twin.find("bad.callGraph"), std::string::npos) << twin;
    EXPECT_NE(twin.find("0x10"), std::string::npos) << twin;
    const std::string name = readError(encodeCallGraph(longName));
    EXPECT_NE(name.find("bad.callGraph"), std::string::npos) << name;
    EXPECT_NE(name.find("name length 1024 is not below 1024"), std::string::npos) << name;
    const std::string exe = readError(encodeCallGraph(longExe));
    EXPECT_NE(exe.find("executable name length 1024 is not below 1024"), std::string::npos) << exe;

    // Removing one character from each name tests the other side of the limit with otherwise
    // unchanged files.
    longName.m_Vertices[0].m_Name.pop_back();
    longExe.m_ExeFilename.pop_back();
    EXPECT_EQ(readError(encodeCallGraph(longName)), "");
    EXPECT_EQ(readError(encodeCallGraph(longExe)), "");
}

TEST(CallGraphReaderTest, TruncationAnywhereAfterTheVersionIsReported) {
    const std::string content = encodeCallGraph(makeCallGraphFile({0x10, 0x20}, {{0x10, 0x20}}));
    // The complete content has to read first, or the errors in the loop would prove nothing about
    // the cuts.
    ASSERT_EQ(readError(content), "");
    // The version takes the first four bytes, so the shortest cut keeps exactly that and the
    // longest lacks one byte. The cuts fall inside the header, both vertex records and the edge
    // record.
    for (std::size_t size = 4; size < content.size(); ++size) {
        const std::string message = readError(content.substr(0, size));
        EXPECT_TRUE(startsWith(message, "truncated callGraph file bad.callGraph: "))
            << size << ": " << message;
    }
}

TEST(CallGraphReaderTest, HugeCountsWithoutDataAllocateNothing) {
    CCallGraphFile file;
    // Without vertices and edges the encoded file ends in its two 32-bit counts, little-endian, so
    // replacing the last eight bytes changes nothing else.
    std::string content = encodeCallGraph(file);
    // Vertex and edge counts of 2^31 − 2 and 2^32 − 1 with no records behind.
    content.replace(content.size() - 8, 8, std::string("\xfe\xff\xff\x7f\xff\xff\xff\xff", 8));
    EXPECT_TRUE(startsWith(readError(content), "truncated callGraph file"));
    // Only the vertex count changes, from 2^31 − 2 to 2^31 − 1. That one step moves the failure
    // from missing data to a count refused for its size.
    content.replace(content.size() - 8, 4, std::string("\xff\xff\xff\x7f", 4));
    EXPECT_NE(readError(content).find("too large"), std::string::npos);
}

TEST(CallGraphReaderTest, DamagedCompressedDataIsAnError) {
    CTempDir dir;
    CCallGraphFile file = makeCallGraphFile({});
    for (uint64_t address = 0; address < 2000; ++address) {
        // The multiplier varies the digits of the names, so the compressed data does not shrink to
        // a few repeats and its middle is well away from the gzip header and trailer.
        file.m_Vertices.push_back({address * 16, 0, 0x10, 0, "f" + std::to_string(address * 7919)});
    }
    writeCallGraphFile(dir.file("a.callGraph"), file);
    std::string bytes = readTextFile(dir.file("a.callGraph"));
    // XOR with a nonzero mask changes each of the 16 bytes whatever it held.
    for (std::size_t i = bytes.size() / 2; i < bytes.size() / 2 + 16; ++i) {
        bytes[i] = static_cast<char>(bytes[i] ^ 0x5a);
    }
    writeTextFile(dir.file("a.callGraph"), bytes);
    // Which error appears depends on where decompression notices the damage, so any message will
    // do.
    EXPECT_NE(readFileError(dir.file("a.callGraph")), "");

    // A compressed file cut in the middle.
    writeCallGraphFile(dir.file("b.callGraph"), file);
    bytes = readTextFile(dir.file("b.callGraph"));
    writeTextFile(dir.file("b.callGraph"), bytes.substr(0, bytes.size() / 2));
    // Both prefixes are accepted because the cut may surface as missing data or as a decompression
    // error.
    const std::string cut = readFileError(dir.file("b.callGraph"));
    EXPECT_TRUE(startsWith(cut, "truncated callGraph file") ||
                startsWith(cut, "damaged callGraph file"))
        << cut;

    // Every record intact, and the trailer's CRC-32 wrong: the reader reads no
    // further than the last call, and the file still fails.
    writeCallGraphFile(dir.file("c.callGraph"), file);
    bytes = readTextFile(dir.file("c.callGraph"));
    // A gzip file ends in four bytes of CRC-32 and four bytes of length, so the eighth byte from
    // the end is the first of the checksum. Flipping one bit makes it wrong while the compressed
    // records stay untouched.
    bytes[bytes.size() - 8] = static_cast<char>(bytes[bytes.size() - 8] ^ 1);
    writeTextFile(dir.file("c.callGraph"), bytes);
    EXPECT_TRUE(startsWith(readFileError(dir.file("c.callGraph")),
                           "damaged callGraph file " + dir.file("c.callGraph") + ": gzip error"));
}
