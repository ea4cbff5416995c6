// Option table, usage text and version texts; see commandline.h.
#include "commandline.h"

#include "buildinfo.h"
#include "version.h"

#include <algorithm>
#include <array>
#include <ostream>
#include <stdexcept>
#include <vector>

namespace po = boost::program_options;

namespace {

// The long names of the first ten options. A prefix that names one of them
// alone keeps naming it although options added later share it: "--l" stays
// --log beside --list-pairs, "--m" --mdindex beside --merge-summaries.
constexpr std::array<const char*, 10> FIRST_LONG_NAMES = {
    "help", "sourcepath1", "sourcepath2", "outpath", "log",
    "xml",  "bin",         "mdindex",     "export",  "config"};

// `argument` with a long option shortened to a prefix of one of the first
// options alone spelled out; any other argument as it is.
std::string spellOutFirstOption(const std::string& argument,
                                const po::options_description& options) {
    // Short options, plain values and the bare "--" pass through unchanged.
    if (!argument.starts_with("--") || argument.size() == 2) {
        return argument;
    }
    const std::size_t equals = argument.find('=');
    // Without "=", the length npos takes the rest of the argument. With it, the two dashes are
    // subtracted: in "--log=x" the "=" is at 5, so the name is the 3 characters "log".
    const std::string name = argument.substr(2, equals == std::string::npos ? equals : equals - 2);
    // The false asks for full names only, so an option spelled out completely is left alone before
    // any prefix is tried.
    if (options.find_nothrow(name, false) != nullptr) {
        return argument;
    }
    const auto isPrefix = [&name](const char* longName) {
        return std::string(longName).starts_with(name);
    };
    // Exactly one match is needed. "--source" fits both sourcepath1 and sourcepath2 and stays as
    // typed, leaving the parser to judge it; a name that fits none of the ten does too, so
    // prefixes of later options still reach the parser.
    if (std::count_if(FIRST_LONG_NAMES.begin(), FIRST_LONG_NAMES.end(), isPrefix) != 1) {
        return argument;
    }
    const char* longName =
        *std::find_if(FIRST_LONG_NAMES.begin(), FIRST_LONG_NAMES.end(), isPrefix);
    // The value is carried over together with its "=": "--o=out" becomes "--outpath=out".
    return "--" + std::string(longName) +
           (equals == std::string::npos ? std::string() : argument.substr(equals));
}

} // namespace

const std::string& versionBanner() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid for callers.
    static const std::string banner = std::string(PRODUCT_VERSION) + " (revision " +
                                      BUILD_REVISION + ", built " + BUILD_DATE +
                                      "). Copyright Halvorn. All rights reserved.";
    return banner;
}

po::options_description buildOptionTable() {
    po::options_description options("command line parameters", 80, 40);
    // clang-format off
    options.add_options()
        ("help,h", "shows available command line options")
        ("sourcepath1,i", po::value<std::string>(), "primary input file (or path in batch mode)")
        ("sourcepath2,j", po::value<std::string>(), "secondary input file (optional)")
        ("outpath,o", po::value<std::string>(), "output path (optional)")
        ("log,l", "write results in log file format")
        ("xml,x", "write results in xml file format (Tavrel 2.0 compatible)")
        ("bin,b", "write results in binary file format (can be loaded by Quillet IDA plugin or "
                  "Tavrel GUI)")
        ("mdindex,m", "dump md indices (will not diff anything)")
        ("export,e", "batch export idb files from input directory to *.callGraph and "
                     "*.flowGraphs")
        ("config,c", po::value<std::string>(),
         "specify config file name (defaults to user home directory Corvane.xml)")
        ("verbose,v", "write progress and error messages to standard error")
        ("report,r", "also write an HTML report (P vs S.html)")
        ("json", "also write the results as JSON (P vs S.json)")
        ("markdown", "also write what changed as Markdown (P vs S.md)")
        ("shard", po::value<std::string>(),
         "batch mode: diff only shard K of N of the pairs (K/N, as 2/4) and write "
         "batch-summary-K-of-N.json")
        ("resume", "batch mode: leave out pairs whose complete results are there")
        ("list-pairs", "batch mode: print the pairs (index, primary, secondary) and stop")
        ("merge-summaries", po::value<std::string>(),
         "add up the batch-summary-K-of-N.json files of a directory into batch-summary.json")
        ("overview", po::value<std::string>(),
         "build batch.html and batch.json again from the pair records (or the JSON results) of a "
         "batch run's directory")
        ("port-names", po::value<std::string>()->implicit_value(""),
         "carry the primary's function names over to the secondary: P vs S.names.json, "
         "scripts for Ghidra, IDA and radare2, and S.named for an ELF program; "
         "\"--port-names reverse\" the other way")
        ("port-min-confidence", po::value<double>(),
         "--port-names: the confidence a match needs, that of its step or its "
         "similarity (0 to 1, default 0.99)");
    // clang-format on
    return options;
}

