// Carrying function names over: which names go, the scripts' escaping, and
// the named copy of an ELF image built here byte by byte.
#include "elfnamedcopy.h"
#include "namescripts.h"
#include "nameselection.h"
#include "testsupport/modelfixtures.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <stdexcept>

namespace {

// Checks how function names are carried from one program to its matched partner. The first part
// builds small named programs from sketches, matches them by hand and compares the outcome chosen
// for each match in both directions. The second part feeds awkward names to the Ghidra, IDC and
// radare writers and compares the escaped text line by line. The last part assembles ELF images in
// memory, has function symbols added, and reads the result back through its own section headers.
struct CFunctionSketch {
    uint64_t m_Address;
    const char* m_Name; // null: unnamed
    // Becomes flag 0x08 of the vertex; a sketch that leaves it out describes an ordinary function.
    bool m_Library = false;
};

// A program of functions without blocks, named as sketched; unnamed ones
// are numbered from 0.
class CNamedProgram {
public:
    // The order matters: the call graph is loaded first because each flow graph takes a pointer to
    // it, and the flow graphs are attached once they all exist.
    explicit CNamedProgram(std::initializer_list<CFunctionSketch> functions) {
        CCallGraphFile file;
        file.m_ExeFilename = "test.exe";
        for (const CFunctionSketch& function : functions) {
            // A named library function such as printf gets 0x18, an unnamed ordinary one gets 0.
            const uint64_t flags =
                (function.m_Name != nullptr ? 0x10 : 0) | (function.m_Library ? 0x08 : 0);
            file.m_Vertices.push_back(
                {function.m_Address, 0, flags, 0,
                 function.m_Name != nullptr ? std::string("sym.") + function.m_Name : ""});
        }
        m_CallGraph = loadCallGraph(file);
        for (const CFunctionSketch& function : functions) {
            // The set holds plain pointers, so these objects live until the destructor deletes
            // them.
            m_FlowGraphs.insert(new CFlowGraph(m_CallGraph.get(), function.m_Address));
        }
        for (CFlowGraph* flowGraph : m_FlowGraphs) {
            m_CallGraph->attachFlowGraph(flowGraph);
        }
        for (const CFunctionSketch& function : functions) {
            // Moves the end of the number range on by one for each unnamed function. With a single
            // one, as in the primary below, the range holds just 0, and "0" is that function's
            // name.
            m_Unnamed.m_Next += function.m_Name == nullptr ? 1 : 0;
        }
    }
    // Runs before the members are destroyed, so the call graph that the flow graphs point to still
    // exists while they are deleted.
    ~CNamedProgram() { deleteFlowGraphs(m_FlowGraphs); }
    // A copy would hold the same flow graph pointers, and they would be deleted twice.
    CNamedProgram(const CNamedProgram&) = delete;
    CNamedProgram& operator=(const CNamedProgram&) = delete;

    // The address must be one of the sketched ones; the lookup result is dereferenced without a
    // check.
    CFlowGraph& function(uint64_t address) const {
        return *m_CallGraph->getFlowGraph(m_CallGraph->getVertex(address));
    }
    CNameSide side() const { return {*m_CallGraph, m_Unnamed}; }

private:
    std::unique_ptr<CCallGraph> m_CallGraph;
    CFlowGraphs m_FlowGraphs;
    CUnnamedNumbers m_Unnamed;
};

// The matches store the addresses of these two strings, so they have to outlive every match that
// names them.
const std::string STRONG = "function: strong step";
const std::string WEAK = "function: weak step";

// With the threshold of 0.9 used below, the strong step passes with 1.0 and every other step fails
// with 0.5.
double stepConfidence(std::string_view step) {
    return step == STRONG ? 1.0 : 0.5;
}

struct CExpectedName {
    uint64_t m_Target;
    const char* m_SourceName;
    EPortOutcome m_Outcome;
};

} // namespace

