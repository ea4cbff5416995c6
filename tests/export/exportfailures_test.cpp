// velmora-export when writing fails (a full disk, a file size limit, a rename
// that cannot be done), on inputs that are no regular files or have
// overlapping sections, and with fewer threads than asked for: an error that
// names the file, no hang, nothing half written, earlier outputs intact.
#include "exportedprogram.h"

#include <boost/filesystem.hpp>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

const char* const PROGRAM = R"(
#include <stdio.h>
__attribute__((noinline)) int twice(int x) { return 2 * x; }
int main(int argc, char **argv) {
    printf("%d %s\n", twice(argc), argv[0]);
    return 0;
}
)";

// Compiles PROGRAM with gcc as `dir`/`name`.
void compileSmallProgram(const CTempDir& dir, const std::string& name) {
    writeTextFile(dir.file("program.c"), PROGRAM);
    ASSERT_EQ(compileProgram("gcc", {"-O2"}, dir.file("program.c"), dir.file(name)), "");
}

// The line of `text` that contains `part`, or an empty string.
std::string lineWith(const std::string& text, const std::string& part) {
    const std::size_t at = text.find(part);
    if (at == std::string::npos) {
        return "";
    }
    const std::size_t start =
        text.rfind('\n', at) == std::string::npos ? 0 : text.rfind('\n', at) + 1;
    return text.substr(start, text.find('\n', at) - start);
}

// A file size limit stops the flow graphs file in its header or in the middle:
// exit 1, the file and the reason named, the earlier files of the program
// untouched and no temporary file left.
TEST(ExportFailureTest, AWriteThatFailsEndsTheExportAndKeepsTheEarlierFiles) {
    CTempDir dir;
    for (const uint64_t limit : {uint64_t{1}, uint64_t{64 * 1024}}) {
        SCOPED_TRACE("file size limit " + std::to_string(limit));
        const std::string out = dir.file("out" + std::to_string(limit));
        boost::filesystem::create_directories(out);
        writeTextFile(out + "/ls.callGraph", "earlier call graph");
        writeTextFile(out + "/ls.flowGraphs", "earlier flow graphs");
        CRunLimits limits;
        limits.m_FileSize = limit;
        limits.m_Seconds = 60;
        const CRunResult run = runExporterLimited({"-o", out, "-j", "2", "/usr/bin/ls"}, limits);
        ASSERT_NE(run.m_ExitCode, TIMEDOUT) << "the exporter hangs";
        EXPECT_EQ(run.m_ExitCode, 1) << run.m_Stderr;
        EXPECT_EQ(run.m_Stderr, "velmora-export: error: /usr/bin/ls: cannot write " + out +
                                    "/ls.flowGraphs: File too large\n");
        EXPECT_EQ(readTextFile(out + "/ls.callGraph"), "earlier call graph");
        EXPECT_EQ(readTextFile(out + "/ls.flowGraphs"), "earlier flow graphs");
        EXPECT_EQ(namesIn(out), (std::vector<std::string>{"ls.callGraph", "ls.flowGraphs"}));
    }
}

// The call graph cannot take its place (a directory has its name): the
// earlier flow graphs come back, so the earlier pair stays whole. A second
// export over a complete pair leaves nothing beside the new pair.
TEST(ExportFailureTest, AFailedRenameKeepsTheEarlierPair) {
    CTempDir dir;
    compileSmallProgram(dir, "prog");
    const std::string out = dir.file("out");
    boost::filesystem::create_directories(out + "/prog.callGraph");
    writeTextFile(out + "/prog.callGraph/inside", "");
    writeTextFile(out + "/prog.flowGraphs", "earlier flow graphs");

    const CRunResult failed = runExporterLimited({"-o", out, dir.file("prog")}, CRunLimits());
    EXPECT_EQ(failed.m_ExitCode, 1);
    const std::string message = lineWith(failed.m_Stderr, "cannot rename");
    EXPECT_NE(message.find(out + "/prog.callGraph: Is a directory"), std::string::npos)
        << failed.m_Stderr;
    EXPECT_EQ(readTextFile(out + "/prog.flowGraphs"), "earlier flow graphs");
    EXPECT_EQ(namesIn(out), (std::vector<std::string>{"prog.callGraph", "prog.flowGraphs"}));

    boost::filesystem::remove_all(out + "/prog.callGraph");
    for (int run = 0; run < 2; ++run) {
        const CRunResult exported = runExporterLimited({"-o", out, dir.file("prog")}, CRunLimits());
        ASSERT_EQ(exported.m_ExitCode, 0) << exported.m_Stderr;
    }
    EXPECT_EQ(namesIn(out), (std::vector<std::string>{"prog.callGraph", "prog.flowGraphs"}));
    const CExportedProgram program(out + "/prog");
    EXPECT_NE(program.vertex("twice"), CCallGraph::ms_InvalidVertex);
}

