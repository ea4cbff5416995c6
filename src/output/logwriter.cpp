// The text results log.
#include "logwriter.h"

#include "outputfile.h"

#include <iomanip>
#include <ostream>
#include <set>
#include <vector>

namespace {

// The key, then dots up to column 60, then ":". Keys are shorter than 60
// characters; a longer one gets no dots.
std::ostream& dotted(std::ostream& out, const std::string& key) {
    out << key;
    if (key.size() < 60) {
        out << std::string(60 - key.size(), '.');
    }
    return out << ':';
}

// Marks a value to print in hexadecimal, so that addresses and the decimal counts beside them can
// share one output statement.
struct CHex {
    uint64_t m_Value;
};

// The base is a lasting setting of the stream, so it goes back to decimal after each address;
// without that, the counts written next would come out in hexadecimal. The value gets no "0x":
// 4096 prints as 1000.
std::ostream& operator<<(std::ostream& out, CHex hex) {
    return out << std::hex << hex.m_Value << std::dec;
}

// Writes one match as three levels told apart by their leading tabs: the function pair with none,
// its blocks with one, their instructions with two. It sets no precision itself and relies on the
// two digits `write` has set by then.
void writeMatch(std::ostream& out, const CFunctionMatch& match) {
    const CFlowGraph& primary = *match.getPrimary();
    const CFlowGraph& secondary = *match.getSecondary();
    // The library flags print as 0 or 1, and at two significant digits a similarity of 0.98765
    // prints as 0.99.
    out << CHex{primary.getEntryPointAddress()} << '\t' << CHex{secondary.getEntryPointAddress()}
        << '\t' << match.getSimilarity() << '\t' << match.getConfidence() << '\t'
        << primary.getMdIndex() << '\t' << secondary.getMdIndex() << '\t' << primary.isLibrary()
        << '\t' << secondary.isLibrary() << '\t' << match.getAlgorithmName() << "\t\""
        << primary.getName() << "\"\t\"" << secondary.getName() << "\"\n";
    out << '\t' << match.getBasicBlockMatches().size() << '\t' << primary.getBasicBlockCount()
        << '\t' << secondary.getBasicBlockCount() << '\n';
    for (const CBasicBlockMatch& block : match.getBasicBlockMatches()) {
        out << '\t' << CHex{block.getPrimaryAddress()} << '\t' << CHex{block.getSecondaryAddress()}
            << '\t' << block.getAlgorithmName() << '\n';
        // Matched pairs first, then the full instruction count of the block on each side: 3, 4 and
        // 5 mean that one primary and two secondary instructions of this block pair have no
        // partner in it.
        const CInstructionMatchRange instructions = match.getInstructionMatches(block);
        out << "\t\t" << instructions.size() << '\t'
            << primary.getInstructionCount(primary.getVertex(block.getPrimaryAddress())) << '\t'
            << secondary.getInstructionCount(secondary.getVertex(block.getSecondaryAddress()))
            << '\n';
        for (const auto& [primaryInstruction, secondaryInstruction] : instructions) {
            out << "\t\t" << CHex{primary.getInstructionAddress(*primaryInstruction)} << '\t'
                << CHex{secondary.getInstructionAddress(*secondaryInstruction)} << '\n';
        }
    }
}

void writeUnmatched(std::ostream& out, const char* side,
                    const std::vector<const CFlowGraph*>& functions) {
    // The heading is written for an empty list too, with a count of 0 and no lines below it.
    out << " --------- unmatched " << side << " (" << functions.size() << ") ------------ \n";
    for (const CFlowGraph* function : functions) {
        out << CHex{function->getEntryPointAddress()} << '\t' << function->isLibrary() << '\t'
            << function->getMdIndex() << '\t' << function->getName() << '\n';
    }
}

} // namespace

CLogWriter::CLogWriter(const std::string& path) : m_Path(path) {}

