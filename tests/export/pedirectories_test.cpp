// velmora-export on a small x86-64 DLL laid out in the test: a delay-load
// import called through its slot, a named export, a forwarded export and a
// TLS callback, which MinGW-w64 builds do not all show.
#include "exportedprogram.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

constexpr uint64_t IMAGEBASE = 0x140000000;

// The DLL's bytes: headers in the first 0x200 bytes, then .text (RVA 0x1000,
// file 0x200), .rdata (RVA 0x2000, file 0x400, 0x400 bytes) and .data (RVA
// 0x3000, file 0x800).
class CImage {
public:
    CImage() : m_Bytes(0xA00, '\0') {}

    void put(uint32_t offset, uint64_t value, unsigned size) {
        for (unsigned i = 0; i < size; ++i) {
            m_Bytes.at(offset + i) = static_cast<char>((value >> (8 * i)) & 0xFF);
        }
    }
    void putText(uint32_t offset, const std::string& text) {
        m_Bytes.replace(offset, text.size() + 1, text.c_str(), text.size() + 1);
    }
    // Values and strings at an RVA of one of the three sections.
    void rva32(uint32_t rva, uint32_t value) { put(fileOffset(rva), value, 4); }
    void rva64(uint32_t rva, uint64_t value) { put(fileOffset(rva), value, 8); }
    void rvaText(uint32_t rva, const std::string& text) { putText(fileOffset(rva), text); }
    void rvaBytes(uint32_t rva, const std::string& bytes) {
        m_Bytes.replace(fileOffset(rva), bytes.size(), bytes);
    }
    void section(unsigned index, const char* name, uint32_t rva, uint32_t size, uint32_t file,
                 uint32_t characteristics) {
        const uint32_t header = 0x148 + 40 * index;
        putText(header, name);
        put(header + 8, size, 4);
        put(header + 12, rva, 4);
        put(header + 16, size, 4);
        put(header + 20, file, 4);
        put(header + 36, characteristics, 4);
    }
    void directory(unsigned index, uint32_t rva, uint32_t size) {
        put(0x58 + 112 + 8 * index, rva, 4);
        put(0x58 + 112 + 8 * index + 4, size, 4);
    }
    const std::string& bytes() const { return m_Bytes; }

private:
    static uint32_t fileOffset(uint32_t rva) {
        return rva < 0x2000   ? rva - 0x1000 + 0x200
               : rva < 0x3000 ? rva - 0x2000 + 0x400
                              : rva - 0x3000 + 0x800;
    }
    std::string m_Bytes;
};

std::string dllBytes() {
    CImage image;
    image.putText(0, "MZ");
    image.put(0x3C, 0x40, 4);
    image.putText(0x40, "PE");
    image.put(0x44, 0x8664, 2); // AMD64
    image.put(0x46, 3, 2);      // sections
    image.put(0x54, 240, 2);    // optional header size: 112 + 16 directories
    image.put(0x56, 0x2022, 2); // a DLL
    image.put(0x58, 0x20B, 2);  // PE32+; no entry point
    image.put(0x58 + 24, IMAGEBASE, 8);
    image.put(0x58 + 32, 0x1000, 4);
    image.put(0x58 + 36, 0x200, 4);
    image.put(0x58 + 56, 0x4000, 4);
    image.put(0x58 + 60, 0x200, 4);
    image.put(0x58 + 108, 16, 4);
    image.section(0, ".text", 0x1000, 0x200, 0x200, 0x60000020);
    image.section(1, ".rdata", 0x2000, 0x400, 0x400, 0x40000040);
    image.section(2, ".data", 0x3000, 0x200, 0x800, 0xC0000040);

    // 0x1000, exported as named_function: call [rip + 0x1ffa] (the delay-load
    // slot at 0x3000), ret. 0x1010: the TLS callback, ret.
    image.rvaBytes(0x1000, std::string("\xFF\x15\xFA\x1F\x00\x00\xC3", 7));
    image.rvaBytes(0x1010, "\xC3");

    // Delay-load import of delayed.dll!delayed_call, slot at 0x3000.
    image.directory(13, 0x2000, 64);
    image.rva32(0x2000, 1); // RVA-based
    image.rva32(0x2004, 0x2100);
    image.rva32(0x2008, 0x3100);
    image.rva32(0x200C, 0x3000);
    image.rva32(0x2010, 0x2040);
    image.rva64(0x2040, 0x2060);
    image.rvaText(0x2062, "delayed_call");
    image.rvaText(0x2100, "delayed.dll");
    image.rva64(0x3000, IMAGEBASE + 0x1010);

    // Exports: named_function at 0x1000, forwarded to KERNEL32.GetTickCount
    // (a text inside the export directory).
    image.directory(0, 0x2200, 0x100);
    image.rva32(0x2200 + 12, 0x2280);
    image.rva32(0x2200 + 16, 1);
    image.rva32(0x2200 + 20, 2);
    image.rva32(0x2200 + 24, 2);
    image.rva32(0x2200 + 28, 0x2240);
    image.rva32(0x2200 + 32, 0x2250);
    image.rva32(0x2200 + 36, 0x2260);
    image.rva32(0x2240, 0x1000);
    image.rva32(0x2244, 0x22A0);
    image.rva32(0x2250, 0x2290);
    image.rva32(0x2254, 0x22C0);
    image.rva32(0x2260, 0x0001); // "forwarded" → entry 1, "named_function" → entry 0
    image.rvaText(0x2280, "built.dll");
    image.rvaText(0x2290, "forwarded");
    image.rvaText(0x22A0, "KERNEL32.GetTickCount");
    image.rvaText(0x22C0, "named_function");

    // TLS: one callback at 0x1010.
    image.directory(9, 0x2300, 40);
    image.rva64(0x2300 + 24, IMAGEBASE + 0x2340);
    image.rva64(0x2340, IMAGEBASE + 0x1010);
    return image.bytes();
}

TEST(PeDirectoriesTest, DelayLoadImportsExportsAndTlsCallbacks) {
    CTempDir dir;
    writeTextFile(dir.file("built.dll"), dllBytes());
    const CExportedProgram program = exportAndRead(dir.file("built.dll"), dir.file("out"));
    const CCallGraph& graph = program.callGraph();

    const CCallGraph::Vertex import = program.vertex("delayed.dll!delayed_call");
    ASSERT_NE(import, CCallGraph::ms_InvalidVertex);
    EXPECT_EQ(graph.getAddress(import), IMAGEBASE + 0x3000);
    EXPECT_TRUE(graph.isLibrary(import));

    const CCallGraph::Vertex exported = program.vertex("named_function");
    ASSERT_NE(exported, CCallGraph::ms_InvalidVertex);
    EXPECT_EQ(graph.getAddress(exported), IMAGEBASE + 0x1000);
    EXPECT_EQ(program.callees("named_function"),
              std::vector<std::string>{"delayed.dll!delayed_call"});

    EXPECT_NE(graph.getVertex(IMAGEBASE + 0x1010), CCallGraph::ms_InvalidVertex);
    EXPECT_EQ(program.vertex("forwarded"), CCallGraph::ms_InvalidVertex);
    // The two functions and the import; the forwarder's text is no code.
    EXPECT_EQ(graph.getVertexCount(), 3u);
}

} // namespace
