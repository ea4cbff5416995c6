// The evidence files of the learned pair score's training; see
// pairevidencedump.h.
#include "pairevidencedump.h"

#include "matchingcontext.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <unistd.h>

// Writes the evidence of one step run as tab-separated lines. open picks the file name, creates
// the file through this constructor and puts the two call graph names in front; the other methods
// then append one line per call, in the order they are called. candidate and match write only the
// start of their line and leave the evidence and the line end to values.
CPairEvidenceDump::CPairEvidenceDump(const std::string& path) : m_File(path) {
    if (!m_File) {
        throw std::runtime_error("cannot write the pair evidence file " + path);
    }
}

std::unique_ptr<CPairEvidenceDump> CPairEvidenceDump::open(const CMatchingContext& context) {
    const char* folder = std::getenv("VELMORA_PAIR_EVIDENCE");
    // A variable set to nothing counts as not set.
    if (folder == nullptr || *folder == '\0') {
        return nullptr;
    }
    // Atomic, because steps running in several threads of one process would otherwise draw the
    // same number.
    static std::atomic<unsigned> counter{0};
    const std::string path = std::string(folder) + "/evidence-" + std::to_string(getpid()) + "-" +
                             std::to_string(counter++) + ".tsv";
    // The constructor is private, so std::make_unique cannot reach it.
    std::unique_ptr<CPairEvidenceDump> dump(new CPairEvidenceDump(path));
    dump->m_File << "# " << context.m_PrimaryCallGraph.getFilename() << '\t'
                 << context.m_SecondaryCallGraph.getFilename() << '\n';
    return dump;
}

void CPairEvidenceDump::round(int round, double threshold) {
    m_File << "R\t" << round << '\t' << threshold << '\n';
}

void CPairEvidenceDump::candidate(uint64_t primary, uint64_t secondary,
                                  const CPairEvidence& evidence) {
    // std::hex stays in force on the stream, so it is taken back before other numbers follow.
    m_File << "C\t" << std::hex << primary << '\t' << secondary << std::dec;
    values(evidence);
}

void CPairEvidenceDump::match(uint64_t primary, uint64_t secondary, const CMatchEvidence& evidence,
                              double probability) {
    m_File << "M\t" << std::hex << primary << '\t' << secondary << std::dec << '\t' << probability;
    values(evidence);
}

void CPairEvidenceDump::values(std::span<const float> values) {
    for (const float value : values) {
        m_File << '\t';
        // Spelt out because a stream may print a NaN with a sign.
        if (std::isnan(value)) {
            m_File << "nan";
        } else {
            m_File << value;
        }
    }
    m_File << '\n';
}

void CPairEvidenceDump::accepted(uint64_t primary, uint64_t secondary, double score) {
    m_File << "A\t" << std::hex << primary << '\t' << secondary << std::dec << '\t' << score
           << '\n';
}
