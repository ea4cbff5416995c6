// velmora-export on damaged Windows programs: a MinGW-w64 build truncated at
// many offsets and with its headers, section table and directories bent
// gives exit code 1, one message naming the file and the fault, and no
// output file.
#include "exportedprogram.h"

#include <boost/filesystem.hpp>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Source of the intact executable from which the damaged copies are made. Its imports give the
// file import descriptors for the damages to bend.
const char* const PROGRAM = R"(
#include <stdio.h>
__declspec(dllimport) unsigned long __stdcall GetTickCount(void);
__attribute__((noinline)) int twice(int x) { return 2 * x; }
int main(int argc, char **argv) {
    printf("%d %s %lu\n", twice(argc), argv[0], GetTickCount());
    return 0;
}
)";

// Little-endian read. The casts matter where char is signed: a byte 0x80 would otherwise extend to
// 0xFFFFFF80 and overwrite the upper bits of the result. An offset past the end throws from at().
uint32_t get16(const std::string& bytes, std::size_t at) {
    return static_cast<uint8_t>(bytes.at(at)) | (static_cast<uint8_t>(bytes.at(at + 1)) << 8);
}

// The low half comes first: bytes 78 56 34 12 give 0x5678 | 0x1234 << 16 = 0x12345678.
uint32_t get32(const std::string& bytes, std::size_t at) {
    return get16(bytes, at) | (get16(bytes, at + 2) << 16);
}

// Overwrites in place and never grows the string; bits of the value above the low 16 are dropped.
void put16(std::string& bytes, std::size_t at, uint32_t value) {
    bytes.at(at) = static_cast<char>(value & 0xFF);
    bytes.at(at + 1) = static_cast<char>((value >> 8) & 0xFF);
}

void put32(std::string& bytes, std::size_t at, uint32_t value) {
    put16(bytes, at, value & 0xFFFF);
    put16(bytes, at + 2, value >> 16);
}

// Where the fields of a well-formed PE file lie.
struct CLayout {
    // Offset 0x3C holds the position of the PE signature. The optional header follows 24 bytes
    // later, after the 4-byte signature and the 20-byte COFF header, and the section table starts
    // where the optional header's stated size ends. The bytes must be those of an intact file, as
    // nothing is validated here.
    explicit CLayout(const std::string& bytes)
        : m_Pe(get32(bytes, 0x3C)), m_Optional(m_Pe + 24), m_OptionalSize(get16(bytes, m_Pe + 20)),
          m_Sections(m_Optional + m_OptionalSize), m_SectionCount(get16(bytes, m_Pe + 6)),
          m_Plus(get16(bytes, m_Optional) == 0x20B) {}

    // Entries are 8 bytes, an RVA followed by a size. They start at 112 in PE32+ and at 96 in
    // PE32, so directory 1 of a PE32+ file lies at m_Optional + 120.
    std::size_t directory(unsigned index) const {
        return m_Optional + (m_Plus ? 112 : 96) + 8 * index;
    }
    std::size_t section(unsigned index) const { return m_Sections + 40 * index; }
    // The file offset of `rva`, through the section table.
    std::size_t fileOffset(const std::string& bytes, uint32_t rva) const {
        // Matches against the size of the section's bytes in the file, not its size in memory, so
        // the result points at stored data. With a section at RVA 0x2000, raw size 0x400 and file
        // offset 0x600, RVA 0x2010 gives 0x610. Testing rva >= start first keeps the subtraction
        // from wrapping.
        for (unsigned i = 0; i < m_SectionCount; ++i) {
            const uint32_t start = get32(bytes, section(i) + 12);
            if (rva >= start && rva - start < get32(bytes, section(i) + 16)) {
                return get32(bytes, section(i) + 20) + (rva - start);
            }
        }
        throw std::runtime_error("RVA outside the sections");
    }

    // Members are initialised in the order of declaration, and the later ones are computed from
    // m_Pe and m_Optional, so these must stay in front.
    std::size_t m_Pe;
    std::size_t m_Optional;
    std::size_t m_OptionalSize;
    std::size_t m_Sections;
    unsigned m_SectionCount;
    bool m_Plus;
};

// One way to spoil a good file. m_Change edits a copy of its bytes using the layout of the intact
// file, so it can still find fields after overwriting others. m_Name goes into file and directory
// names and must be unique within the list.
struct CDamage {
    std::string m_Name;
    std::function<void(std::string&, const CLayout&)> m_Change;
    const char* m_Reason; // a part of the message
};

// Far beyond the small test program, whether used as an RVA or as a file offset, yet low enough
// that adding a small size does not wrap 32 bits.
constexpr uint32_t FAR = 0x7FFFFF00;