// The range of unnamed numbers includes its start and excludes its end: with 10 and 20, "10" and
// "19" are numbers of unnamed functions, "9" and "20" are real names. "010" is real although its
// value lies in the range. "sub_" is a placeholder only when hex digits alone follow, so
// "sub_40100G" and a bare "sub_" count as real.
TEST(NameSelectionTest, RealNamesAreNeitherNumbersOfUnnamedFunctionsNorPlaceholders) {
    const CUnnamedNumbers unnamed{10, 20};
    const std::vector<std::pair<const char*, bool>> cases = {
        {"main", true}, {"10", false},       {"19", false},         {"20", true},
        {"9", true},    {"010", true},       {"sub_401000", false}, {"sub_40100G", true},
        {"sub_", true}, {"nullsub_1", true}, {"", false},
    };
    for (const auto& [name, real] : cases) {
        EXPECT_EQ(isRealName(name, unnamed), real) << name;
    }
}

TEST(NameSelectionTest, EveryMatchGetsTheFirstOutcomeThatApplies) {
    const CNamedProgram primary({{0x1000, "main"},
                                 {0x1100, "helper"},
                                 {0x1200, "printf", true},
                                 {0x1300, nullptr},
                                 {0x1400, "alpha"},
                                 {0x1500, "weakly"},
                                 {0x1600, "twin"},
                                 {0x1700, "twin"},
                                 {0x1800, "same"},
                                 {0x1900, "taken"},
                                 {0x1a00, "alphaWeak"}});
    // 0x2a00 appears in no match. It is here because its name "taken" is already in use on this
    // side, so 0x2900 cannot be given the same one.
    const CNamedProgram secondary({{0x2000, nullptr},
                                   {0x2100, nullptr},
                                   {0x2200, "printf", true},
                                   {0x2300, nullptr},
                                   {0x2400, "beta"},
                                   {0x2500, nullptr},
                                   {0x2600, nullptr},
                                   {0x2700, nullptr},
                                   {0x2800, "same"},
                                   {0x2900, nullptr},
                                   {0x2a00, "taken"},
                                   {0x2b00, "gamma"}});
    CFunctionMatches matches;
    // Functions are paired by the same last digits, except that 0x1a00 goes with 0x2b00, since
    // 0x2a00 has to stay unmatched.
    const std::vector<std::tuple<uint64_t, uint64_t, const std::string*>> pairs = {
        {0x1000, 0x2000, &STRONG}, {0x1100, 0x2100, &STRONG}, {0x1200, 0x2200, &STRONG},
        {0x1300, 0x2300, &STRONG}, {0x1400, 0x2400, &STRONG}, {0x1500, 0x2500, &WEAK},
        {0x1600, 0x2600, &STRONG}, {0x1700, 0x2700, &STRONG}, {0x1800, 0x2800, &WEAK},
        {0x1900, 0x2900, &STRONG}, {0x1a00, 0x2b00, &WEAK}};
    for (const auto& [from, to, step] : pairs) {
        matches.emplace(primary.function(from), secondary.function(to), step);
    }

    const std::vector<CPortedName> names =
        selectPortedNames(primary.side(), secondary.side(), matches, false, 0.9, stepConfidence);
    // Where several outcomes fit, the list shows which comes first. printf is an import although
    // both names are alike; "same" is reported as named alike although its step is weak; "weakly"
    // and "alphaWeak" fall to the threshold.
    const std::vector<CExpectedName> expected = {
        {0x2000, "main", EPortOutcome::Ported},
        {0x2100, "helper", EPortOutcome::Ported},
        {0x2200, "printf", EPortOutcome::Import},
        {0x2300, "0", EPortOutcome::Unnamed},
        {0x2400, "alpha", EPortOutcome::Conflict},
        {0x2500, "weakly", EPortOutcome::BelowThreshold},
        {0x2600, "twin", EPortOutcome::TwoFunctions},
        {0x2700, "twin", EPortOutcome::TwoFunctions},
        {0x2800, "same", EPortOutcome::NamedAlike},
        {0x2900, "taken", EPortOutcome::TwoFunctions},
        // A conflict under the threshold is not worth reporting as one.
        {0x2b00, "alphaWeak", EPortOutcome::BelowThreshold},
    };
    // Must hold before the loop, which reads both lists by the same index.
    ASSERT_EQ(names.size(), expected.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(names[i].m_TargetAddress, expected[i].m_Target) << i;
        EXPECT_EQ(names[i].m_SourceName, expected[i].m_SourceName) << i;
        EXPECT_EQ(names[i].m_Outcome, expected[i].m_Outcome) << names[i].m_SourceName;
        EXPECT_EQ(names[i].m_StepConfidence, stepConfidence(names[i].m_Step));
    }
    // Entry 4 is the match of 0x1400 with 0x2400; a conflict reports the target's present name
    // along with the offered one.
    EXPECT_EQ(names[4].m_TargetName, "beta");

    // The other way the secondary's names are given, and the primary's kept.
    const std::vector<CPortedName> reverse =
        selectPortedNames(primary.side(), secondary.side(), matches, true, 0.9, stepConfidence);
    // Keyed by target address, which in this direction is the address in the primary.
    std::map<uint64_t, EPortOutcome> outcomes;
    for (const CPortedName& name : reverse) {
        outcomes[name.m_TargetAddress] = name.m_Outcome;
    }
    // 0x2000 has no name to give, so "main" stays where it is.
    EXPECT_EQ(outcomes[0x1000], EPortOutcome::Unnamed);
    EXPECT_EQ(outcomes[0x1400], EPortOutcome::Conflict);
    // Equal names are alike from either direction, so this outcome does not change.
    EXPECT_EQ(outcomes[0x1800], EPortOutcome::NamedAlike);
    EXPECT_EQ(reverse[4].m_SourceName, "beta");
    EXPECT_EQ(reverse[4].m_TargetName, "alpha");
}

