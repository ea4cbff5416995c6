// The pair diff pipeline, in its single and batch variants.
#include "pipeline.h"

#include "basicblockmatching.h"
#include "binarywriter.h"
#include "changeclass.h"
#include "freememory.h"
#include "functionmatching.h"
#include "htmlreport.h"
#include "jsonwriter.h"
#include "logging.h"
#include "logwriter.h"
#include "markdownwriter.h"
#include "matchingconfiguration.h"
#include "matchingcontext.h"
#include "md5.h"
#include "nameportwriter.h"
#include "threadsetting.h"
#include "writer.h"
#include "xmlwriter.h"

#include <boost/filesystem.hpp>
#include <iomanip>
#include <iostream>
#include <memory>
#include <sstream>
#include <unistd.h>

namespace {

// The program file the export of `program` was made from: the one the run
// was given, else the file beside the export under the name the export
// records, when its MD5 digest is the one recorded; empty when neither is.
std::string programFileOf(const CLoadedProgram& program) {
    if (!program.getProgramPath().empty()) {
        return program.getProgramPath();
    }
    const CCallGraph& callGraph = program.getCallGraph();
    if (program.getFlowGraphsPath().empty() || callGraph.getExeFilename().empty()) {
        return "";
    }
    const boost::filesystem::path beside =
        boost::filesystem::path(program.getFlowGraphsPath()).parent_path() /
        boost::filesystem::path(callGraph.getExeFilename()).filename();
    boost::system::error_code error;
    if (!boost::filesystem::is_regular_file(beside, error)) {
        return "";
    }
    try {
        return fileMd5(beside.string()) == callGraph.getExeHash() ? beside.string() : "";
    } catch (const std::runtime_error&) {
        return "";
    }
}

CNamePortSettings namePortSettings(const std::string& outputDirectory, const std::string& pairName,
                                   const CDiffOptions& options, const CLoadedProgram& primary,
                                   const CLoadedProgram& secondary) {
    const CLoadedProgram& target = options.m_PortReverse ? primary : secondary;
    CNamePortSettings settings;
    settings.m_OutputDirectory = outputDirectory;
    settings.m_PairName = pairName;
    settings.m_Reverse = options.m_PortReverse;
    settings.m_MinConfidence = options.m_PortMinConfidence;
    settings.m_PrimaryUnnamed = {primary.getFirstUnnamed(), primary.getNextUnnamed()};
    settings.m_SecondaryUnnamed = {secondary.getFirstUnnamed(), secondary.getNextUnnamed()};
    settings.m_TargetFlowGraphsPath = target.getFlowGraphsPath();
    settings.m_TargetProgramPath = programFileOf(target);
    return settings;
}

// Fills the chain as the options ask: XML, log, and the compressed results
// file when asked for or when nothing else is; then the JSON file and the
// report, which reads the instruction texts from the inputs again.
// `xmlDirectory` is where "cgiso.xml" goes. batchResultsPaths names what this
// writes, for resumed batch runs: the two change together. The results
// document is compressed on `compressionThreads` threads.
void fillChain(CChainWriter& chain, const std::string& outputDirectory,
               const std::string& xmlDirectory, const std::string& pairName,
               const CDiffOptions& options, const CLoadedProgram& primary,
               const CLoadedProgram& secondary, const std::shared_ptr<CChangeSource>& changes,
               unsigned compressionThreads = 1) {
    if (options.m_WriteXml) {
        chain.add(std::make_shared<CXmlWriter>(xmlDirectory + "/cgiso.xml"));
    }
    if (options.m_WriteLog) {
        chain.add(std::make_shared<CLogWriter>(outputDirectory + "/" + pairName + ".results"));
    }
    if (options.writesBinary()) {
        chain.add(std::make_shared<CBinaryWriter>(outputDirectory + "/" + pairName + ".Tavrel",
                                                  compressionThreads));
    }
    if (options.m_WriteJson) {
        chain.add(
            std::make_shared<CJsonWriter>(outputDirectory + "/" + pairName + ".json", changes));
    }
    if (options.m_WriteMarkdown) {
        chain.add(
            std::make_shared<CMarkdownWriter>(outputDirectory + "/" + pairName + ".md", changes));
    }
    if (options.m_WriteReport) {
        chain.add(std::make_shared<CHtmlReportWriter>(
            outputDirectory + "/" + pairName + ".html", primary.getFlowGraphsPath(),
            secondary.getFlowGraphsPath(), CHtmlReportWriter::DEFAULT_INLINE_INSTRUCTIONS,
            changes));
    }
    if (options.m_PortNames) {
        chain.add(std::make_shared<CNamePortWriter>(
            namePortSettings(outputDirectory, pairName, options, primary, secondary)));
    }
}

// The change classes the results files state (JSON, Markdown, report), read
// from both inputs once; null when no file asks for them and `always` is
// false.
std::shared_ptr<CChangeSource> changeSourceFor(const CDiffOptions& options,
                                               const CLoadedProgram& primary,
                                               const CLoadedProgram& secondary, bool always,
                                               unsigned threads = 1) {
    if (!always && !options.m_WriteJson && !options.m_WriteReport && !options.m_WriteMarkdown) {
        return nullptr;
    }
    auto source = std::make_shared<CChangeSource>(primary.getFlowGraphsPath(),
                                                  secondary.getFlowGraphsPath(), threads);
    if (options.m_WriteReport || options.m_WriteMarkdown) {
        // The listings show the strings' texts where the programs are known.
        source->setProgramPaths(programFileOf(primary), programFileOf(secondary));
    }
    return source;
}

// File names `a` and `b` give `a vs b`. The result becomes part of output file and folder names,
// so a change here also changes which paths batchResultsPaths has to be asked for.
std::string pairName(const CCallGraph& primary, const CCallGraph& secondary) {
    return primary.getFilename() + " vs " + secondary.getFilename();
}

// Text is formatted in a local stream and written to the log stream in one
// piece under the log lock: batch workers log at the same time, and no
// formatting state of the shared log stream is changed.
void log(const std::ostringstream& text) {
    writeLog(text.str());
}

} // namespace