void CLogWriter::write(const CFinishedDiff& diff) {
    const CCallGraph& primaryCallGraph = diff.m_Primary.m_CallGraph;
    const CCallGraph& secondaryCallGraph = diff.m_Secondary.m_CallGraph;
    const CFunctionMatches& matches = diff.m_Matches;
    const CDiffFigures& figures = diff.m_Figures;

    COutputFile file(m_Path);
    std::ostream& out = file.stream();
    // More digits than a double can hold, so the MD indices and the overall similarity and
    // confidence lose nothing in the text.
    out.precision(32);
    out << primaryCallGraph.getFilename() << '\n' << secondaryCallGraph.getFilename() << '\n';
    out << "callGraph1 MD index " << primaryCallGraph.getMdIndex() << '\n';
    out << "callGraph2 MD index " << secondaryCallGraph.getMdIndex() << '\n';
    out << "\n --------- statistics ---------\n";
    // The width holds for one value only, so it is set again for each count. The 31 characters of
    // "functions primary (non-library)" are followed by 29 dots, the colon and the count,
    // right-aligned in 7 columns.
    for (const auto& [caption, count] : figures.m_Counts) {
        dotted(out, caption) << std::setw(7) << count << '\n';
    }
    out << '\n';
    for (const auto& [name, count] : figures.m_Histogram) {
        dotted(out, name) << std::setw(7) << count << '\n';
    }
    out << "\nsimilarity: " << figures.m_Similarity << '\n';
    out << "confidence: " << figures.m_Confidence << '\n';
    out << "\nindividual confidence values used: \n";
    // Two significant digits from here to the end of the file.
    out.precision(2);
    for (const auto& [name, confidence] : figures.m_Confidences) {
        dotted(out, name) << std::setw(7) << confidence << '\n';
    }

    // The figures are looked up by their captions, so these strings must stay equal to the
    // captions the counts are stored under.
    out << "\n --------- matched " << matches.size() << " of "
        << figures.count("functions primary (non-library)") << '/'
        << figures.count("functions secondary (non-library)") << " ("
        << figures.count("functions primary (library)") << '/'
        << figures.count("functions secondary (library)") << ") ------------ \n";
    for (const CFunctionMatch& match : matches) {
        writeMatch(out, match);
    }

    // Both sets are ordered by primary entry address, so one walk finds the
    // unmatched primary functions.
    std::vector<const CFlowGraph*> unmatched;
    auto nextMatch = matches.begin();
    for (const CFlowGraph* function : diff.m_Primary.m_FlowGraphs) {
        const uint64_t address = function->getEntryPointAddress();
        // Passes over matches that lie before this function. With functions at 10, 20 and 30 and
        // matches at 10 and 30, function 20 moves the walk on to 30, which differs, so 20 is
        // unmatched; function 30 then finds its match still waiting.
        while (nextMatch != matches.end() &&
               nextMatch->getPrimary()->getEntryPointAddress() < address) {
            ++nextMatch;
        }
        // The end test comes first because the end iterator must not be dereferenced.
        if (nextMatch == matches.end() ||
            nextMatch->getPrimary()->getEntryPointAddress() != address) {
            unmatched.push_back(function);
        }
    }
    writeUnmatched(out, "primary", unmatched);

    // The matches follow the primary addresses, so their secondary addresses can come in any
    // order; a set lookup takes the place of the walk above.
    std::set<uint64_t> matchedSecondaries;
    for (const CFunctionMatch& match : matches) {
        matchedSecondaries.insert(match.getSecondary()->getEntryPointAddress());
    }
    // The list is used again; without clearing, the primary functions would appear among the
    // secondary ones.
    unmatched.clear();
    for (const CFlowGraph* function : diff.m_Secondary.m_FlowGraphs) {
        if (!matchedSecondaries.contains(function->getEntryPointAddress())) {
            unmatched.push_back(function);
        }
    }
    writeUnmatched(out, "secondary", unmatched);

    file.commit();
}