// Inputs that are no regular files are refused at once; a FIFO without a
// writer would otherwise hold the exporter for ever.
TEST(ExportFailureTest, OnlyRegularFilesAreRead) {
    CTempDir dir;
    boost::filesystem::create_directories(dir.file("folder"));
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0) << std::strerror(errno);
    const struct {
        std::string m_Path;
        const char* m_Kind;
    } cases[] = {
        {dir.file("folder"), "a directory"},
        {dir.file("fifo"), "a FIFO"},
        {"/dev/null", "a character device"},
        {"/dev/zero", "a character device"},
    };
    for (const auto& input : cases) {
        CRunLimits limits;
        limits.m_Seconds = 30;
        const CRunResult run = runExporterLimited({"-o", dir.file("out"), input.m_Path}, limits);
        ASSERT_NE(run.m_ExitCode, TIMEDOUT) << input.m_Path << ": the exporter hangs";
        EXPECT_EQ(run.m_ExitCode, 1) << input.m_Path;
        EXPECT_EQ(run.m_Stderr, "velmora-export: error: " + input.m_Path +
                                    ": not a regular file but " + input.m_Kind + "\n");
    }
    EXPECT_EQ(namesIn(dir.file("out")), std::vector<std::string>{});
}

// Reads a little-endian value of `size` bytes at `offset` of `bytes`.
uint64_t readLittle(const std::string& bytes, std::size_t offset, unsigned size) {
    uint64_t value = 0;
    for (unsigned i = 0; i < size; ++i) {
        value |= static_cast<uint64_t>(static_cast<unsigned char>(bytes.at(offset + i))) << (8 * i);
    }
    return value;
}

// The offset of the ELF64 section header of the section `name`.
std::size_t sectionHeader(const std::string& elf, const std::string& name) {
    const std::size_t table = readLittle(elf, 0x28, 8);
    const std::size_t entrySize = readLittle(elf, 0x3a, 2);
    const std::size_t count = readLittle(elf, 0x3c, 2);
    const std::size_t names = table + entrySize * readLittle(elf, 0x3e, 2);
    const std::size_t namesOffset = readLittle(elf, names + 0x18, 8);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t header = table + entrySize * i;
        const std::size_t nameOffset = namesOffset + readLittle(elf, header, 4);
        if (elf.compare(nameOffset, name.size() + 1, name.c_str(), name.size() + 1) == 0) {
            return header;
        }
    }
    throw std::runtime_error("no section " + name);
}

// .rodata moved onto the code: two sets of bytes for one address. Refused
// with the two sections named, instead of an export with no functions.
TEST(ExportFailureTest, OverlappingSectionsAreRefused) {
    CTempDir dir;
    compileSmallProgram(dir, "prog");
    std::string elf = readTextFile(dir.file("prog"));
    const std::size_t text = sectionHeader(elf, ".text");
    const std::size_t rodata = sectionHeader(elf, ".rodata");
    elf.replace(rodata + 0x10, 8, elf.substr(text + 0x10, 8)); // sh_addr
    writeTextFile(dir.file("overlapping"), elf);

    const CRunResult run = runExporter({"-o", dir.file("out"), dir.file("overlapping")});
    EXPECT_EQ(run.m_ExitCode, 1);
    const std::string message = lineWith(run.m_Stderr, dir.file("overlapping") + ": ");
    EXPECT_NE(message.find("damaged section table: sections"), std::string::npos) << message;
    EXPECT_NE(message.find("(.text)"), std::string::npos) << message;
    EXPECT_NE(message.find("(.rodata)"), std::string::npos) << message;
    EXPECT_NE(message.find(" overlap at address 0x"), std::string::npos) << message;
    EXPECT_EQ(namesIn(dir.file("out")), std::vector<std::string>{});
}