CBatchOptions batchOptionsOf(const po::variables_map& variables) {
    CBatchOptions options;
    if (variables.count("shard")) {
        // parseShard throws for values such as "0/4" or "5/4", so a bad shard ends here. Without
        // the option m_Shard stays empty, which means the whole run rather than shard 1 of 1.
        options.m_Shard = parseShard(variables["shard"].as<std::string>());
    }
    options.m_Resume = variables.count("resume") != 0;
    return options;
}

po::variables_map parseCommandLine(int argc, const char* const argv[],
                                   const po::options_description& options) {
    std::vector<std::string> arguments;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (!optionsEnded && argument == "--port-names" && i + 1 < argc &&
            std::string(argv[i + 1]) == "reverse") {
            // The direction's word after the switch is its value.
            arguments.push_back("--port-names=reverse");
            ++i;
            continue;
        }
        arguments.push_back(optionsEnded ? argument : spellOutFirstOption(argument, options));
        optionsEnded = optionsEnded || argument == "--";
    }
    po::variables_map variables;
    po::store(po::command_line_parser(arguments).options(options).run(), variables);
    po::notify(variables);
    return variables;
}

void writeUsage(std::ostream& stream, const po::options_description& options) {
    // Prints the whole option table from the descriptions given in buildOptionTable, so a new
    // option appears in the usage text without a change here.
    stream << options << "\n";
    stream << "example command line to diff all files in a directory against each other:\n";
    stream << "Velmora -iC:/temp -oC:/temp/result\n";
    stream << "note that if the directory contains idbs these will automatically\n"
              "be exported first.\n";
    stream << "for a single diff:\n";
    stream << "Velmora -iC:/temp/file1.exe -jC:/temp/file2.exe -oC:/temp/result\n";
    stream << "note that file1.exe is the basename of a pair file1.exe.flowgraphs\n"
              "file1.exe.callgraph which must have been exported previously"
           << "\n";
}

CDiffOptions diffOptionsOf(const po::variables_map& variables) {
    CDiffOptions options;
    options.m_WriteXml = variables.count("xml") != 0;
    options.m_WriteLog = variables.count("log") != 0;
    options.m_WriteBinary = variables.count("bin") != 0;
    options.m_ExportOnly = variables.count("export") != 0;
    options.m_WriteReport = variables.count("report") != 0;
    options.m_WriteJson = variables.count("json") != 0;
    options.m_WriteMarkdown = variables.count("markdown") != 0;
    options.m_Verbose = variables.count("verbose") != 0;
    if (variables.count("port-names")) {
        const std::string direction = variables["port-names"].as<std::string>();
        if (!direction.empty() && direction != "reverse") {
            throw std::runtime_error("--port-names takes \"reverse\" or nothing, not \"" +
                                     direction + "\"");
        }
        options.m_PortNames = true;
        options.m_PortReverse = direction == "reverse";
    }
    if (variables.count("port-min-confidence")) {
        if (!options.m_PortNames) {
            throw std::runtime_error("--port-min-confidence is for --port-names");
        }
        const double confidence = variables["port-min-confidence"].as<double>();
        if (!(confidence >= 0.0 && confidence <= 1.0)) {
            throw std::runtime_error("--port-min-confidence must lie between 0 and 1, not " +
                                     std::to_string(confidence));
        }
        options.m_PortMinConfidence = confidence;
    }
    return options;
}

void refuseOptionsBeside(const po::variables_map& variables, const po::options_description& options,
                         const std::string& mode, const std::vector<std::string>& applying) {
    for (const auto& option : options.options()) {
        const std::string& name = option->long_name();
        if (name == mode || variables.count(name) == 0 ||
            std::find(applying.begin(), applying.end(), name) != applying.end()) {
            continue;
        }
        std::string others;
        for (const std::string& other : applying) {
            const auto* description = options.find_nothrow(other, false);
            const std::string shortName = description != nullptr
                                              ? description->canonical_display_name(
                                                    po::command_line_style::allow_dash_for_short)
                                              : "--" + other;
            others += (others.empty() ? "" : ", ") + shortName;
        }
        throw std::runtime_error("--" + name + " does not apply to --" + mode + " (give it alone" +
                                 (others.empty() ? "" : ", or with " + others) + ")");
    }
}