TEST(NameScriptsTest, HostileNamesAreEscapedForEachFormat) {
    // One raw name and the text expected from each of the three writers; the IDC column includes
    // the surrounding quotes.
    struct CCase {
        std::string m_Name;
        const char* m_Ghidra;
        const char* m_Idc;
        const char* m_Radare;
    };
    const std::vector<CCase> cases = {
        {"plain_name", "plain_name", "\"plain_name\"", "plain_name"},
        {"operator new(unsigned long)", "operator_new(unsigned_long)",
         "\"operator new(unsigned long)\"", "operator_new_unsigned_long_"},
        {"say \"hi\"", "say_\"hi\"", "\"say \\\"hi\\\"\"", "say__hi_"},
        {"back\\slash", "back\\slash", "\"back\\\\slash\"", "back_slash"},
        {"two\nlines\r\tend", "two_lines__end", "\"two\\nlines\\r\\tend\"", "two_lines__end"},
        {"caf\xc3\xa9", "caf__", "\"caf\\xc3\\xa9\"", "caf__"},
        // No raw hex digit after a \x escape, whatever the escape's length:
        // the digits that follow one are escaped in turn.
        {"\xc3\xa9"
         "abc9z",
         "__abc9z", "\"\\xc3\\xa9\\x61\\x62\\x63\\x39z\"", "__abc9z"},
        {"#comment", "_comment", "\"#comment\"", "_comment"},
        {"9lives", "9lives", "\"9lives\"", "_9lives"},
        {"a;b@c|d>e`f$g~h", "a;b@c|d>e`f$g~h", "\"a;b@c|d>e`f$g~h\"", "a_b_c_d_e_f_g_h"},
        {"f.isra.0", "f.isra.0", "\"f.isra.0\"", "f.isra.0"},
        {std::string("del\x7f", 4), "del_", "\"del\\x7f\"", "del_"},
    };
    std::vector<CNamedFunction> functions;
    uint64_t address = 0x401000;
    for (const CCase& c : cases) {
        EXPECT_EQ(ghidraSymbolName(c.m_Name), c.m_Ghidra) << c.m_Name;
        EXPECT_EQ(idcStringLiteral(c.m_Name), c.m_Idc) << c.m_Name;
        EXPECT_EQ(radareFlagName(c.m_Name), c.m_Radare) << c.m_Name;
        // The first function gets size 0, which stands for an unknown size and changes its radare
        // line; the others are 0x10 long.
        functions.push_back({address, address == 0x401000 ? 0u : 0x10u, c.m_Name});
        address += 0x10;
    }

    // A line break that slipped through the escaping would split an entry in two and show up in
    // the line counts below.
    const auto linesOf = [](const std::string& text) {
        std::vector<std::string> lines;
        std::istringstream stream(text);
        for (std::string line; std::getline(stream, line);) {
            lines.push_back(line);
        }
        return lines;
    };
    std::ostringstream ghidra;
    writeGhidraSymbols(ghidra, functions);
    std::ostringstream idc;
    // The title has a line break as well: it must become a space, or "from a to b" would leave the
    // comment and stand in the script as code.
    writeIdcScript(idc, functions, "names\nfrom a to b");
    std::ostringstream radare;
    writeRadareScript(radare, functions, "names\nfrom a to b");
    const std::vector<std::string> ghidraLines = linesOf(ghidra.str());
    const std::vector<std::string> idcLines = linesOf(idc.str());
    const std::vector<std::string> radareLines = linesOf(radare.str());
    ASSERT_EQ(ghidraLines.size(), cases.size());
    // One title line, then two lines for each function, so function i has its flag at 1 + 2 * i
    // and its afn line at 2 + 2 * i.
    ASSERT_EQ(radareLines.size(), 1 + 2 * cases.size());
    EXPECT_EQ(idcLines.front(), "// names from a to b");
    EXPECT_EQ(radareLines.front(), "# names from a to b");
    EXPECT_EQ(radareLines[1], "f plain_name @ 0x401000"); // size unknown
    for (std::size_t i = 0; i < cases.size(); ++i) {
        std::ostringstream text;
        // The scripts write addresses in hex, so the second function, for example, is looked for
        // as 401010.
        text << std::hex << functions[i].m_Address;
        const std::string hexAddress = text.str();
        EXPECT_EQ(ghidraLines[i], std::string(cases[i].m_Ghidra) + " " + hexAddress + " f");
        const std::string call =
            "    named = named + port(0x" + hexAddress + ", " + cases[i].m_Idc + ");";
        // Looks for the call anywhere in the script, since its line position is not part of what
        // is checked, but it must occur exactly once.
        EXPECT_EQ(std::count(idcLines.begin(), idcLines.end(), call), 1) << call;
        // The first function has no size and was compared above; the others carry their size in
        // decimal, 16 for 0x10.
        if (i > 0) {
            EXPECT_EQ(radareLines[1 + 2 * i],
                      "f " + std::string(cases[i].m_Radare) + " 16 @ 0x" + hexAddress);
        }
        EXPECT_EQ(radareLines[2 + 2 * i],
                  "afn " + std::string(cases[i].m_Radare) + " @ 0x" + hexAddress);
    }
    // The last line but one reports the result. The backslash is doubled because the script must
    // contain the two characters \n, not a line break.
    EXPECT_EQ(idcLines[idcLines.size() - 2],
              "    msg(\"%d of " + std::to_string(cases.size()) + " names set\\n\", named);");
}