void diffSinglePair(CLoadedProgram& primaryProgram, CLoadedProgram& secondaryProgram,
                    const std::string& outputDirectory, const CDiffOptions& options,
                    CStopwatch& stopwatch, const std::string& primaryInput,
                    const std::string& secondaryInput) {
    CCallGraph& primary = primaryProgram.getCallGraph();
    CCallGraph& secondary = secondaryProgram.getCallGraph();
    CFlowGraphs& primaryFlowGraphs = primaryProgram.getFlowGraphs();
    CFlowGraphs& secondaryFlowGraphs = secondaryProgram.getFlowGraphs();
    {
        std::ostringstream line;
        line << logLinePrefix << "setup: " << stopwatch.elapsed() << " sec." << logLineSuffix;
        log(line);
    }
    stopwatch.restart();

    // What changed, for a person watching: a line of its own in the log, or
    // on a terminal without -v straight to standard error. With two threads
    // or more the instruction texts are read while matching runs.
    const unsigned threads = singleDiffThreads();
    const bool terminal = isatty(STDERR_FILENO) != 0;
    const std::shared_ptr<CChangeSource> changes = changeSourceFor(
        options, primaryProgram, secondaryProgram, terminal || options.m_Verbose, threads);
    if (changes) {
        changes->readAhead({primary, primaryFlowGraphs}, {secondary, secondaryFlowGraphs});
    }

    CFunctionMatches matches;
    const CMatchingConfiguration& configuration = matchingConfiguration();
    CMatchingContext context(primary, secondary, primaryFlowGraphs, secondaryFlowGraphs, matches,
                             configuration);
    context.m_Threads = threads;
    resetBasicBlockMatchingSeconds();
    CStopwatch phase;
    matchFunctions(context);
    const double matchingSeconds = phase.elapsed();
    const double blockSeconds = basicBlockMatchingSeconds();
    phase.restart();
    const CDiffFigures figures = computeDiffFigures(
        configuration, primary, secondary, primaryFlowGraphs, secondaryFlowGraphs, matches);
    {
        // The phases within "matching", for measurements.
        std::ostringstream line;
        line << logLinePrefix << "function matching: " << matchingSeconds - blockSeconds
             << " sec., basic block matching: " << blockSeconds
             << " sec., counts: " << phase.elapsed() << " sec." << logLineSuffix;
        log(line);
    }

    // The matching state freed by now stays resident otherwise.
    returnFreeMemory();
    std::ostringstream summary;
    summary << "matching: " << stopwatch.elapsed() << " sec.\n";
    stopwatch.restart();
    writeSingleSummary(summary, primary, secondary, matches.size(), primaryFlowGraphs.size(),
                       secondaryFlowGraphs.size(), figures);
    log(summary);

    const CFinishedDiff diff{{primary, primaryFlowGraphs},
                             {secondary, secondaryFlowGraphs},
                             matches,
                             figures,
                             primaryInput,
                             secondaryInput};
    if (terminal || options.m_Verbose) {
        const std::string line = changes->get(diff).summary().line();
        if (options.m_Verbose) {
            writeLog(line + "\n");
        } else {
            std::cerr << line << '\n';
        }
    }

    {
        CChainWriter chain;
        fillChain(chain, outputDirectory, outputDirectory, pairName(primary, secondary), options,
                  primaryProgram, secondaryProgram, changes, context.m_Threads);
        chain.setSecondThread(context.m_Threads > 1);
        chain.write(diff);
    }

    std::ostringstream line;
    line.precision(3);
    line << "writing results: " << stopwatch.elapsed() << " sec.\n";
    log(line);
}

