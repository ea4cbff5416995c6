// Fuzz target: a whole diff of two damaged programs. The input holds the
// decompressed contents of four files, each after a 32-bit little-endian
// length (a length past the end takes what is left): primary .callGraph,
// primary .flowGraphs, secondary .callGraph, secondary .flowGraphs. Both are
// read, matched with the shipped configuration and every results file is
// written. Reader and writer errors are expected; anything else escaping (an
// internal error, a crash, a sanitizer report) is a finding.
#include "callgraphreader.h"
#include "diffoptions.h"
#include "flowgraphreader.h"
#include "instruction.h"
#include "loadedprogram.h"
#include "pipeline.h"
#include "stopwatch.h"
#include "xmlconfig.h"

#include <boost/filesystem.hpp>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

// The next section of the input: its length, then its bytes.
std::string_view takeSection(std::string_view& rest) {
    uint32_t length = 0;
    if (rest.size() >= sizeof length) {
        std::memcpy(&length, rest.data(), sizeof length);
        rest.remove_prefix(sizeof length);
    } else {
        rest = {};
    }
    const std::string_view section = rest.substr(0, length);
    rest.remove_prefix(section.size());
    return section;
}

// Reads one program; false when the readers refused it.
bool readProgram(std::string_view callGraph, std::string_view flowGraphs, const std::string& name,
                 CLoadedProgram& program, CMnemonicTable& mnemonics) {
    try {
        std::istringstream callGraphStream{std::string(callGraph)};
        readCallGraph(callGraphStream, false, program.getCallGraph(), name + ".callGraph");
        // What the results files are named after.
        program.getCallGraph().setFilename(name);
        std::istringstream flowGraphStream{std::string(flowGraphs)};
        readFlowGraphs(flowGraphStream, false, name + ".flowGraphs", program.getCallGraph(),
                       program.getFlowGraphs(), mnemonics);
    } catch (const std::logic_error&) {
        throw;
    } catch (const std::runtime_error&) {
        return false;
    }
    return true;
}

// A fresh results directory per process, with the shipped configuration;
// removed when the process ends.
class CFuzzDirectory {
public:
    CFuzzDirectory()
        : m_Path(boost::filesystem::temp_directory_path() /
                 boost::filesystem::unique_path("velmora-fuzz-%%%%%%%%")) {
        boost::filesystem::create_directories(m_Path);
        configFilePath() = VELMORA_SOURCE_DIR "/config/Corvane.xml";
    }
    ~CFuzzDirectory() {
        boost::system::error_code ignored;
        boost::filesystem::remove_all(m_Path, ignored);
    }
    CFuzzDirectory(const CFuzzDirectory&) = delete;
    CFuzzDirectory& operator=(const CFuzzDirectory&) = delete;

    const boost::filesystem::path& path() const { return m_Path; }

private:
    boost::filesystem::path m_Path;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static const CFuzzDirectory directory;
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    const std::string_view primaryCallGraph = takeSection(rest);
    const std::string_view primaryFlowGraphs = takeSection(rest);
    const std::string_view secondaryCallGraph = takeSection(rest);
    const std::string_view secondaryFlowGraphs = takeSection(rest);

    CMnemonicTable mnemonics;
    CLoadedProgram primary;
    CLoadedProgram secondary;
    if (!readProgram(primaryCallGraph, primaryFlowGraphs, "primary", primary, mnemonics) ||
        !readProgram(secondaryCallGraph, secondaryFlowGraphs, "secondary", secondary, mnemonics)) {
        return 0;
    }
    CDiffOptions options;
    options.m_WriteXml = true;
    options.m_WriteLog = true;
    options.m_WriteBinary = true;
    options.m_WriteJson = true;
    CStopwatch stopwatch;
    try {
        diffSinglePair(primary, secondary, directory.path().string(), options, stopwatch);
    } catch (const std::logic_error&) {
        throw;
    } catch (const std::runtime_error&) {
        // A results file that could not be written: an expected failure.
    }
    // Per-function files are named by address: start each input afresh.
    for (const auto& entry : boost::filesystem::directory_iterator(directory.path())) {
        boost::filesystem::remove_all(entry.path());
    }
    return 0;
}
