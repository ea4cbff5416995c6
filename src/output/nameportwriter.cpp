// The files of carried-over function names; see nameportwriter.h.
#include "nameportwriter.h"

#include "demangle.h"
#include "diagnostics.h"
#include "elfnamedcopy.h"
#include "instructiontexts.h"
#include "jsontext.h"
#include "logging.h"
#include "matchingconfiguration.h"
#include "namescripts.h"
#include "outputfile.h"

#include <algorithm>
#include <boost/filesystem.hpp>
#include <cerrno>
#include <fstream>
#include <map>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>

namespace fs = boost::filesystem;

namespace {

// Carries function names from one side of a diff to the other. The selection yields one outcome
// per candidate name; the ported ones become a list of target addresses, lengths and names, and
// that list feeds the three scripts and the named copy, while the names file also records what was
// left out and why. The named copy is made first because the names file states its file name.
// `write` picks these suffixes by position, so their order must stay names file, Ghidra, IDC,
// radare2.
const std::vector<std::string> FILE_SUFFIXES = {".names.json", ".ghidra.txt", ".idc", ".r2"};

// {"address":…[,"name":…[,"demangled":…]][,"size":…]}; the name only when
// it is a real one.
void appendFunction(std::string& json, uint64_t address, const std::string& name, bool named,
                    uint64_t size) {
    json += "{\"address\":";
    appendJsonAddress(json, address);
    if (named) {
        appendJsonStringMember(json, "name", name);
        const std::string demangled = demangleName(name);
        if (!demangled.empty()) {
            appendJsonStringMember(json, "demangled", demangled);
        }
    }
    // A length of 0 stands for unknown, so the member is left out.
    if (size != 0) {
        appendJsonKey(json, "size");
        json += std::to_string(size);
    }
    json += '}';
}

// Source and target follow the direction of the port, while the keys "primary" and "secondary"
// name fixed sides. With `reverse` the source is the secondary, so both the settings read here and
// the objects written below are swapped.
void appendEntry(std::string& json, const CPortedName& name, uint64_t size, bool reverse,
                 const CNamePortSettings& settings) {
    const CUnnamedNumbers sourceUnnamed =
        reverse ? settings.m_SecondaryUnnamed : settings.m_PrimaryUnnamed;
    const CUnnamedNumbers targetUnnamed =
        reverse ? settings.m_PrimaryUnnamed : settings.m_SecondaryUnnamed;
    std::string source;
    // Lengths are read for the target side only, so the source object is given 0 and has no
    // "size".
    appendFunction(source, name.m_SourceAddress, name.m_SourceName,
                   isRealName(name.m_SourceName, sourceUnnamed), 0);
    std::string target;
    appendFunction(target, name.m_TargetAddress, name.m_TargetName,
                   isRealName(name.m_TargetName, targetUnnamed), size);
    json += '{';
    // Only names that were left out carry a reason.
    if (name.m_Outcome != EPortOutcome::Ported) {
        appendJsonStringMember(json, "reason", portOutcomeText(name.m_Outcome));
    }
    appendJsonKey(json, "primary");
    json += reverse ? target : source;
    appendJsonKey(json, "secondary");
    json += reverse ? source : target;
    appendJsonNumberMember(json, "similarity", name.m_Similarity);
    appendJsonNumberMember(json, "confidence", name.m_Confidence);
    appendJsonStringMember(json, "step", name.m_Step);
    appendJsonNumberMember(json, "stepConfidence", name.m_StepConfidence);
    json += '}';
}

void appendProgram(std::string& json, const char* key, const CCallGraph& callGraph) {
    appendJsonKey(json, key);
    json += "{\"file\":";
    appendJsonString(json, callGraph.getFilename());
    appendJsonStringMember(json, "executable", callGraph.getExeFilename());
    json += '}';
}

std::string namesJson(const std::vector<CPortedName>& names,
                      const std::vector<CNamedFunction>& ported, const CCallGraph& primary,
                      const CCallGraph& secondary, const CNamePortSettings& settings,
                      const std::string& namedCopy) {
    // Keyed by the outcome's text, so the counts come out sorted by that text, and an outcome that
    // did not occur has no entry.
    std::map<std::string, std::size_t> counts;
    for (const CPortedName& name : names) {
        ++counts[portOutcomeText(name.m_Outcome)];
    }
    std::string json = "{\"direction\":";
    appendJsonString(json, settings.m_Reverse ? "secondary to primary" : "primary to secondary");
    appendProgram(json, "primary", primary);
    appendProgram(json, "secondary", secondary);
    appendJsonNumberMember(json, "minConfidence", settings.m_MinConfidence);
    appendJsonKey(json, "namedCopy");
    if (namedCopy.empty()) {
        json += "null";
    } else {
        appendJsonString(json, namedCopy);
    }
    json += ",\"counts\":{";
    for (const auto& [outcome, count] : counts) {
        // The last character tells whether the object has just been opened; only later entries
        // need a comma before them.
        json += json.back() == '{' ? "" : ",";
        appendJsonString(json, outcome);
        json += ':' + std::to_string(count);
    }
    // Goes over the names twice, first for the ported ones and then for the rest. The opening text
    // of each pass also closes what came before: the counts object first, then the "ported" array.
    for (const bool portedOnes : {true, false}) {
        json += portedOnes ? "},\n\"ported\":[" : "],\n\"leftOut\":[";
        std::size_t next = 0;
        bool first = true;
        for (const CPortedName& name : names) {
            if ((name.m_Outcome == EPortOutcome::Ported) != portedOnes) {
                continue;
            }
            // `ported` holds the ported names in the same order as `names`, so a running index
            // pairs them: with outcomes ported, left out, ported, the two ported names take
            // elements 0 and 1. The selection in `portedFunctions` must therefore stay the same as
            // the test above.
            const uint64_t size = portedOnes ? ported[next++].m_Size : 0;
            json += first ? "\n" : ",\n";
            first = false;
            appendEntry(json, name, size, settings.m_Reverse, settings);
        }
    }
    json += "]}\n";
    return json;
}

void writeFile(const std::string& path, const std::string& contents) {
    COutputFile file(path);
    file.stream().write(contents.data(), static_cast<std::streamsize>(contents.size()));
    file.commit();
}

std::string readProgram(const std::string& path) {
    // Cleared so that a value found after a failure does not stem from an earlier call.
    errno = 0;
    // Opening at the end makes the position equal to the file's size; the read then starts again
    // from the beginning.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::string bytes;
    if (in) {
        bytes.resize(static_cast<std::size_t>(in.tellg()));
        in.seekg(0);
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    // Covers both a failed open and a short read, since reading fewer bytes than asked for also
    // puts the stream into a failed state.
    if (!in) {
        throw std::runtime_error(
            "cannot read " + path + ": " +
            (errno != 0 ? std::system_category().message(errno) : std::string("read failed")));
    }
    return bytes;
}

// Reports the reason on both channels and returns, so a missing named copy does not keep the other
// files from being written.
void warnNoNamedCopy(const std::string& reason) {
    const std::string message = "no named copy written: " + reason;
    reportWarning(message);
    CLogMessage().stream() << logLinePrefix << "warning: " << message << logLineSuffix;
}

} // namespace

std::vector<std::string> namePortFileNames(const std::string& pairName) {
    std::vector<std::string> names;
    for (const std::string& suffix : FILE_SUFFIXES) {
        names.push_back(pairName + suffix);
    }
    return names;
}

std::string namedCopyFileName(const std::string& programPath) {
    return fs::path(programPath).filename().string() + ".named";
}

std::vector<CNamedFunction> portedFunctions(const std::vector<CPortedName>& names,
                                            const CCallGraph& target,
                                            const std::string& flowGraphsPath) {
    std::vector<CNamedFunction> functions;
    for (const CPortedName& name : names) {
        if (name.m_Outcome == EPortOutcome::Ported) {
            // The name comes from the source side and the address from the target side; the length
            // stays 0 until it is read below.
            functions.push_back({name.m_TargetAddress, 0, name.m_SourceName});
        }
    }
    // Without a flow graphs file or any ported name there is nothing to look up, and the lengths
    // stay 0.
    if (flowGraphsPath.empty() || functions.empty()) {
        return functions;
    }
    // The names are sorted by target address, and so are the functions.
    std::vector<uint64_t> wanted;
    for (const CNamedFunction& function : functions) {
        wanted.push_back(function.m_Address);
    }
    std::map<uint64_t, uint64_t> sizes;
    readInstructionTexts(flowGraphsPath, wanted, [&](const CFunctionTexts& texts) {
        const CCallGraph::Vertex vertex = target.getVertex(texts.m_EntryPoint);
        // A function's instructions may lie beyond the start of the next function, and counting
        // those would stretch its length over its neighbours. The last function has no neighbour
        // and so no bound.
        const uint64_t limit =
            vertex + 1 < target.getVertexCount() ? target.getAddress(vertex + 1) : UINT64_MAX;
        uint64_t end = texts.m_EntryPoint;
        for (const CInstructionText& instruction : texts.m_Instructions) {
            // With an entry at 0x1000, the next function at 0x1040, 4-byte instructions up to
            // 0x103c and one more at 0x2000, the last is ignored, the end is 0x1040 and the length
            // 0x40. If no instruction qualifies, the length is 0.
            if (instruction.m_Address >= texts.m_EntryPoint && instruction.m_Address < limit) {
                end = std::max(end, instruction.m_Address + instruction.m_Size);
            }
        }
        sizes[texts.m_EntryPoint] = end - texts.m_EntryPoint;
    });
    for (CNamedFunction& function : functions) {
        const auto size = sizes.find(function.m_Address);
        // A function for which no texts were delivered keeps the length 0, unknown.
        function.m_Size = size != sizes.end() ? size->second : 0;
    }
    return functions;
}

void CNamePortWriter::write(const CFinishedDiff& diff) {
    const CNamePortSettings& settings = m_Settings;
    const CCallGraph& primaryCallGraph = diff.m_Primary.m_CallGraph;
    const CCallGraph& secondaryCallGraph = diff.m_Secondary.m_CallGraph;
    const CFunctionMatches& matches = diff.m_Matches;
    const std::vector<CPortedName> names =
        selectPortedNames({primaryCallGraph, settings.m_PrimaryUnnamed},
                          {secondaryCallGraph, settings.m_SecondaryUnnamed}, matches,
                          settings.m_Reverse, settings.m_MinConfidence, [](std::string_view step) {
                              return matchingConfiguration().findConfidence(step);
                          });
    // Must be the side the target addresses belong to, because `portedFunctions` looks them up in
    // this call graph.
    const CCallGraph& target = settings.m_Reverse ? primaryCallGraph : secondaryCallGraph;
    const std::vector<CNamedFunction> ported =
        portedFunctions(names, target, settings.m_TargetFlowGraphsPath);
    // Runs before the other files because its result goes into the names file. If the program
    // cannot be read, the exception ends the call with none of the files written.
    const std::string namedCopy = writeNamedCopy(ported);

    const std::string base = settings.m_OutputDirectory + "/" + settings.m_PairName;
    const std::string title =
        "Function names carried over by velmora from " +
        (settings.m_Reverse ? secondaryCallGraph : primaryCallGraph).getFilename() + " to " +
        target.getFilename() + ": " + std::to_string(ported.size()) + " names";
    writeFile(base + FILE_SUFFIXES[0],
              namesJson(names, ported, primaryCallGraph, secondaryCallGraph, settings, namedCopy));
    {
        // Each script has its own scope, so one output file is finished with before the next is
        // created.
        COutputFile file(base + FILE_SUFFIXES[1]);
        writeGhidraSymbols(file.stream(), ported);
        file.commit();
    }
    {
        COutputFile file(base + FILE_SUFFIXES[2]);
        writeIdcScript(file.stream(), ported, title);
        file.commit();
    }
    {
        COutputFile file(base + FILE_SUFFIXES[3]);
        writeRadareScript(file.stream(), ported, title);
        file.commit();
    }
}

std::string CNamePortWriter::writeNamedCopy(const std::vector<CNamedFunction>& functions) const {
    const std::string& program = m_Settings.m_TargetProgramPath;
    if (program.empty()) {
        warnNoNamedCopy("the program the names go to is not known (give it as the input "
                        "itself, or keep it beside its export under the name the export "
                        "records)");
        return "";
    }
    const std::string bytes = readProgram(program);
    if (!isElfImage(bytes)) {
        warnNoNamedCopy(program + " is not an ELF program");
        return "";
    }
    // The copy is built in memory first, so a failure there happens before an output file exists.
    const std::string copy = addFunctionSymbols(bytes, functions, program);
    const std::string fileName = namedCopyFileName(program);
    COutputFile file(m_Settings.m_OutputDirectory + "/" + fileName);
    file.stream().write(copy.data(), static_cast<std::streamsize>(copy.size()));
    struct stat status {};
    if (::stat(program.c_str(), &status) == 0) {
        // The copy runs as the original does; set-id bits are not carried.
        ::chmod(file.getTemporaryPath().c_str(), status.st_mode & 0777);
    }
    file.commit();
    // The bare file name, without the directory, is what the names file records.
    return fileName;
}
