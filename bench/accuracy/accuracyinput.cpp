// Inputs of the accuracy benchmark: exported programs and results logs.
#include "accuracyinput.h"

#include "callgraph.h"
#include "callgraphreader.h"
#include "instruction.h"
#include "loadedprogram.h"
#include "programloader.h"

#include <algorithm>
#include <boost/algorithm/string/split.hpp>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <unordered_map>

namespace {

// The call graph reader gives a function without a symbol a decimal number
// as its name; a symbol name never consists of digits alone.
bool isSymbolName(const std::string& name) {
    // An empty name must be refused on its own, because std::all_of is true for an empty range.
    // "4198400" is refused as well, while "f2" passes since one character is not a digit.
    return !name.empty() &&
           !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

std::string foldCloneName(const std::string& name) {
    // The group repeats and is anchored at the end, so a run of suffixes goes in one replacement:
    // "f.isra.0.constprop.1" becomes "f", while "f.part.0.cold" stays as it is. Being static, the
    // expression is compiled once, not per function.
    static const std::regex clone(R"(((\.isra|\.constprop|\.part)\.[0-9]+)+$)");
    return std::regex_replace(name, clone, "");
}

void foldCloneNames(std::vector<AccuracyFunction>& functions) {
    for (AccuracyFunction& function : functions) {
        // Folding can give several functions of one side the same name, for example f and
        // f.constprop.0. Such a name is no longer unique there, so it yields no truth pair in
        // scorePair.
        function.m_Name = foldCloneName(function.m_Name);
    }
}

std::vector<AccuracyFunction> readProgramFunctions(const std::string& base,
                                                   const std::string& namesBase) {
    // Symbol names by entry address, the only key shared by the two exports. The inner block ends
    // the life of the named call graph before the program itself is loaded.
    std::unordered_map<uint64_t, std::string> names;
    {
        CCallGraph named;
        readCallGraph(namesBase + ".callGraph", named);
        const CCallGraph::Graph& graph = named.getGraph();
        for (uint32_t vertex = 0; vertex < named.getVertexCount(); ++vertex) {
            const CallGraphVertex& function = graph[vertex];
            if ((function.m_Flags & CCallGraph::FLAG_LIBRARY) == 0 &&
                isSymbolName(function.m_Name)) {
                // emplace keeps the first name should an address occur twice.
                names.emplace(function.m_Address, function.m_Name);
            }
        }
    }
    CLoadedProgram program;
    CMnemonicTable mnemonics;
    loadProgram(base, program, mnemonics);
    std::vector<AccuracyFunction> functions;
    functions.reserve(program.getFlowGraphs().size());
    // One result per flow graph of `base`; a named address without a flow graph there adds
    // nothing. Block count and library flag come from `base` too, only the name from the other
    // export.
    for (const CFlowGraph* flowGraph : program.getFlowGraphs()) {
        AccuracyFunction function;
        function.m_Address = flowGraph->getEntryPointAddress();
        function.m_BasicBlocks = flowGraph->getBasicBlockCount();
        function.m_Library = flowGraph->isLibrary();
        auto name = names.find(function.m_Address);
        if (name != names.end()) {
            function.m_Name = name->second;
        }
        functions.push_back(std::move(function));
    }
    return functions;
}

std::vector<ReportedMatch> readResultsMatches(std::istream& log, const std::string& source) {
    std::vector<ReportedMatch> matches;
    std::string line;
    uint64_t lineNumber = 0;
    bool inMatches = false;
    bool sawSection = false;
    while (std::getline(log, line)) {
        ++lineNumber;
        // The blank and dashes are part of the prefix, so the "unmatched" heading cannot pass for
        // this one.
        if (line.starts_with(" --------- matched ")) {
            inMatches = sawSection = true;
            continue;
        }
        if (line.starts_with(" --------- unmatched ")) {
            inMatches = false;
            continue;
        }
        // Block and instruction lines of a match start with a tab.
        if (!inMatches || line.empty() || line[0] == '\t') {
            continue;
        }
        std::vector<std::string> fields;
        // Adjacent tabs give empty fields instead of being merged, which keeps the algorithm at
        // index 8 when a field before it is empty.
        boost::algorithm::split(fields, line, [](char c) { return c == '\t'; });
        ReportedMatch match;
        try {
            std::size_t used = 0;
            match.m_Primary = std::stoull(fields.at(0), &used, 16);
            // std::stoull stops quietly at the first character that is no hex digit, so "401000zz"
            // would read as 0x401000 without this comparison.
            if (used != fields[0].size()) {
                throw std::invalid_argument("primary address");
            }
            match.m_Secondary = std::stoull(fields.at(1), &used, 16);
            if (used != fields[1].size()) {
                throw std::invalid_argument("secondary address");
            }
            match.m_Algorithm = fields.at(8);
        } catch (const std::logic_error&) {
            // Both std::invalid_argument and the std::out_of_range of at() or of an oversized
            // number are logic errors, so a short line and a bad address end in the same message.
            throw std::runtime_error(source + ":" + std::to_string(lineNumber) +
                                     ": not a function match line");
        }
        matches.push_back(std::move(match));
    }
    // A matched section without any match lines is valid and gives an empty result; only a missing
    // heading is an error.
    if (!sawSection) {
        throw std::runtime_error(source + ": no matched section (not a results log?)");
    }
    return matches;
}

std::vector<ReportedMatch> readResultsMatches(const std::string& path) {
    std::ifstream log(path);
    if (!log) {
        throw std::runtime_error("cannot open " + path);
    }
    return readResultsMatches(log, path);
}