void diffBatchPair(CLoadedProgram& primaryProgram, CLoadedProgram& secondaryProgram,
                   const std::string& outputDirectory, const CDiffOptions& options,
                   CStopwatch& stopwatch, const std::string& primaryName,
                   const std::string& secondaryName, CPairRecord* record) {
    CCallGraph& primary = primaryProgram.getCallGraph();
    CCallGraph& secondary = secondaryProgram.getCallGraph();
    CFlowGraphs& primaryFlowGraphs = primaryProgram.getFlowGraphs();
    CFlowGraphs& secondaryFlowGraphs = secondaryProgram.getFlowGraphs();
    CFunctionMatches matches;
    const CMatchingConfiguration& configuration = matchingConfiguration();
    CMatchingContext context(primary, secondary, primaryFlowGraphs, secondaryFlowGraphs, matches,
                             configuration);
    matchFunctions(context);
    const CDiffFigures figures = computeDiffFigures(
        configuration, primary, secondary, primaryFlowGraphs, secondaryFlowGraphs, matches);

    {
        std::ostringstream line;
        line << logLinePrefix << "writing results" << logLineSuffix;
        log(line);
    }
    {
        const std::string name = pairName(primary, secondary);
        std::string xmlDirectory = outputDirectory;
        bool createdXmlDirectory = false;
        if (options.m_WriteXml) {
            xmlDirectory = outputDirectory + "/" + name;
            createdXmlDirectory = boost::filesystem::create_directory(xmlDirectory);
        }
        try {
            const std::shared_ptr<CChangeSource> changes =
                changeSourceFor(options, primaryProgram, secondaryProgram, false);
            const CFinishedDiff diff{
                {primary, primaryFlowGraphs}, {secondary, secondaryFlowGraphs}, matches, figures};
            CChainWriter chain;
            fillChain(chain, outputDirectory, xmlDirectory, name, options, primaryProgram,
                      secondaryProgram, changes);
            chain.write(diff);
            if (record != nullptr) {
                // The writers have classified the changes already.
                *record = makePairRecord(primaryName, secondaryName, primaryFlowGraphs, matches,
                                         figures, changes ? &changes->get(diff) : nullptr,
                                         name + (options.m_WriteReport ? ".html" : ".json"));
            }
        } catch (...) {
            // A failed diff leaves nothing: the chain removed its files, and
            // the folder it made is empty again.
            if (createdXmlDirectory) {
                boost::system::error_code ignored;
                boost::filesystem::remove(xmlDirectory, ignored);
            }
            throw;
        }
    }
    const double elapsed = stopwatch.elapsed();

    std::ostringstream summary;
    writeBatchSummary(summary, primaryName, secondaryName, elapsed, figures);
    summary << logLinePrefix << "all done" << logLineSuffix;
    log(summary);
}

