// The compressed XML results file.
#include "binarywriter.h"

#include "diffview.h"
#include "version.h"

#include <ctime>
#include <ostream>
#include <stdexcept>
#include <utility>

namespace {

// The local time as "YYYY-MM-DD hh:mm:ss".
std::string currentDate() {
    // `localtime_r` fills the caller's struct instead of the static buffer `localtime` shares
    // between threads. The text takes 19 characters for a four-digit year, so the buffer has room
    // to spare. `strftime` returns the length without the terminator, which is what the string is
    // built from.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return std::string(text, length);
}

// Writes ` name="value"` with the value in the stream's current format.
template <typename Value>
void attribute(std::ostream& out, const char* name, const Value& value) {
    // The value goes out as it is, so a caller that passes text escapes it first, as
    // `writeFunction` does with `escapeXml`. Floating-point values take the precision that `write`
    // sets on the stream.
    out << ' ' << name << "=\"" << value << '"';
}

// Writes lower-case digits without a 0x prefix: 4198400 becomes "401000". The stream must go back
// to decimal at the end, because `std::hex` sticks and the counts written next would otherwise
// come out in hexadecimal.
void hexAttribute(std::ostream& out, const char* name, uint64_t value) {
    out << ' ' << name << "=\"" << std::hex << value << std::dec << '"';
}

// Writes the `matched`, `primary` and `secondary` attributes of a totals
// element and closes it.
void totals(std::ostream& out, const CTriple& triple, const char* end = "/>\n") {
    attribute(out, "matched", triple.m_Matched);
    attribute(out, "primary", triple.m_Primary);
    attribute(out, "secondary", triple.m_Secondary);
    out << end;
}

// Both flow graphs of the match are dereferenced unchecked, so a match must have its two functions
// attached. Elements are written strictly in document order since nothing is buffered here: first
// the function's totals, then one BasicBlock element per matched block.
void writeFunction(std::ostream& out, const CFunctionMatch& match) {
    const CFlowGraph& primary = *match.getPrimary();
    const CFlowGraph& secondary = *match.getSecondary();
    const CPairFigures figures = computePairFigures(match);

    out << "\t<Function";
    hexAttribute(out, "primary", primary.getEntryPointAddress());
    hexAttribute(out, "secondary", secondary.getEntryPointAddress());
    out << ">\n\t\t<Match";
    attribute(out, "similarity", match.getSimilarity());
    attribute(out, "confidence", match.getConfidence());
    attribute(out, "algorithm", escapeXml(match.getAlgorithmName()));
    out << "/>\n\t\t<Name";
    writeXmlTextAttribute(out, "primary", primary.getName());
    writeXmlTextAttribute(out, "secondary", secondary.getName());
    out << "/>\n\t\t<BasicBlocks";
    totals(out, figures.m_BasicBlocks);
    out << "\t\t<Edges";
    totals(out, figures.m_Edges);
    out << "\t\t<Instructions";
    totals(out, figures.m_Instructions);

    for (const CBasicBlockMatch& block : match.getBasicBlockMatches()) {
        out << "\t\t<BasicBlock";
        hexAttribute(out, "primary", block.getPrimaryAddress());
        hexAttribute(out, "secondary", block.getSecondaryAddress());
        out << ">\n\t\t\t<Match";
        attribute(out, "algorithm", escapeXml(block.getAlgorithmName()));
        out << "/>\n\t\t\t<Instructions";
        const CInstructionMatchRange instructions = match.getInstructionMatches(block);
        // Matched counts the instruction pairs of this block, while the other two count all
        // instructions of the block on each side, looked up by the block's address. The cast is
        // needed because braces do not allow narrowing from `size_t`. Ending with ">" instead of
        // the default "/>" keeps the element open for the Instruction children.
        totals(out,
               {static_cast<uint32_t>(instructions.size()),
                primary.getInstructionCount(primary.getVertex(block.getPrimaryAddress())),
                secondary.getInstructionCount(secondary.getVertex(block.getSecondaryAddress()))},
               ">\n");
        for (const auto& [primaryInstruction, secondaryInstruction] : instructions) {
            out << "\t\t\t\t<Instruction";
            hexAttribute(out, "primary", primary.getInstructionAddress(*primaryInstruction));
            hexAttribute(out, "secondary", secondary.getInstructionAddress(*secondaryInstruction));
            out << "/>\n";
        }
        out << "\t\t\t</Instructions>\n\t\t</BasicBlock>\n";
    }
    out << "\t</Function>\n";
}

} // namespace

CBinaryWriter::CBinaryWriter(const std::string& path, unsigned threads)
    : m_File(path, COutputFile::EContent::Gzip, threads) {}

CBinaryWriter::~CBinaryWriter() = default;

// One writer carries one document: the commit at the end closes the file, so there is nothing left
// to stream a second diff into.
void CBinaryWriter::write(const CFinishedDiff& diff) {
    const CCallGraph& primaryCallGraph = diff.m_Primary.m_CallGraph;
    const CCallGraph& secondaryCallGraph = diff.m_Secondary.m_CallGraph;
    const CDiffFigures& figures = diff.m_Figures;

    std::ostream& out = m_File.stream();
    // 17 significant digits are enough to read a double back exactly, so 30 lose nothing. The
    // default format drops trailing zeros: 0.5 is still written as 0.5. Integers are not affected.
    out.precision(30);
    out << "<?xml version=\"1.0\" ?>\n<CorvaneResults>\n";
    out << "\t<Version>" << escapeXml(PRODUCT_VERSION) << "</Version>\n";
    // The names and hashes come from the input files, so any byte may occur:
    // a hex digest passes unchanged, anything else still leaves a
    // well-formed document.
    const std::pair<const char*, const std::string&> texts[] = {
        {"Primary", primaryCallGraph.getFilename()},
        {"Secondary", secondaryCallGraph.getFilename()},
        {"PrimaryExeName", primaryCallGraph.getExeFilename()},
        {"SecondaryExeName", secondaryCallGraph.getExeFilename()},
        {"PrimaryExeMd5", primaryCallGraph.getExeHash()},
        {"SecondaryExeMd5", secondaryCallGraph.getExeHash()}};
    for (const auto& [name, text] : texts) {
        out << '\t';
        writeXmlTextElement(out, name, text);
        out << '\n';
    }
    out << "\t<Date>" << currentDate() << "</Date>\n";
    out << "\t<Match";
    attribute(out, "similarity", figures.m_Similarity);
    attribute(out, "confidence", figures.m_Confidence);
    out << "/>\n\t<Functions";
    // The order is matched, primary, secondary, as `totals` expects it. The matched count is the
    // number of function matches, the other two are taken per side from the figures.
    totals(out, {static_cast<uint32_t>(diff.m_Matches.size()),
                 sideTotals(figures, true).m_Functions, sideTotals(figures, false).m_Functions});
    out << "\t<Edges";
    totals(out, diffTriple(figures, "flowGraph edge", "flowGraph edges"));
    for (const CFunctionMatch& match : diff.m_Matches) {
        writeFunction(out, match);
    }
    out << "</CorvaneResults>\n";
    // The stream fails only when memory ran out (a failed write is reported
    // by the commit).
    if (!out) {
        // Thrown ahead of the commit, so an incomplete document is never moved to its final name.
        throw std::runtime_error("cannot write " + m_File.getPath() +
                                 ": the document could not be put together (out of memory)");
    }

    // Ends the gzip member (remaining deflate output and the trailer), closes
    // the file and moves it into place.
    m_File.commit();
}