namespace {

// An ELF64 image of either byte order with a null section, .text at 0x1000 (file
// offset 0x100, 0x40 bytes) and .shstrtab, optionally with a .symtab/.strtab
// holding one local symbol "old" at 0x1000.
std::string makeElf64(bool withSymbols, bool bigEndian) {
    // Zero-filled, so every field not written below reads as 0. The parts do not overlap: .text at
    // 0x100, symbol names at 0x180, symbols at 0x1C0, section names at 0x200, and section headers
    // at 0x300, where five of 64 bytes end at 0x440.
    std::string image(0x480, '\0');
    // Writes the lowest `width` bytes of the value. For a width of 2 the first byte gets shift 8
    // in a big-endian image and shift 0 in a little-endian one.
    const auto put = [&image, bigEndian](std::size_t at, std::size_t width, uint64_t value) {
        for (std::size_t i = 0; i < width; ++i) {
            const std::size_t shift = 8 * (bigEndian ? width - 1 - i : i);
            image[at + i] = static_cast<char>((value >> shift) & 0xFF);
        }
    };
    // The literal is split because E is a hex digit and would otherwise be read as part of the
    // \x7f escape.
    image.replace(0, 4,
                  "\x7f"
                  "ELF");
    image[4] = 2; // 64-bit
    image[5] = bigEndian ? 2 : 1;
    image[6] = 1;
    put(16, 2, 2);    // ET_EXEC
    put(18, 2, 0x3E); // x86-64
    put(52, 2, 64);   // e_ehsize
    // The length is given because the text contains zero bytes, at the first of which a plain
    // conversion would stop. Counting from 0, ".text" starts at 1 and ".shstrtab" at 7.
    std::string names = std::string("\0.text\0.shstrtab\0", 17);
    const std::size_t symtabName = names.size();
    // Added even when there are no symbols; the names are then simply not referred to. ".symtab"
    // takes 8 bytes with its zero, so ".strtab" starts 8 after it.
    names += std::string(".symtab\0.strtab\0", 16);
    image.replace(0x200, names.size(), names);
    const std::size_t sectionTable = 0x300;
    // Fills one 64-byte section header. Index 0 is never written, which leaves the all-zero null
    // section that the format requires.
    const auto section = [&](std::size_t index, uint32_t name, uint32_t type, uint64_t flags,
                             uint64_t address, uint64_t offset, uint64_t size, uint32_t link,
                             uint32_t info, uint64_t entrySize) {
        const std::size_t at = sectionTable + index * 64;
        put(at, 4, name);
        put(at + 4, 4, type);
        put(at + 8, 8, flags);
        put(at + 16, 8, address);
        put(at + 24, 8, offset);
        put(at + 32, 8, size);
        put(at + 40, 4, link);
        put(at + 44, 4, info);
        put(at + 48, 8, 1);
        put(at + 56, 8, entrySize);
    };
    section(1, 1, 1, 6, 0x1000, 0x100, 0x40, 0, 0, 0);    // .text
    section(2, 7, 3, 0, 0, 0x200, names.size(), 0, 0, 0); // .shstrtab
    std::size_t count = 3;
    if (withSymbols) {
        // Name offset 0 is the empty string, so "old" sits at offset 1.
        image.replace(0x180, 5, std::string("\0old\0", 5));
        // Symbol 1: "old", local function in .text.
        put(0x1C0 + 24, 4, 1);
        // One byte, so it needs no byte order: the upper half is the binding, 0 for local, and the
        // lower half the type, 2 for a function.
        image[0x1C0 + 24 + 4] = 2;
        put(0x1C0 + 24 + 6, 2, 1);
        put(0x1C0 + 24 + 8, 8, 0x1000);
        put(0x1C0 + 24 + 16, 8, 0x10);
        // 48 bytes are two entries of 24, the null symbol and "old". The link 4 is the section
        // holding the names, and the info 2 is the index of the first symbol that is not local.
        section(3, static_cast<uint32_t>(symtabName), 2, 0, 0, 0x1C0, 48, 4, 2, 24);
        section(4, static_cast<uint32_t>(symtabName + 8), 3, 0, 0, 0x180, 5, 0, 0, 0);
        count = 5;
    }
    put(40, 8, sectionTable); // e_shoff
    put(58, 2, 64);           // e_shentsize
    put(60, 2, count);        // e_shnum
    // Index of .shstrtab, through which readers resolve the section names.
    put(62, 2, 2);            // e_shstrndx
    return image;
}

// The field at `at` of an ELF image, in the image's byte order.
uint64_t readField(const std::string& image, std::size_t at, std::size_t width) {
    const bool bigEndian = image[5] == 2;
    uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        const std::size_t shift = 8 * (bigEndian ? width - 1 - i : i);
        // Without the cast to unsigned char, a byte of 0x80 or more could be sign-extended and set
        // all the higher bits of the value.
        value |= static_cast<uint64_t>(static_cast<unsigned char>(image[at + i])) << shift;
    }
    return value;
}