std::vector<std::string> batchResultsPaths(const std::string& outputDirectory,
                                           const std::string& pairName,
                                           const CDiffOptions& options) {
    // Kept in step with fillChain and the folder diffBatchPair gives the XML.
    std::vector<std::string> paths;
    const std::string base = outputDirectory + "/" + pairName;
    if (options.m_WriteXml) {
        paths.push_back(base + "/cgiso.xml");
    }
    if (options.m_WriteLog) {
        paths.push_back(base + ".results");
    }
    if (options.writesBinary()) {
        paths.push_back(base + ".Tavrel");
    }
    if (options.m_WriteJson) {
        paths.push_back(base + ".json");
    }
    if (options.m_WriteMarkdown) {
        paths.push_back(base + ".md");
    }
    if (options.m_WriteReport) {
        paths.push_back(base + ".html");
    }
    if (options.m_PortNames) {
        for (const std::string& name : namePortFileNames(pairName)) {
            paths.push_back(outputDirectory + "/" + name);
        }
    }
    return paths;
}

void writeSingleSummary(std::ostream& out, const CCallGraph& primary, const CCallGraph& secondary,
                        std::size_t matchCount, std::size_t primaryFunctions,
                        std::size_t secondaryFunctions, const CDiffFigures& figures) {
    // The numbers in parentheses leave out library functions and are looked up by caption, so
    // these texts have to agree with the captions in the figures.
    out << "matched " << matchCount << " of " << primaryFunctions << '/' << secondaryFunctions
        << " (" << figures.count("functions primary (non-library)") << '/'
        << figures.count("functions secondary (non-library)") << ")\n";
    // In default notation this is a limit of 32 significant digits, with trailing zeros dropped,
    // so 0.5 still prints as 0.5.
    out.precision(32);
    out << "callGraph1 MD index " << primary.getMdIndex() << "\ncallGraph2 MD index "
        << secondary.getMdIndex();
    // Four significant digits, padded to five characters: 0.98768 becomes `98.77`, and 1.0 becomes
    // `100` after two spaces. The width applies to one value only and is set twice; the precision
    // stays on `out`.
    out.precision(4);
    out << "\nsimilarity: " << std::setfill(' ') << std::setw(5) << figures.m_Similarity * 100.0
        << "%\nconfidence: " << std::setfill(' ') << std::setw(5) << figures.m_Confidence * 100.0
        << "%\n";
}

void writeBatchSummary(std::ostream& out, const std::string& primaryName,
                       const std::string& secondaryName, double elapsedSeconds,
                       const CDiffFigures& figures) {
    // Fixed notation stays in force after the time, so the next precision counts decimals: 1.5
    // seconds prints as `1.500` and a similarity of 0.5 as `0.500000`.
    out << '\n'
        << logLinePrefix << primaryName << " vs " << secondaryName << " ( " << std::fixed
        << std::setprecision(3) << elapsedSeconds << " sec ) :" << std::setprecision(6)
        << "\n\tsimilarity:\t" << figures.m_Similarity << "\n\tconfidence:\t"
        << figures.m_Confidence;
    for (const auto& [caption, count] : figures.m_Counts) {
        out << "\n\t" << caption << ":\t" << count;
    }
    out << logLineSuffix;
}
