// velmora-accuracy: scores the function matches of diffs against the symbol
// names of unstripped builds, and writes the Markdown report of the scores.
#include "accuracyinput.h"
#include "accuracymisses.h"
#include "accuracyreport.h"

#include <boost/algorithm/string/split.hpp>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>

namespace {

const char* const USAGE =
    "usage: velmora-accuracy score [--fold-clones] LABEL PAIRLIST CSV\n"
    "         scores every pair of PAIRLIST and appends its rows to CSV; a PAIRLIST line is\n"
    "         group TAB kind TAB pair TAB primary base TAB secondary base TAB results log,\n"
    "         symbol names come from <base>.debug.callGraph; --fold-clones scores gcc's\n"
    "         clones (f.isra.0, f.constprop.0, f.part.0) as the function f itself\n"
    "       velmora-accuracy report CSV...\n"
    "         writes the Markdown tables of the rows to standard output\n"
    "       velmora-accuracy note LABEL TEXT CSV\n"
    "         appends a note on the run of LABEL (date, configuration) to CSV\n"
    "       velmora-accuracy misses PRIMARY SECONDARY RESULTSLOG\n"
    "         lists the truth pairs the diff missed, by cause (base names as in PAIRLIST)\n"
    "       velmora-accuracy steps LABEL CONFIG CSV\n"
    "       velmora-accuracy names BASE\n"
    "         prints the address (hex), blocks and symbol name of every named, non-imported\n"
    "         function of BASE, one a line (the truth the learned pair score trains on)\n"
    "         appends the function steps of the configuration file CONFIG to CSV\n";

// Opens the CSV file for appending; a new file starts with the header line.
std::ofstream openCsv(const std::string& csvPath) {
    // This must be asked before the stream is opened, since opening for append creates the file
    // and it would then always exist.
    const bool fresh = !std::filesystem::exists(csvPath);
    std::ofstream csv(csvPath, std::ios::app);
    if (!csv) {
        throw std::runtime_error("cannot open " + csvPath + " for writing");
    }
    if (fresh) {
        csv << ACCURACYCSVHEADER << '\n';
    }
    return csv;
}

// Symbol names of the build `base`, clone names folded when `foldClones`.
std::vector<AccuracyFunction> namedFunctions(const std::string& base, bool foldClones) {
    // Addresses, block counts and library flags come from the export `base`, the names from
    // `base`.debug.callGraph.
    std::vector<AccuracyFunction> functions = readProgramFunctions(base, base + ".debug");
    if (foldClones) {
        foldCloneNames(functions);
    }
    return functions;
}

// Works through the list one pair at a time: load both programs, read the log, score, append the
// rows. An error in a later line ends the run by exception, but the rows of the pairs before it
// stay in the CSV file, and a second run appends them again.
int score(const std::string& label, const std::string& pairList, const std::string& csvPath,
          bool foldClones) {
    std::ifstream list(pairList);
    if (!list) {
        throw std::runtime_error("cannot open " + pairList);
    }
    std::ofstream csv = openCsv(csvPath);
    std::string line;
    uint64_t lineNumber = 0;
    while (std::getline(list, line)) {
        ++lineNumber;
        if (line.empty()) {
            continue;
        }
        std::vector<std::string> fields;
        // Only tabs separate fields, so the pair name and the paths may contain spaces.
        boost::algorithm::split(fields, line, [](char c) { return c == '\t'; });
        if (fields.size() != 6) {
            throw std::runtime_error(pairList + ":" + std::to_string(lineNumber) +
                                     ": expected six tab-separated fields");
        }
        // Both sides get the same folding, so that a clone on one side can pair with the plain
        // function on the other. Nothing is kept between lines: a program named in several pairs
        // is loaded again for each.
        const AccuracyScore pairScore =
            scorePair(namedFunctions(fields[3], foldClones), namedFunctions(fields[4], foldClones),
                      readResultsMatches(fields[5]));
        writeAccuracyRows(csv, label, fields[0], fields[1], fields[2], pairScore);
        const AccuracyCounts& total = pairScore.m_Total;
        // Progress goes to standard error; the CSV file holds the counts from which the report
        // works out its rates.
        std::cerr << label << ' ' << fields[2] << ": precision " << total.precision() << " recall "
                  << total.recall() << " F1 " << total.f1() << '\n';
    }
    // Rows may still sit in the stream's buffer, so a full disk may show only after the flush.
    // Testing the stream before it could miss the failure.
    csv.flush();
    if (!csv) {
        throw std::runtime_error("cannot write " + csvPath);
    }
    return 0;
}

// Rows of all files are gathered before anything is written, so labels scored into separate CSV
// files still appear side by side in one report. An unreadable file or a bad row throws before any
// table is printed.
int report(const std::vector<std::string>& paths) {
    std::vector<AccuracyRow> rows;
    for (const std::string& path : paths) {
        std::ifstream csv(path);
        if (!csv) {
            throw std::runtime_error("cannot open " + path);
        }
        std::vector<AccuracyRow> more = readAccuracyRows(csv, path);
        // Appending keeps the rows in the order of the arguments and, within a file, of its lines.
        rows.insert(rows.end(), more.begin(), more.end());
    }
    writeAccuracyMarkdown(std::cout, rows);
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    // The program name is dropped, so args[0] is the command and args.size() counts the command
    // plus its operands.
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        // Each command is recognised by its name together with its argument count. A known command
        // with a wrong count matches no branch and falls through to the usage text.
        if (args.size() == 4 && args[0] == "score") {
            return score(args[1], args[2], args[3], false);
        }
        if (args.size() == 5 && args[0] == "score" && args[1] == "--fold-clones") {
            return score(args[2], args[3], args[4], true);
        }
        if (args.size() == 4 && args[0] == "note") {
            std::ofstream csv = openCsv(args[3]);
            writeAccuracyNote(csv, args[1], args[2]);
            // flush() returns the stream, so this one test covers the open buffer as well as
            // earlier failed writes.
            if (!csv.flush()) {
                throw std::runtime_error("cannot write " + args[3]);
            }
            return 0;
        }
        if (args.size() == 4 && args[0] == "steps") {
            std::ofstream csv = openCsv(args[3]);
            writeAccuracySteps(csv, args[1], args[2]);
            if (!csv.flush()) {
                throw std::runtime_error("cannot write " + args[3]);
            }
            return 0;
        }
        if (args.size() == 4 && args[0] == "misses") {
            // Names are taken as they are, without clone folding, so the misses can differ from
            // those behind a score made with --fold-clones. The 10 limits the pairs listed for
            // each cause.
            writeMisses(std::cout, readProgramFunctions(args[1], args[1] + ".debug"),
                        readProgramFunctions(args[2], args[2] + ".debug"),
                        readResultsMatches(args[3]), 10);
            return 0;
        }
        if (args.size() == 2 && args[0] == "names") {
            for (const AccuracyFunction& function :
                 readProgramFunctions(args[1], args[1] + ".debug")) {
                if (!function.m_Library && !function.m_Name.empty()) {
                    // std::hex stays in force until it is changed, so std::dec has to come before
                    // the block count: 12 blocks would otherwise print as "c". Address 0x401000
                    // prints as "401000", without a prefix.
                    std::cout << std::hex << function.m_Address << std::dec << '\t'
                              << function.m_BasicBlocks << '\t' << function.m_Name << '\n';
                }
            }
            return 0;
        }
        // At least one CSV path is required; "report" alone gets the usage text.
        if (args.size() >= 2 && args[0] == "report") {
            return report({args.begin() + 1, args.end()});
        }
    } catch (const std::exception& error) {
        // Errors thrown by the commands end here with exit status 1, which a script can tell from
        // the 2 returned for a command line that fits no command.
        std::cerr << "velmora-accuracy: " << error.what() << '\n';
        return 1;
    }
    std::cerr << USAGE;
    return 2;
}