// (name, value, size, info, section) of every symbol of the copy's symbol
// table, read back through the section headers the copy points at.
std::vector<std::tuple<std::string, uint64_t, uint64_t, int, int>>
symbolsOf(const std::string& image) {
    const uint64_t table = readField(image, 40, 8);
    const uint64_t count = readField(image, 60, 2);
    std::vector<std::tuple<std::string, uint64_t, uint64_t, int, int>> symbols;
    for (uint64_t i = 0; i < count; ++i) {
        const std::size_t at = table + i * 64;
        // Type 2 marks a symbol table; other sections are passed over, and an image without one
        // gives an empty list.
        if (readField(image, at + 4, 4) != 2) {
            continue;
        }
        const uint64_t offset = readField(image, at + 24, 8);
        const uint64_t size = readField(image, at + 32, 8);
        // The link of a symbol table is the section index of its string table, so the names are
        // found through that section's header.
        const uint64_t link = readField(image, at + 40, 4);
        const uint64_t strings = readField(image, table + link * 64 + 24, 8);
        for (uint64_t s = 0; s < size / 24; ++s) {
            const std::size_t symbol = offset + s * 24;
            // Each name ends at its zero byte, so building a string from the pointer reads exactly
            // one name.
            symbols.emplace_back(image.c_str() + strings + readField(image, symbol, 4),
                                 readField(image, symbol + 8, 8), readField(image, symbol + 16, 8),
                                 static_cast<unsigned char>(image[symbol + 4]),
                                 static_cast<int>(readField(image, symbol + 6, 2)));
        }
    }
    return symbols;
}

} // namespace

