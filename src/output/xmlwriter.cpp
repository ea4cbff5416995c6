// The isomorphism XML files.
#include "xmlwriter.h"

#include "binarywriter.h"
#include "outputcommit.h"
#include "outputfile.h"
#include "version.h"
#include "xmltext.h"

#include <cstdio>
#include <ostream>

namespace {

// The directory part of `path`, with its trailing "/"; empty for a bare name.
std::string directoryOf(const std::string& path) {
    // "out/a/cgiso.xml" gives "out/a/", so a file name can be appended directly; a bare name gives
    // the empty string and its pair files get bare names too.
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Writes one matched function pair: an ISOB element per pair of basic blocks, holding an ISOI
// element per pair of matched instructions. Each address is looked up in the function of its own
// side.
void writePairFile(const std::string& path, const CFunctionMatch& match) {
    COutputFile file(path);
    std::ostream& out = file.stream();
    out << "<CFGISO>\n";
    for (const CBasicBlockMatch& block : match.getBasicBlockMatches()) {
        out << "\t<ISOB addrP=\"" << formatIsomorphismAddress(block.getPrimaryAddress())
            << "\" addrS=\"" << formatIsomorphismAddress(block.getSecondaryAddress()) << "\">\n";
        for (const auto& [primary, secondary] : match.getInstructionMatches(block)) {
            out << "\t\t<ISOI addrP=\""
                << formatIsomorphismAddress(match.getPrimary()->getInstructionAddress(*primary))
                << "\" addrS=\""
                << formatIsomorphismAddress(match.getSecondary()->getInstructionAddress(*secondary))
                << "\"/>\n";
        }
        out << "\t</ISOB>\n";
    }
    out << "</CFGISO>\n";
    file.commit();
}

} // namespace

// Pads to eight lowercase hex digits and lets larger addresses grow: 0x401000 gives "00401000",
// 0x140001000 gives "140001000". 64 bits need at most 16 digits, which the buffer holds with its
// NUL.
std::string formatIsomorphismAddress(uint64_t address) {
    char text[24];
    const int length =
        std::snprintf(text, sizeof text, "%08llx", static_cast<unsigned long long>(address));
    return std::string(text, static_cast<std::size_t>(length));
}

CXmlWriter::CXmlWriter(const std::string& path) : m_Path(path) {}

void CXmlWriter::write(const CFinishedDiff& diff) {
    const std::string directory = directoryOf(m_Path);
    // "cgiso.xml" and the per-pair files appear together, or none does.
    COutputCommit commit;
    COutputFile file(m_Path);
    std::ostream& out = file.stream();
    out << "<CGISO>\n";
    out << "\t<Version>" << escapeXml(PRODUCT_VERSION) << "</Version>\n";
    out << '\t';
    // The file names come from the input and may hold bytes that XML cannot, so they go through
    // the text helper, which keeps their raw form in an attribute.
    writeXmlTextElement(out, "Primary", diff.m_Primary.m_CallGraph.getFilename());
    out << "\n\t";
    writeXmlTextElement(out, "Secondary", diff.m_Secondary.m_CallGraph.getFilename());
    out << '\n';
    for (const CFunctionMatch& match : diff.m_Matches) {
        // This text is both the addrP attribute and the name of the pair's file, so a reader can
        // get from an ISOF element to its file. Two matches with the same primary entry address
        // would share one name.
        const std::string primary =
            formatIsomorphismAddress(match.getPrimary()->getEntryPointAddress());
        const std::string secondary =
            formatIsomorphismAddress(match.getSecondary()->getEntryPointAddress());
        out << "\t<ISOF addrP=\"" << primary << "\" addrS=\"" << secondary << "\"/>\n";
        writePairFile(directory + primary + ".xml", match);
    }
    out << "</CGISO>\n";
    file.commit();
    // Comes last, after each file has been committed on its own. An exception from any earlier
    // step skips it.
    commit.commit();
}
