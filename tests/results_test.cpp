// Single diffs run as a user would run them: the results files of every
// output switch checked against the programs that were diffed, and output
// failures.
#include "inputfilewriter.h"
#include "syntheticprogram.h"
#include "testsupport/gunzip.h"
#include "testsupport/testutil.h"

#include <boost/filesystem.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <pugixml.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace fs = boost::filesystem;

namespace {

// Runs the built program as a child process on generated pairs of programs and compares its output
// with the data the input was made from. writeProgramFiles renders a synthetic program into the
// two input files and returns the same data as a CProgramFiles, from which checkFunction counts
// blocks, edges and instructions again. CResultsTest holds the sandbox directories; a test has to
// write its input files there before it starts a diff, usually through velmora(), or through run()
// when the command needs a wrapper. One large test ties all output formats to each other, and the
// rest cover the choice of files, a diff without matches, failing writes and signals.
const uint64_t ABOVE_4_GIB = 0x100000000;

// What was written for one executable, by entry point address.
struct CProgramFiles {
    CCallGraphFile m_CallGraph;
    std::map<uint64_t, CFlowGraphFileRecord> m_Records;

    // An address that is not in the call graph throws, so a results file naming a function that
    // does not exist ends the test with an error. The reference points into m_CallGraph and is
    // valid only as long as that is unchanged.
    const CCallGraphFileVertex& vertex(uint64_t address) const {
        for (const CCallGraphFileVertex& vertex : m_CallGraph.m_Vertices) {
            if (vertex.m_Address == address) {
                return vertex;
            }
        }
        throw std::logic_error("no function at " + std::to_string(address));
    }
    // Blocks, instructions and edges of a function (0 without a record).
    uint32_t blocks(uint64_t address) const {
        const auto found = m_Records.find(address);
        return found == m_Records.end() ? 0 : static_cast<uint32_t>(found->second.m_Blocks.size());
    }
    uint32_t instructions(uint64_t address) const {
        uint32_t count = 0;
        if (const auto found = m_Records.find(address); found != m_Records.end()) {
            for (const CFlowGraphFileBlock& block : found->second.m_Blocks) {
                count += static_cast<uint32_t>(block.m_Instructions.size());
            }
        }
        return count;
    }
    uint32_t edges(uint64_t address) const {
        const auto found = m_Records.find(address);
        return found == m_Records.end() ? 0 : static_cast<uint32_t>(found->second.m_Edges.size());
    }
    // Unlike the counts above, a missing function or block throws here instead of counting as 0,
    // because the caller has taken both addresses from a result that claims they exist.
    uint32_t blockInstructions(uint64_t function, uint64_t block) const {
        for (const CFlowGraphFileBlock& candidate : m_Records.at(function).m_Blocks) {
            if (candidate.m_Address == block) {
                return static_cast<uint32_t>(candidate.m_Instructions.size());
            }
        }
        throw std::logic_error("no block at " + std::to_string(block));
    }
    // The direction counts: an edge from A to B does not answer for B to A. Several edges between
    // the same two blocks count as one, and a function without a record throws.
    bool hasEdge(uint64_t function, uint64_t source, uint64_t target) const {
        for (const CFlowGraphFileEdge& edge : m_Records.at(function).m_Edges) {
            if (edge.m_Source == source && edge.m_Target == target) {
                return true;
            }
        }
        return false;
    }
    uint32_t totalEdges() const {
        uint32_t count = 0;
        for (const auto& [address, record] : m_Records) {
            count += static_cast<uint32_t>(record.m_Edges.size());
        }
        return count;
    }
};

// Writes `program` at `base` with every address moved up by `offset`, as a
// call graph file of `version`, with `hash` as the executable's hash when
// one is given.
CProgramFiles writeProgramFiles(const CSyntheticProgram& program, const std::string& base,
                                uint64_t offset, uint32_t version, const std::string& hash = "") {
    CProgramFiles files;
    files.m_CallGraph = renderCallGraph(program);
    // The version decides what the file can hold, but the returned copy keeps every field. For
    // version 1 a test must therefore not expect the executable name and hash of the copy in the
    // results.
    files.m_CallGraph.m_Version = version;
    if (!hash.empty()) {
        files.m_CallGraph.m_ExeHash = hash;
    }
    for (CCallGraphFileVertex& vertex : files.m_CallGraph.m_Vertices) {
        vertex.m_Address += offset;
    }
    // All three addresses of a call move by the same offset as the vertices, so every edge still
    // points at a function of the graph.
    for (CCallGraphFileEdge& edge : files.m_CallGraph.m_Edges) {
        edge.m_Source += offset;
        edge.m_CallSite += offset;
        edge.m_Target += offset;
    }
    std::vector<CFlowGraphFileRecord> records = renderFlowGraphs(program);
    for (CFlowGraphFileRecord& record : records) {
        record.m_EntryPoint += offset;
        for (CFlowGraphFileBlock& block : record.m_Blocks) {
            block.m_Address += offset;
            for (CFlowGraphFileInstruction& instruction : block.m_Instructions) {
                instruction.m_Address += offset;
                // Zero marks an instruction without a call target. Moving it as well would turn it
                // into a call to the offset itself, 0x100000000 for the programs placed above 4
                // GiB.
                if (instruction.m_CallTarget != 0) {
                    instruction.m_CallTarget += offset;
                }
            }
        }
        for (CFlowGraphFileEdge& edge : record.m_Edges) {
            edge.m_Source += offset;
            edge.m_Target += offset;
        }
        // Stored under the moved entry point, the address under which the results name the
        // function. It is a copy because the list itself is still written below.
        files.m_Records[record.m_EntryPoint] = record;
    }
    writeCallGraphFile(base + ".callGraph", files.m_CallGraph);
    writeFlowGraphsFile(base + ".flowGraphs", records);
    return files;
}

// Gives the function `id` of both programs the symbol `name`.
void rename(CSyntheticProgram& primary, CSyntheticProgram& secondary, uint32_t id,
            const std::string& name) {
    // Both sides have to carry the same name, since a name on one side alone could not be checked
    // against the other. A side that lacks the id is left as it is.
    for (CSyntheticProgram* program : {&primary, &secondary}) {
        for (CSyntheticFunction& function : program->m_Functions) {
            if (function.m_Id == id) {
                function.m_Name = name;
            }
        }
    }
}

// A function's name as the call graph reader gives it: without the module
// prefix up to the first '.'.
std::string readName(const std::string& name) {
    // Only the first dot counts: "a.b.c" becomes "b.c". A name without a dot, such as
    // "Tree<int>::operator&", is returned whole.
    const std::size_t dot = name.find('.');
    return dot == std::string::npos ? name : name.substr(dot + 1);
}

uint64_t hexValue(const char* text) {
    // Parsing stops at the first character that is not a hexadecimal digit, so a whole log line
    // that begins with an address can be passed in. Text that does not begin with a number throws.
    return std::stoull(text, nullptr, 16);
}

std::string isoAddress(uint64_t address) {
    char text[24];
    // Eight is the smallest width, not a limit: 0x1234 gives "00001234", while 0x100001234 keeps
    // its nine digits. The per-function files are named in this form.
    std::snprintf(text, sizeof text, "%08llx", static_cast<unsigned long long>(address));
    return text;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream stream(text);
    // A line break at the end of the text does not produce an extra empty line.
    for (std::string line; std::getline(stream, line);) {
        result.push_back(line);
    }
    return result;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A sandbox with its own configuration bases, the shipped configuration
// given with -c, and two programs: "old&<1>.exe" (call graph version 3) and
// "new.exe" (version 1, so without executable name and hash), both placed
// above 4 GiB, with two functions whose names need escaping.
class CResultsTest : public testing::Test {
protected:
    // The names of the results files are built from the base names of the two inputs, so the
    // characters that XML must escape also occur in the paths.
    static constexpr const char* PAIR = "old&<1>.exe vs new.exe";
    static constexpr const char* OPERATOR_NAME = "Tree<int>::operator&";
    // Looks escaped already. Its ampersand has to be escaped once more, giving a&amp;amp;b in the
    // document, or a reader would get back "a&b" instead of this name.
    static constexpr const char* ENTITY_NAME = "a&amp;b";
    // Not a digest: the hash field holds whatever the input file says.
    static constexpr const char* HOSTILE_HASH = "0011223344556677<&>\"'";

    // The configuration is copied into the sandbox so that a test can replace it without touching
    // the source tree.
    void SetUp() override {
        fs::create_directories(m_Root.file("in"));
        fs::create_directories(m_Root.file("out"));
        writeTextFile(m_Root.file("Corvane.xml"),
                      readTextFile(std::string(VELMORA_SOURCE_DIR) + "/config/Corvane.xml"));
    }

    void writePrograms(uint32_t functionCount) {
        // The executable name differs from the file name on purpose. The document has separate
        // elements for the two, and equal values would hide a mix-up.
        CSyntheticProgram primary = generateProgram(functionCount, 5, "old&<v1> \"x\"");
        CSyntheticProgram secondary = mutateProgram(primary, 6);
        secondary.m_ExeName = "new";
        // The secondary already exists as a mutated copy at this point, so a name set on the
        // primary alone would not reach it.
        rename(primary, secondary, 3, OPERATOR_NAME);
        rename(primary, secondary, 4, ENTITY_NAME);
        m_Primary =
            writeProgramFiles(primary, m_Root.file("in/old&<1>.exe"), ABOVE_4_GIB, 3, HOSTILE_HASH);
        m_Secondary = writeProgramFiles(secondary, m_Root.file("in/new.exe"), ABOVE_4_GIB, 1);
    }

    std::vector<std::string> diffArguments(const std::vector<std::string>& switches) const {
        std::vector<std::string> arguments = {VELMORA_BINARY,
                                              "-c",
                                              m_Root.file("Corvane.xml"),
                                              "-i",
                                              m_Root.file("in/old&<1>.exe"),
                                              "-j",
                                              m_Root.file("in/new.exe"),
                                              "-o",
                                              m_Root.file("out")};
        // The switches come last, so a caller can append further ones to the returned list.
        arguments.insert(arguments.end(), switches.begin(), switches.end());
        return arguments;
    }

    // Takes the complete command instead of switches, which lets a test put a shell or another
    // wrapper in front of the program.
    CRunResult run(const std::vector<std::string>& arguments) {
        return runProgram(arguments, userEnvironment(m_Root), m_Root.path());
    }

    CRunResult velmora(const std::vector<std::string>& switches) {
        return run(diffArguments(switches));
    }

    // With an empty name this is the output directory itself, which is how the tests list, empty
    // and protect it.
    std::string out(const std::string& name) const { return m_Root.file("out/" + name); }

    CTempDir m_Root;
    CProgramFiles m_Primary;
    CProgramFiles m_Secondary;
};

// The document's `Function` elements by primary address, with checks of
// every count against the programs.
void checkFunction(const pugi::xml_node& function, const CProgramFiles& primary,
                   const CProgramFiles& secondary, uint32_t& edgeMatches) {
    const uint64_t primaryAddress = hexValue(function.attribute("primary").value());
    const uint64_t secondaryAddress = hexValue(function.attribute("secondary").value());
    SCOPED_TRACE(function.attribute("primary").value());
    // Both programs lie above 4 GiB, so an address cut to 32 bits somewhere on the way shows up
    // here: 0x100001000 would arrive as 0x1000.
    EXPECT_GE(primaryAddress, ABOVE_4_GIB);
    EXPECT_GE(secondaryAddress, ABOVE_4_GIB);

    const pugi::xml_node match = function.child("Match");
    EXPECT_TRUE(contains(match.attribute("algorithm").value(), "function: "));
    // Unnamed functions get numbers from the reader.
    for (const auto& [side, program, address] :
         {std::tuple{"primary", &primary, primaryAddress},
          std::tuple{"secondary", &secondary, secondaryAddress}}) {
        const std::string& name = program->vertex(address).m_Name;
        if (!name.empty()) {
            // The call graph reader removes the module prefix, so the expected name has to be
            // shortened in the same way before it is compared.
            EXPECT_EQ(function.child("Name").attribute(side).value(), readName(name));
        }
    }

    // Maps each matched primary block to its secondary block. The edge check below looks up both
    // ends of an edge here, and the size is compared with the document's count of matched blocks.
    std::map<uint64_t, uint64_t> blockPairs;
    uint32_t instructionPairs = 0;
    for (const pugi::xml_node block : function.children("BasicBlock")) {
        const uint64_t primaryBlock = hexValue(block.attribute("primary").value());
        const uint64_t secondaryBlock = hexValue(block.attribute("secondary").value());
        blockPairs[primaryBlock] = secondaryBlock;
        EXPECT_TRUE(contains(block.child("Match").attribute("algorithm").value(), "basicBlock: "));
        const pugi::xml_node instructions = block.child("Instructions");
        const auto pairs = instructions.children("Instruction");
        const uint32_t pairCount = static_cast<uint32_t>(std::distance(pairs.begin(), pairs.end()));
        // The stated number of matched instructions has to equal the number of pairs actually
        // listed. The two totals come from the programs, not from the document.
        EXPECT_EQ(instructions.attribute("matched").as_uint(), pairCount);
        EXPECT_EQ(instructions.attribute("primary").as_uint(),
                  primary.blockInstructions(primaryAddress, primaryBlock));
        EXPECT_EQ(instructions.attribute("secondary").as_uint(),
                  secondary.blockInstructions(secondaryAddress, secondaryBlock));
        for (const pugi::xml_node pair : pairs) {
            // An instruction cannot lie before the start of its block, so a pair listed under the
            // wrong block can be noticed here.
            EXPECT_GE(hexValue(pair.attribute("primary").value()), primaryBlock);
            EXPECT_GE(hexValue(pair.attribute("secondary").value()), secondaryBlock);
        }
        instructionPairs += pairCount;
    }

    // Edges of the primary whose both ends are matched to blocks joined by
    // an edge in the secondary.
    uint32_t matchedEdges = 0;
    if (const auto record = primary.m_Records.find(primaryAddress);
        record != primary.m_Records.end()) {
        // The number of matched edges is worked out from the block pairs instead of being taken
        // from the document. If A is paired with X and B with Y, the edge from A to B counts only
        // when the secondary has one from X to Y.
        for (const CFlowGraphFileEdge& edge : record->second.m_Edges) {
            const auto source = blockPairs.find(edge.m_Source);
            const auto target = blockPairs.find(edge.m_Target);
            if (source != blockPairs.end() && target != blockPairs.end() &&
                secondary.hasEdge(secondaryAddress, source->second, target->second)) {
                ++matchedEdges;
            }
        }
    }
    // Adds to the caller's sum, which is compared with the total for the whole document after the
    // last function.
    edgeMatches += matchedEdges;

    const auto totals = [&](const char* element, uint32_t matched, uint32_t primaryCount,
                            uint32_t secondaryCount) {
        const pugi::xml_node node = function.child(element);
        EXPECT_EQ(node.attribute("matched").as_uint(), matched) << element;
        EXPECT_EQ(node.attribute("primary").as_uint(), primaryCount) << element;
        EXPECT_EQ(node.attribute("secondary").as_uint(), secondaryCount) << element;
    };
    // The counts are 0 for a function without a record, so the document has to state 0 for it as
    // well.
    totals("BasicBlocks", static_cast<uint32_t>(blockPairs.size()), primary.blocks(primaryAddress),
           secondary.blocks(secondaryAddress));
    totals("Edges", matchedEdges, primary.edges(primaryAddress), secondary.edges(secondaryAddress));
    totals("Instructions", instructionPairs, primary.instructions(primaryAddress),
           secondary.instructions(secondaryAddress));
}

} // namespace

TEST_F(CResultsTest, AllThreeSwitchesWriteConsistentResults) {
    writePrograms(300);
    // The three output switches are given as one bundle. -v brings the summary, which goes to the
    // error stream, so standard output has to stay empty.
    const CRunResult result = velmora({"-lxb", "-v"});
    ASSERT_EQ(result.m_ExitCode, 0) << result.m_Stderr;
    EXPECT_EQ(result.m_Stdout, "");

    // The compressed document.
    const std::string bytes = readTextFile(out(std::string(PAIR) + ".Tavrel"));
    ASSERT_GE(bytes.size(), 10u);
    // The length is passed explicitly because the header contains zero bytes, at which the literal
    // would otherwise end.
    EXPECT_EQ(bytes.substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10));
    const std::string text = gunzip(bytes);
    // These checks look at the raw text before it is parsed. The parser resolves escapes and
    // accepts other spellings of the same element, so it would hide such differences.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" ?>\n<CorvaneResults>\n", 0), 0u);
    EXPECT_FALSE(contains(text, " />")) << "empty elements end without a blank";
    EXPECT_TRUE(contains(text, "<Primary>old&amp;&lt;1&gt;.exe</Primary>"));
    EXPECT_TRUE(contains(text, "\"Tree&lt;int&gt;::operator&amp;\""));
    EXPECT_TRUE(contains(text, "\"a&amp;amp;b\""));