std::vector<CDamage> damages(const std::string& good) {
    const CLayout layout(good);
    std::vector<CDamage> list;
    const std::size_t firstRaw = get32(good, layout.section(0) + 20);
    for (const std::size_t size :
         {std::size_t{2}, std::size_t{0x40}, layout.m_Pe + 4, layout.m_Pe + 30,
          layout.m_Optional + 60, layout.m_Sections + 20, layout.section(layout.m_SectionCount) - 1,
          firstRaw + 10, good.size() / 2, good.size() - 1}) {
        list.push_back({"truncated-" + std::to_string(size),
                        [size](std::string& bytes, const CLayout&) { bytes.resize(size); },
                        "truncated"});
    }
    const auto field32 = [](std::function<std::size_t(const std::string&, const CLayout&)> at,
                            uint32_t value) {
        return [at, value](std::string& bytes, const CLayout& where) {
            put32(bytes, at(bytes, where), value);
        };
    };
    const auto fixed = [](std::size_t offset) {
        return [offset](const std::string&, const CLayout&) { return offset; };
    };
    const auto importDescriptor = [](std::size_t field) {
        return [field](const std::string& bytes, const CLayout& where) {
            return where.fileOffset(bytes, get32(bytes, where.directory(1))) + field;
        };
    };
    list.push_back({"far-pe-header", field32(fixed(0x3C), FAR), "the PE header at offset"});
    // Executable sections without raw data, or with bytes that decode as no
    // instruction: functions are found, but there is no code to export.
    const auto eachCodeSection = [](std::function<void(std::string&, std::size_t)> change) {
        return [change](std::string& bytes, const CLayout& where) {
            for (unsigned i = 0; i < where.m_SectionCount; ++i) {
                if ((get32(bytes, where.section(i) + 36) & 0x20000000) != 0) {
                    change(bytes, where.section(i));
                }
            }
        };
    };
    list.push_back({"code-without-raw-data",
                    eachCodeSection([](std::string& bytes, std::size_t at) {
                        put32(bytes, at + 16, 0);
                        put32(bytes, at + 20, 0);
                    }),
                    "no code to export: not one instruction decodes"});
    list.push_back({"code-of-0xff", eachCodeSection([](std::string& bytes, std::size_t at) {
                        bytes.replace(get32(bytes, at + 20), get32(bytes, at + 16),
                                      get32(bytes, at + 16), '\xFF');
                    }),
                    "no code to export: not one instruction decodes"});
    list.push_back({"no-pe-signature",
                    [](std::string& bytes, const CLayout& where) { bytes[where.m_Pe] = 'X'; },
                    "no PE signature"});
    list.push_back(
        {"arm-machine",
         [](std::string& bytes, const CLayout& where) { put16(bytes, where.m_Pe + 4, 0x1C4); },
         "unsupported PE machine 0x1c4"});
    list.push_back(
        {"bad-magic",
         [](std::string& bytes, const CLayout& where) { put16(bytes, where.m_Optional, 0x107); },
         "unknown magic 0x107"});
    list.push_back(
        {"short-optional-header",
         [](std::string& bytes, const CLayout& where) { put16(bytes, where.m_Pe + 20, 90); },
         "optional header"});
    list.push_back({"many-directories",
                    [](std::string& bytes, const CLayout& where) {
                        put16(bytes, where.m_Pe + 20, where.m_Plus ? 120 : 104);
                        put32(bytes, where.directory(0) - 4, 16);
                    },
                    "data directories do not fit"});
    list.push_back(
        {"no-sections",
         [](std::string& bytes, const CLayout& where) { put16(bytes, where.m_Pe + 6, 0); },
         "no sections"});
    list.push_back(
        {"far-section-table",
         [](std::string& bytes, const CLayout& where) { put16(bytes, where.m_Pe + 6, 0xFFFF); },
         "the section table"});
    list.push_back(
        {"far-section-bytes",
         [](std::string& bytes, const CLayout& where) { put32(bytes, where.section(0) + 20, FAR); },
         "lies outside the file"});
    list.push_back({"overlapping-sections",
                    [](std::string& bytes, const CLayout& where) {
                        put32(bytes, where.section(1) + 12, get32(bytes, where.section(0) + 12));
                    },
                    "overlap"});
    list.push_back({"wrapping-section",
                    [](std::string& bytes, const CLayout& where) {
                        put32(bytes, where.section(0) + 12, 0xFFFFF000);
                    },
                    "wraps around"});
    list.push_back(
        {"entry-outside-code",
         [](std::string& bytes, const CLayout& where) { put32(bytes, where.m_Optional + 16, FAR); },
         "entry point"});
    list.push_back(
        {"far-import-directory",
         [](std::string& bytes, const CLayout& where) { put32(bytes, where.directory(1), FAR); },
         "the import directory"});
    list.push_back({"far-dll-name", field32(importDescriptor(12), FAR),
                    "the DLL name of import descriptor 0"});
    list.push_back(
        {"far-lookup-table", field32(importDescriptor(0), FAR), "the import lookup table"});
    list.push_back(
        {"no-address-table", field32(importDescriptor(16), 0), "no import address table"});
    list.push_back({"far-export-directory",
                    [](std::string& bytes, const CLayout& where) {
                        put32(bytes, where.directory(0), FAR);
                        put32(bytes, where.directory(0) + 4, 40);
                    },
                    "the export directory"});
    list.push_back(
        {"far-tls-directory",
         [](std::string& bytes, const CLayout& where) { put32(bytes, where.directory(9), FAR); },
         "the TLS directory"});
    list.push_back({"far-delay-import-directory",
                    [](std::string& bytes, const CLayout& where) {
                        put32(bytes, where.directory(13), FAR);
                        put32(bytes, where.directory(13) + 4, 32);
                    },
                    "the delay-load import directory"});
    list.push_back({"far-symbol-table",
                    [](std::string& bytes, const CLayout& where) {
                        put32(bytes, where.m_Pe + 12, FAR);
                        put32(bytes, where.m_Pe + 16, 10);
                    },
                    "the COFF symbol table"});
    if (!layout.m_Plus) {
        list.push_back({"far-relocation-directory",
                        [](std::string& bytes, const CLayout& where) {
                            put32(bytes, where.directory(5), FAR);
                        },
                        "the base relocation directory"});
        list.push_back({"bad-relocation-block",
                        [](std::string& bytes, const CLayout& where) {
                            const std::size_t block =
                                where.fileOffset(bytes, get32(bytes, where.directory(5)));
                            put32(bytes, block + 4, 3);
                        },
                        "block 0 has size 3"});
    }
    if (layout.m_Plus) {
        list.push_back({"far-exception-directory",
                        [](std::string& bytes, const CLayout& where) {
                            put32(bytes, where.directory(3), FAR);
                        },
                        "the exception directory"});
        list.push_back({"reversed-runtime-function",
                        [](std::string& bytes, const CLayout& where) {
                            const std::size_t entry =
                                where.fileOffset(bytes, get32(bytes, where.directory(3)));
                            put32(bytes, entry + 4, get32(bytes, entry) - 1);
                        },
                        "exception directory entry 0"});
    }
    return list;
}