// Damaged call frame information in a stripped program: entries that cannot
// be listed send the exporter to the rows of the table, and where those
// cannot be read either, it goes on with the other sources of starts (here
// the entry point). Never a crash or a refusal.
TEST(ExportFailureTest, DamagedCallFrameInformationIsSurvived) {
    CTempDir dir;
    compileSmallProgram(dir, "prog");
    ASSERT_EQ(
        runProgram({programPath("strip"), "-o", dir.file("stripped"), dir.file("prog")}).m_ExitCode,
        0);
    const std::string elf = readTextFile(dir.file("stripped"));
    const std::size_t header = sectionHeader(elf, ".eh_frame");
    const std::size_t start = readLittle(elf, header + 0x18, 8);
    const std::size_t size = readLittle(elf, header + 0x20, 8);
    const std::string frames = elf.substr(start, size);
    // Version 1 and augmentation "zR", where every CIE of gcc's starts.
    const std::string cieStart("\x01zR\0", 4);
    ASSERT_EQ(frames.compare(8, 4, cieStart), 0) << "a CIE of version 1, \"zR\"";
    struct CCase {
        std::string m_Name;
        std::function<void(std::string&)> m_Damage;
    };
    const auto everyCie = [&](std::string& bytes, std::size_t at, char value) {
        for (std::size_t cie = frames.find(cieStart); cie != std::string::npos;
             cie = frames.find(cieStart, cie + 1)) {
            bytes[start + cie + at] = value;
        }
    };
    const std::vector<CCase> cases = {
        {"unknown augmentation", [&](std::string& bytes) { everyCie(bytes, 2, 'Q'); }},
        {"aligned addresses", [&](std::string& bytes) { everyCie(bytes, 8, 0x5b); }},
        {"huge first length",
         [&](std::string& bytes) { bytes.replace(start, 4, std::string("\xf0\xff\xff\x7f", 4)); }},
        {"all ones", [&](std::string& bytes) { bytes.replace(start, size, size, '\xff'); }}};
    const uint64_t entry = readLittle(elf, 0x18, 8);
    for (const CCase& test : cases) {
        std::string damaged = elf;
        test.m_Damage(damaged);
        const std::string name = "damaged" + std::to_string(&test - cases.data());
        writeTextFile(dir.file(name), damaged);
        const CRunResult run = runExporter({"-o", dir.file("out"), dir.file(name)});
        ASSERT_EQ(run.m_ExitCode, 0) << test.m_Name << ": " << run.m_Stderr;
        const CExportedProgram program(dir.file("out/" + name));
        EXPECT_NE(program.callGraph().getVertex(entry), CCallGraph::ms_InvalidVertex)
            << test.m_Name;
    }
}

// An address space too small for 1,024 thread stacks: the threads that start
// do the work of those that cannot, and the files are those of one thread.
TEST(ExportFailureTest, ThreadsThatCannotStartAreDoneWithout) {
    if (SANITIZED) {
        GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
    }
    CTempDir dir;
    compileSmallProgram(dir, "prog");
    const CRunResult one = runExporter({"-j", "1", "-o", dir.file("one"), dir.file("prog")});
    ASSERT_EQ(one.m_ExitCode, 0) << one.m_Stderr;
    CRunLimits limits;
    limits.m_AddressSpace = uint64_t{1} << 30;
    limits.m_Seconds = 120;
    const CRunResult many =
        runExporterLimited({"-j", "1024", "-o", dir.file("many"), dir.file("prog")}, limits);
    ASSERT_EQ(many.m_ExitCode, 0) << many.m_Stderr;
    for (const std::string extension : {".callGraph", ".flowGraphs"}) {
        EXPECT_TRUE(readTextFile(dir.file("one/prog" + extension)) ==
                    readTextFile(dir.file("many/prog" + extension)))
            << extension;
    }
}

} // namespace