    pugi::xml_document document;
    ASSERT_TRUE(document.load_string(text.c_str())) << text.substr(0, 2000);
    const pugi::xml_node root = document.child("CorvaneResults");
    std::vector<std::string> header;
    // Collects the elements in front of the first function. They are compared as a list, so their
    // order is checked along with their names.
    for (const pugi::xml_node child : root.children()) {
        if (std::string(child.name()) == "Function") {
            break;
        }
        header.push_back(child.name());
    }
    EXPECT_EQ(header,
              (std::vector<std::string>{"Version", "Primary", "Secondary", "PrimaryExeName",
                                        "SecondaryExeName", "PrimaryExeMd5", "SecondaryExeMd5",
                                        "Date", "Match", "Functions", "Edges"}));
    EXPECT_STREQ(root.child_value("Version"), "Halvorn Tavrel 3.2.0");
    EXPECT_STREQ(root.child_value("Primary"), "old&<1>.exe");
    EXPECT_STREQ(root.child_value("Secondary"), "new.exe");
    EXPECT_STREQ(root.child_value("PrimaryExeName"), "old&<v1> \"x\"");
    EXPECT_STREQ(root.child_value("SecondaryExeName"), "") << "version 1 has no executable name";
    EXPECT_STREQ(root.child_value("PrimaryExeMd5"), HOSTILE_HASH);
    EXPECT_STREQ(root.child_value("SecondaryExeMd5"), "");
    EXPECT_TRUE(
        std::regex_match(root.child_value("Date"),
                         std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}")));

    uint32_t edgeMatches = 0;
    std::vector<std::pair<uint64_t, uint64_t>> matched;
    std::set<std::string> matchedNames;
    for (const pugi::xml_node function : root.children("Function")) {
        // Each call adds its matched edges to edgeMatches, so the sum is complete only after this
        // loop.
        checkFunction(function, m_Primary, m_Secondary, edgeMatches);
        matched.emplace_back(hexValue(function.attribute("primary").value()),
                             hexValue(function.attribute("secondary").value()));
        matchedNames.insert(function.child("Name").attribute("primary").value());
    }
    // Without a lower bound, a document with few or no functions would pass most of the checks
    // below, since loops over its functions would have little to compare.
    ASSERT_GT(matched.size(), 250u);
    // Sorted by primary address, then by secondary. The lists taken from the log and from
    // cgiso.xml are compared with this one position by position, so they need the same order.
    EXPECT_TRUE(std::is_sorted(matched.begin(), matched.end()));
    // The parser has undone the escaping, so the names must come back exactly as they were given
    // to the programs.
    EXPECT_TRUE(matchedNames.contains("Tree<int>::operator&"));
    EXPECT_TRUE(matchedNames.contains("a&amp;b"));

    const pugi::xml_node functions = root.child("Functions");
    EXPECT_EQ(functions.attribute("matched").as_uint(), matched.size());
    EXPECT_EQ(functions.attribute("primary").as_uint(), m_Primary.m_CallGraph.m_Vertices.size());
    EXPECT_EQ(functions.attribute("secondary").as_uint(),
              m_Secondary.m_CallGraph.m_Vertices.size());
    const pugi::xml_node edges = root.child("Edges");
    EXPECT_EQ(edges.attribute("matched").as_uint(), edgeMatches);
    EXPECT_EQ(edges.attribute("primary").as_uint(), m_Primary.totalEdges());
    EXPECT_EQ(edges.attribute("secondary").as_uint(), m_Secondary.totalEdges());

    // The results log agrees with the document.
    const std::vector<std::string> log = lines(readTextFile(out(std::string(PAIR) + ".results")));
    ASSERT_GT(log.size(), 10u);
    EXPECT_EQ(log[0], "old&<1>.exe");
    EXPECT_EQ(log[1], "new.exe");
    const std::string similarity = root.child("Match").attribute("similarity").value();
    const auto statistic = [&](const std::string& caption) {
        for (const std::string& line : log) {
            // The dot after the caption keeps it from matching a longer caption that merely starts
            // the same way. The number is read from column 61 on, whatever the length of the
            // caption.
            if (line.rfind(caption + ".", 0) == 0) {
                return std::stoul(line.substr(61));
            }
        }
        ADD_FAILURE() << "no line " << caption;
        // The type has to be that of std::stoul, because all returns of a lambda without a
        // declared return type must agree.
        return 0ul;
    };
    // The log splits its figures into library and non-library functions, so only their sum can be
    // compared with the call graph.
    EXPECT_EQ(statistic("functions primary (library)") +
                  statistic("functions primary (non-library)"),
              m_Primary.m_CallGraph.m_Vertices.size());
    EXPECT_EQ(statistic("flowGraph edge matches (library)") +
                  statistic("flowGraph edge matches (non-library)"),
              edgeMatches);
    const auto similarityLine = std::find_if(log.begin(), log.end(), [](const std::string& line) {
        return line.rfind("similarity: ", 0) == 0;
    });
    ASSERT_NE(similarityLine, log.end());
    // Compared as numbers, so the log and the document may format the value differently. Twelve is
    // the length of "similarity: ".
    EXPECT_EQ(std::stod(similarityLine->substr(12)), std::stod(similarity));
    const auto matchedLine = std::find_if(log.begin(), log.end(), [](const std::string& line) {
        return line.rfind(" --------- matched ", 0) == 0;
    });
    ASSERT_NE(matchedLine, log.end());
    EXPECT_EQ(
        matchedLine->rfind(" --------- matched " + std::to_string(matched.size()) + " of ", 0), 0u);
    std::vector<std::pair<uint64_t, uint64_t>> logged;
    std::vector<uint64_t> unmatchedPrimary;
    // The rest of the log is read in one pass. Lines count as matches until the heading of the
    // unmatched primary functions, then as addresses until the heading of the secondary ones,
    // where the loop stops.
    bool inUnmatchedPrimary = false;
    for (auto line = matchedLine + 1; line != log.end(); ++line) {
        if (line->rfind(" --------- unmatched primary", 0) == 0) {
            inUnmatchedPrimary = true;
        } else if (line->rfind(" --------- unmatched secondary", 0) == 0) {
            break;
        } else if (inUnmatchedPrimary) {
            unmatchedPrimary.push_back(hexValue(line->c_str()));
        } else if (!line->empty() && (*line)[0] != '\t') {
            const std::vector<std::string> fields = [&] {
                std::vector<std::string> split;
                std::istringstream stream(*line);
                for (std::string field; std::getline(stream, field, '\t');) {
                    split.push_back(field);
                }
                return split;
            }();
            ASSERT_EQ(fields.size(), 11u) << *line;
            logged.emplace_back(hexValue(fields[0].c_str()), hexValue(fields[1].c_str()));
        }
    }
    EXPECT_EQ(logged, matched);
    // The matched and unmatched functions have to add up to the whole call graph, and the loop
    // below rules out an address that stands in both lists.
    EXPECT_EQ(unmatchedPrimary.size() + matched.size(), m_Primary.m_CallGraph.m_Vertices.size());
    for (const uint64_t address : unmatchedPrimary) {
        EXPECT_FALSE(std::any_of(matched.begin(), matched.end(),
                                 [&](const auto& pair) { return pair.first == address; }));
    }

    // The isomorphism files list the same pairs, blocks and instructions.
    pugi::xml_document cgiso;
    ASSERT_TRUE(cgiso.load_file(out("cgiso.xml").c_str()));
    EXPECT_STREQ(cgiso.child("CGISO").child_value("Primary"), "old&<1>.exe");
    std::vector<std::pair<uint64_t, uint64_t>> isomorphic;
    for (const pugi::xml_node pair : cgiso.child("CGISO").children("ISOF")) {
        // Addresses above 4 GiB take nine hexadecimal digits here, such as 100001000, so a prefix
        // or extra padding would change the length.
        EXPECT_EQ(std::string(pair.attribute("addrP").value()).size(), 9u);
        isomorphic.emplace_back(hexValue(pair.attribute("addrP").value()),
                                hexValue(pair.attribute("addrS").value()));
    }
    EXPECT_EQ(isomorphic, matched);
    for (const pugi::xml_node function : root.children("Function")) {
        pugi::xml_document pairFile;
        const uint64_t address = hexValue(function.attribute("primary").value());
        // The file is found by the primary address alone. A matched function without its file
        // fails here.
        ASSERT_TRUE(pairFile.load_file(out(isoAddress(address) + ".xml").c_str()));
        // Both sources are flattened into a list of "primary/secondary" entries, each block
        // followed by its instructions. Equal lists therefore mean the same pairs in the same
        // order under the same blocks.
        std::vector<std::string> fromDocument;
        for (const pugi::xml_node block : function.children("BasicBlock")) {
            fromDocument.push_back(std::string(block.attribute("primary").value()) + "/" +
                                   block.attribute("secondary").value());
            for (const pugi::xml_node pair : block.child("Instructions").children()) {
                fromDocument.push_back(std::string(pair.attribute("primary").value()) + "/" +
                                       pair.attribute("secondary").value());
            }
        }
        std::vector<std::string> fromFile;
        for (const pugi::xml_node block : pairFile.child("CFGISO").children("ISOB")) {
            // The primary address of a block is brought into the common form first. The other
            // three addresses are taken as they stand, so they have to be written in that form
            // already.
            fromFile.push_back(isoAddress(hexValue(block.attribute("addrP").value())) + "/" +
                               block.attribute("addrS").value());
            for (const pugi::xml_node pair : block.children("ISOI")) {
                fromFile.push_back(std::string(pair.attribute("addrP").value()) + "/" +
                                   pair.attribute("addrS").value());
            }
        }
        // The document may spell an address differently from the per-function files, so both
        // halves of each entry are parsed and written again in the form of isoAddress.
        for (std::string& entry : fromDocument) {
            const std::size_t slash = entry.find('/');
            entry = isoAddress(hexValue(entry.substr(0, slash).c_str())) + "/" +
                    isoAddress(hexValue(entry.substr(slash + 1).c_str()));
        }
        EXPECT_EQ(fromFile, fromDocument) << function.attribute("primary").value();
    }

    // The summary with -v agrees too.
    char percentage[32];
    // The figure is rebuilt from the document with four significant digits in a field of five: a
    // similarity of 0.5 gives three blanks and "50%".
    std::snprintf(percentage, sizeof percentage, "%5.4g%%", std::stod(similarity) * 100.0);
    // The line break in front makes sure that the text starts a line of its own.
    const std::string summary = "\nmatched " + std::to_string(matched.size()) + " of " +
                                std::to_string(m_Primary.m_CallGraph.m_Vertices.size()) + "/" +
                                std::to_string(m_Secondary.m_CallGraph.m_Vertices.size()) + " (";
    EXPECT_TRUE(contains(result.m_Stderr, summary)) << result.m_Stderr;
    EXPECT_TRUE(contains(result.m_Stderr, std::string("\nsimilarity: ") + percentage + "\n"))
        << result.m_Stderr;
    EXPECT_TRUE(std::regex_search(result.m_Stderr, std::regex("\"setup: [0-9.e+-]+ sec.\"\n")));
    EXPECT_TRUE(std::regex_search(result.m_Stderr, std::regex("\nmatching: [0-9.e+-]+ sec.\n")));
    EXPECT_TRUE(
        std::regex_search(result.m_Stderr, std::regex("\nwriting results: [0-9.e+-]+ sec.\n$")));
}

TEST_F(CResultsTest, SwitchesChooseTheFiles) {
    writePrograms(40);
    const std::string tavrel = std::string(PAIR) + ".Tavrel";
    const std::string results = std::string(PAIR) + ".results";
    // Empties the output directory before each run, so the returned names belong to that run
    // alone.
    const auto filesAfter = [&](const std::vector<std::string>& switches) {
        fs::remove_all(out(""));
        fs::create_directories(out(""));
        const CRunResult result = velmora(switches);
        EXPECT_EQ(result.m_ExitCode, 0);
        std::vector<std::string> names = namesIn(out(""));
        // The per-function isomorphism files are counted, not listed.
        const auto pairFiles =
            std::count_if(names.begin(), names.end(), [](const std::string& name) {
                // The names have nine digits because the programs lie above 4 GiB. Their number
                // depends on how many functions match, so they are reduced to a single marker.
                return std::regex_match(name, std::regex("[0-9a-f]{9}\\.xml"));
            });
        names.erase(std::remove_if(names.begin(), names.end(),
                                   [](const std::string& name) {
                                       return std::regex_match(name,
                                                               std::regex("[0-9a-f]{9}\\.xml"));
                                   }),
                    names.end());
        if (pairFiles > 0) {
            // Added after the listing, so it always stands last in the expected lists, wherever
            // the file names themselves would sort.
            names.push_back("per-function files");
        }
        return names;
    };
    EXPECT_EQ(filesAfter({}), std::vector<std::string>{tavrel});
    EXPECT_EQ(filesAfter({"-b"}), std::vector<std::string>{tavrel});
    // Asking for the log or the XML files alone turns the document off, although it is written
    // when no switch is given.
    EXPECT_EQ(filesAfter({"-l"}), std::vector<std::string>{results});
    EXPECT_EQ(filesAfter({"--xml"}), (std::vector<std::string>{"cgiso.xml", "per-function files"}));
    EXPECT_EQ(filesAfter({"-l", "-x"}),
              (std::vector<std::string>{"cgiso.xml", results, "per-function files"}));
    // -b brings the document back beside the other outputs. By itself it makes no difference, as
    // the second case shows.
    EXPECT_EQ(filesAfter({"-l", "-x", "-b"}),
              (std::vector<std::string>{"cgiso.xml", tavrel, results, "per-function files"}));
}

TEST_F(CResultsTest, DiffWithoutMatches) {
    // Unnamed functions on both sides and only name hash matching: nothing
    // can match.
    CSyntheticProgram primary = generateProgram(30, 11);
    CSyntheticProgram secondary = generateProgram(20, 12);
    for (CSyntheticProgram* program : {&primary, &secondary}) {
        for (CSyntheticFunction& function : program->m_Functions) {
            function.m_Name.clear();
        }
    }
    writeProgramFiles(primary, m_Root.file("in/old&<1>.exe"), 0, 3);
    writeProgramFiles(secondary, m_Root.file("in/new.exe"), 0, 3);
    // Replaces the configuration copied by SetUp, whose path is part of the arguments of every
    // diff.
    writeTextFile(m_Root.file("Corvane.xml"),
                  "<Corvane><FunctionMatching><Step algorithm=\"function: name hash matching\" "
                  "confidence=\"1\"/></FunctionMatching><BasicBlockMatching><Step "
                  "algorithm=\"basicBlock: entry point matching\" confidence=\"1\"/>"
                  "</BasicBlockMatching></Corvane>");

    const CRunResult result = velmora({"-lxb", "-v"});
    ASSERT_EQ(result.m_ExitCode, 0) << result.m_Stderr;
    EXPECT_TRUE(contains(result.m_Stderr, "\nmatched 0 of 30/20 (")) << result.m_Stderr;
    // With nothing matched, both figures have to come out as a plain 0 and not as the result of an
    // impossible division.
    EXPECT_TRUE(contains(result.m_Stderr, "\nsimilarity:     0%\nconfidence:     0%\n"))
        << result.m_Stderr;

    const std::string document = gunzip(readTextFile(out(std::string(PAIR) + ".Tavrel")));
    EXPECT_TRUE(contains(document,
                         "\t<Match similarity=\"0\" confidence=\"0\"/>\n"
                         "\t<Functions matched=\"0\" primary=\"30\" secondary=\"20\"/>\n"))
        << document;
    // The blank after the name matters: without it the search would find the "Functions" element,
    // which is there even without matches.
    EXPECT_FALSE(contains(document, "<Function "));
    const std::string log = readTextFile(out(std::string(PAIR) + ".results"));
    EXPECT_TRUE(contains(log, " --------- matched 0 of ")) << log;
    EXPECT_TRUE(contains(log, " --------- unmatched primary (30) ------------ \n"));
    EXPECT_TRUE(contains(log, " --------- unmatched secondary (20) ------------ \n"));
    // The list of pairs is written even when it is empty, but there are no per-function files
    // without a matched function.
    EXPECT_EQ(namesIn(out("")),
              (std::vector<std::string>{"cgiso.xml", std::string(PAIR) + ".Tavrel",
                                        std::string(PAIR) + ".results"}));
}

TEST_F(CResultsTest, ReadOnlyOutputDirectoryFailsWithoutLeavingFiles) {
    writePrograms(40);
    // Reading and entering stay allowed, so the directory can still be listed below; only creating
    // entries in it is refused.
    fs::permissions(out(""), fs::perms::owner_read | fs::perms::owner_exe | fs::perms::group_read |
                                 fs::perms::group_exe | fs::perms::others_read |
                                 fs::perms::others_exe);
    // With all three outputs chosen, the error names the document, so that has to be the first one
    // the program tries to create.
    const std::map<std::vector<std::string>, std::string> expected = {
        {{}, out(std::string(PAIR) + ".Tavrel")},
        {{"-l"}, out(std::string(PAIR) + ".results")},
        {{"-x"}, out("cgiso.xml")},
        {{"-l", "-x", "-b"}, out(std::string(PAIR) + ".Tavrel")}};
    for (const auto& [switches, path] : expected) {
        std::vector<std::string> arguments = diffArguments(switches);
        arguments.push_back("-v");
        if (geteuid() == 0) {
            // Root writes anywhere; without the override capabilities the
            // permission bits apply to it as well.
            if (!fs::exists("/usr/bin/setpriv")) {
                GTEST_SKIP() << "runs as root and setpriv is missing";
            }
            // setpriv removes the capabilities and then runs the rest of the list in its own
            // place, so the exit code and the error output are still those of the diff.
            arguments.insert(arguments.begin(),
                             {"/usr/bin/setpriv", "--bounding-set=-dac_override,-dac_read_search"});
        }
        const CRunResult result = run(arguments);
        EXPECT_EQ(result.m_ExitCode, 1) << result.m_Stderr;
        // The message has to give the path the user expects, not that of a temporary file,
        // together with the reason from the system.
        EXPECT_TRUE(contains(result.m_Stderr, "\"an error occurred: cannot create " + path +
                                                  ": Permission denied\"\n"))
            << result.m_Stderr;
        // A refused run must not leave anything behind, hidden names included.
        EXPECT_TRUE(namesIn(out("")).empty());
    }
    // Gives the owner full access again, so that the directory can be cleaned up normally after
    // the test.
    fs::permissions(out(""), fs::perms::owner_all);
}

TEST_F(CResultsTest, WriteFailureFailsWithoutLeavingFiles) {
    // The program has to be large enough for the document and the log each to exceed the limit. A
    // smaller file would be written without an error.
    writePrograms(300);
    for (const std::string switchName : {"-b", "-l"}) {
        // The file size limit makes writes beyond 8 KiB fail with EFBIG
        // (SIGXFSZ ignored, as the shell passes it on).
        std::vector<std::string> arguments = {"/bin/bash", "-c",
                                              "trap '' XFSZ; ulimit -f 8; exec \"$@\"", "bash"};
        // The "bash" at the end of the list above becomes $0 of the script, so "$@" starts with
        // the diff program. exec puts that program in place of the shell, and its exit code is the
        // one checked.
        const std::vector<std::string> diff = diffArguments({switchName, "-v"});
        arguments.insert(arguments.end(), diff.begin(), diff.end());
        const CRunResult result = run(arguments);
        EXPECT_EQ(result.m_ExitCode, 1) << result.m_Stderr;
        const std::string path =
            out(std::string(PAIR) + (switchName == "-b" ? ".Tavrel" : ".results"));
        EXPECT_TRUE(contains(result.m_Stderr,
                             "\"an error occurred: cannot write " + path + ": File too large\"\n"))
            << result.m_Stderr;
        EXPECT_TRUE(namesIn(out("")).empty());
    }
}

namespace {

std::vector<std::string> hiddenNamesIn(const std::string& directory) {
    std::vector<std::string> hidden;
    // Relies on namesIn listing dot files as well. Directory entries are never empty, so taking
    // the first character is allowed.
    for (const std::string& name : namesIn(directory)) {
        if (name.front() == '.') {
            hidden.push_back(name);
        }
    }
    return hidden;
}

} // namespace

// A diff whose results cannot all be written leaves the earlier set byte
// for byte: a write failing part way (the size limit lets the small
// per-pair files pass and stops a large file), and a file that cannot be
// moved into place after the log already could (its name is a folder).
TEST_F(CResultsTest, WriteFailureKeepsTheEarlierResultSet) {
    writePrograms(300);
    const std::string tavrel = std::string(PAIR) + ".Tavrel";
    // m_SizeLimit selects one of two failures: the run gets a file size limit, or a folder stands
    // where the document should go. m_Reason is the part of the error message that is expected.
    const struct {
        std::vector<std::string> m_Switches;
        bool m_SizeLimit;
        std::string m_Reason;
    } cases[] = {
        {{"-l", "-x", "-b"}, true, ": File too large"},
        {{"-l", "-x", "-b"}, false, "cannot write " + out(tavrel) + ": Is a directory"},
        {{"-l", "-b"}, false, "cannot write " + out(tavrel) + ": Is a directory"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.m_Reason);
        fs::remove_all(out(""));
        fs::create_directories(out(""));
        std::map<std::string, std::string> before;
        // Puts recognizable old contents where the run would write, for example "earlier
        // cgiso.xml", so that any replacement shows in the comparison.
        for (const std::string& name :
             {std::string("cgiso.xml"), std::string(PAIR) + ".results", tavrel}) {
            before[name] = "earlier " + name;
            writeTextFile(out(name), before[name]);
        }
        if (!testCase.m_SizeLimit) {
            // The old document makes way for a folder of the same name, onto which a finished file
            // cannot be moved.
            fs::remove(out(tavrel));
            fs::create_directory(out(tavrel));
            before[tavrel] = "<folder>";
        }
        std::vector<std::string> arguments;
        if (testCase.m_SizeLimit) {
            // The same wrapper as in the test above, with the signal ignored so that the oversized
            // write returns an error instead of ending the process.
            arguments = {"/bin/bash", "-c", "trap '' XFSZ; ulimit -f 8; exec \"$@\"", "bash"};
        }
        const std::vector<std::string> diff = diffArguments(testCase.m_Switches);
        arguments.insert(arguments.end(), diff.begin(), diff.end());
        const CRunResult result = run(arguments);
        EXPECT_EQ(result.m_ExitCode, 1) << result.m_Stderr;
        EXPECT_TRUE(contains(result.m_Stderr, testCase.m_Reason)) << result.m_Stderr;
        std::map<std::string, std::string> after;
        for (const std::string& name : namesIn(out(""))) {
            // Folders are marked the same way as in the expected map, since they cannot be read as
            // text.
            after[name] = fs::is_directory(out(name)) ? "<folder>" : readTextFile(out(name));
        }
        // Comparing the complete listing finds changed files and also additional ones, such as
        // leftover temporary or per-function files.
        EXPECT_EQ(after, before);
    }
}

// A run ended by SIGINT, SIGTERM or SIGHUP while it writes its results
// removes its temporary files and ends by that signal. The signal is sent
// once several temporary files are seen (the per-pair files wait under
// temporary names until the whole set is complete), so it always meets some.
TEST_F(CResultsTest, InterruptedRunRemovesItsTemporaryFiles) {
    // A large program gives many per-function files, so that enough temporary names exist at one
    // time for the loop below to notice them.
    writePrograms(1000);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        fs::remove_all(out(""));
        fs::create_directories(out(""));
        const std::vector<std::string> arguments = diffArguments({"-l", "-x", "-b"});
        std::vector<char*> argv;
        for (const std::string& argument : arguments) {
            // The pointers lead into the strings of the list above, which has to stay unchanged
            // until execv. execv asks for pointers to non-const characters but does not modify
            // them.
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        const std::string home = m_Root.path();
        // Started by hand because run() hands back a finished result, while this test needs the
        // process id during the run.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            if (chdir(home.c_str()) != 0) {
                // _exit skips the exit handlers and the buffered output copied from the test
                // process, which must not run or appear twice. A child that fails here or in execv
                // ends early and is reported below as ended before the signal.
                _exit(126);
            }
            // Points the home and configuration directories into the sandbox, so that settings of
            // the person running the tests have no influence.
            setenv("HOME", home.c_str(), 1);
            setenv("XDG_CONFIG_HOME", (home + "/user").c_str(), 1);
            setenv("XDG_CONFIG_DIRS", (home + "/common").c_str(), 1);
            // The test runner may hand on ignored or blocked signals.
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            // An ignored signal stays ignored across execv, so the default has to be restored
            // before the call.
            std::signal(signal, SIG_DFL);
            execv(argv[0], argv.data());
            _exit(127);
        }
        bool sent = false;
        bool ended = false;
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
        while (!sent && !ended && std::chrono::steady_clock::now() < deadline) {
            // With WNOHANG the call returns 0 while the child is running. Once it returns the
            // process id, the child is reaped and its status stored, and no signal may be sent to
            // that id any more.
            ended = waitpid(child, &status, WNOHANG) == child;
            std::size_t temporary = 0;
            for (const std::string& name : hiddenNamesIn(out(""))) {
                temporary += name.ends_with(".tmp") ? 1 : 0;
            }
            // The three switches ask for only three files that cover the whole run, so with ten
            // temporary names some per-function files are certainly among them.
            if (!ended && temporary >= 10) {
                sent = kill(child, signal) == 0;
            }
            // The pause is short because the temporary files may exist only briefly, and a slow
            // loop could miss them.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (!sent && !ended) {
            // Reached when the deadline has passed. Without this the waitpid below would block for
            // as long as the child keeps running.
            kill(child, SIGKILL);
        }
        // A child that was already reaped in the loop cannot be waited for a second time; the call
        // would fail.
        if (!ended) {
            ASSERT_EQ(waitpid(child, &status, 0), child);
        }
        ASSERT_TRUE(sent) << "the run ended before temporary files were seen";
        // The run has to end through the signal itself. Cleaning up and then exiting with an
        // ordinary code would not be enough, as the calling shell could not tell that it was
        // interrupted.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
        EXPECT_EQ(hiddenNamesIn(out("")), std::vector<std::string>{});
    }
}