// The parameter is the tool prefix, with its closing hyphen.
class CPeFailureTest : public testing::TestWithParam<const char*> {};

TEST_P(CPeFailureTest, DamagedFilesAreRefusedWithNothingWritten) {
    const std::string compiler = std::string(GetParam()) + "gcc";
    // programPath gives back its argument unchanged when it finds no such program.
    if (programPath(compiler) == compiler) {
        GTEST_SKIP() << compiler << " is not installed (scripts/install-deps.sh installs it)";
    }
    CTempDir dir;
    writeTextFile(dir.file("program.c"), PROGRAM);
    ASSERT_EQ(compileProgram(compiler, {"-O2", "-s"}, dir.file("program.c"), dir.file("good.exe")),
              "");
    const std::string good = readTextFile(dir.file("good.exe"));
    // The intact file must export first; otherwise a refusal below could have a cause other than
    // the damage.
    const CRunResult control = runExporter({"-o", dir.file("out-good"), dir.file("good.exe")});
    ASSERT_EQ(control.m_ExitCode, 0) << control.m_Stderr;

    for (const CDamage& damage : damages(good)) {
        std::string bytes = good;
        damage.m_Change(bytes, CLayout(good));
        const std::string path = dir.file(damage.m_Name + ".exe");
        writeTextFile(path, bytes);
        const std::string out = dir.file("out-" + damage.m_Name);
        // Each case gets its own directory, made beforehand, so that listing it afterwards shows
        // just what this run left behind.
        boost::filesystem::create_directory(out);
        const CRunResult run = runExporter({"-o", out, path});
        EXPECT_EQ(run.m_ExitCode, 1) << damage.m_Name << ": " << run.m_Stderr;
        // The message is taken from the file's path to the end of that line, so the reason must
        // stand on the same line as the path. The assertion guards the substr call, which would
        // throw on npos.
        const std::size_t line = run.m_Stderr.find(path + ": ");
        ASSERT_NE(line, std::string::npos) << damage.m_Name << ": " << run.m_Stderr;
        const std::string message = run.m_Stderr.substr(line, run.m_Stderr.find('\n', line) - line);
        EXPECT_NE(message.find(damage.m_Reason), std::string::npos)
            << damage.m_Name << ": " << message;
        EXPECT_EQ(namesIn(out), std::vector<std::string>{}) << damage.m_Name;
    }
}

INSTANTIATE_TEST_SUITE_P(MinGW, CPeFailureTest,
                         testing::Values("x86_64-w64-mingw32-", "i686-w64-mingw32-"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             // GoogleTest allows no hyphens in parameter names, so only the part
                             // before the first one is kept: "x86_64" has 6 characters, "i686" has
                             // 4.
                             return std::string(info.param).substr(0, info.param[0] == 'x' ? 6 : 4);
                         });

} // namespace