TEST(ElfNamedCopyTest, SymbolsAreAddedAfterTheImageWhichStaysAsItWas) {
    for (const auto& [withSymbols, bigEndian] :
         {std::pair{false, false}, {true, false}, {false, true}, {true, true}}) {
        SCOPED_TRACE(std::string(withSymbols ? "with a symbol table" : "stripped") +
                     (bigEndian ? ", big-endian" : ", little-endian"));
        // Kept apart from the copy, because the checks below compare the two byte by byte.
        const std::string image = makeElf64(withSymbols, bigEndian);
        // Passed out of address order, and with 0x5000 outside every section, to show how the new
        // symbols are sorted and what section such a symbol gets.
        const std::string copy = addFunctionSymbols(
            image, {{0x1020, 0x20, "second"}, {0x1000, 0x10, "first"}, {0x5000, 4, "nowhere"}},
            "test.elf");
        ASSERT_GT(copy.size(), image.size());
        // Only e_shoff, e_shnum and e_shstrndx (and nothing after the header)
        // differ in the original bytes.
        for (std::size_t i = 64; i < image.size(); ++i) {
            ASSERT_EQ(copy[i], image[i]) << "offset " << i;
        }
        // The first 40 bytes end just before e_shoff, the first header field that may change.
        EXPECT_EQ(copy.substr(0, 40), image.substr(0, 40));
        using CSymbol = std::tuple<std::string, uint64_t, uint64_t, int, int>;
        // A symbol table starts with an empty entry, in a new table as well as in an extended one.
        std::vector<CSymbol> expected = {{"", 0, 0, 0, 0}};
        if (withSymbols) {
            // The existing local symbol stays in front of the new global ones; the format wants
            // all local symbols first.
            expected.emplace_back("old", 0x1000, 0x10, 2, 1);
        }
        // 0x12 is a global function: binding 1 in the upper half, type 2 in the lower. Section 1
        // is .text, which covers 0x1000 to 0x103F.
        expected.emplace_back("first", 0x1000, 0x10, 0x12, 1);
        expected.emplace_back("second", 0x1020, 0x20, 0x12, 1);
        // No section contains 0x5000, so the symbol is marked absolute with the reserved index
        // 0xFFF1.
        expected.emplace_back("nowhere", 0x5000, 4, 0x12, 0xFFF1);
        EXPECT_EQ(symbolsOf(copy), expected);
        // The stripped image has 3 sections and gains 2; the other already has 5, and its count
        // must not grow.
        EXPECT_EQ(readField(copy, 60, 2), 5u); // .symtab and .strtab, new or kept
    }
}

TEST(ElfNamedCopyTest, ImagesThatAreNotElfOrDamagedAreRefusedByName) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"MZ\x90\x00 not elf", "prog.exe: not an ELF file"},
        {"\x7f"
         "ELF\x02\x01",
         "prog.exe: the ELF header is cut short"},
        {"\x7f"
         "ELF\x03\x01" +
             std::string(60, '\0'),
         "prog.exe: unknown ELF class 3 or byte order 1"},
    };
    for (const auto& [image, message] : cases) {
        try {
            // The last argument serves as the file's name in messages, so each expected text
            // starts with it.
            addFunctionSymbols(image, {{0x1000, 1, "f"}}, "prog.exe");
            ADD_FAILURE() << message;
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(error.what(), message);
        }
    }
    std::string truncated = makeElf64(false, false);
    // Cuts the image inside the section headers: they start at 0x300 and three of them need space
    // up to 0x3C0. This must be refused even with no function to add.
    truncated.resize(0x320);
    EXPECT_THROW(addFunctionSymbols(truncated, {}, "prog.exe"), std::runtime_error);
}
