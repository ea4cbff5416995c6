// The line naming what a run wrote; see writtenfiles.h.
#include "writtenfiles.h"

#include "pipeline.h"

#include <boost/filesystem.hpp>
#include <unistd.h>
#include <vector>

namespace {

// "dir/" for "dir", "dir/" for "dir/".
std::string asFolder(const std::string& directory) {
    return directory.ends_with('/') ? directory : directory + "/";
}

// The results of one pair as the line lists them: "P vs S.Tavrel", then
// ".results" and so on; `batch` lists the XML folder of a batch pair.
std::vector<std::string> listedResults(const std::string& pairName, const CDiffOptions& options,
                                       bool batch) {
    std::vector<std::string> listed;
    bool xml = false;
    // Passing "." as the directory gives every path the same two-character start, which is cut off
    // below.
    for (const std::string& path : batchResultsPaths(".", pairName, options)) {
        const std::string name = path.substr(2); // without "./"
        if (name.ends_with("/cgiso.xml")) {
            // Only noted here, so that the XML entry comes last in the list wherever the path
            // stood.
            xml = true;
            continue;
        }
        // Relies on each remaining name starting with the pair name: "A vs B.results" without the
        // 6 characters of "A vs B" leaves ".results". The first one listed keeps its full name.
        const std::string extension = name.substr(pairName.size());
        listed.push_back(listed.empty() ? name : extension);
    }
    if (xml) {
        listed.push_back(batch ? "the folder " + pairName +
                                     " (cgiso.xml and one XML file per matched "
                                     "function)"
                               : "cgiso.xml and one XML file per matched function");
    }
    return listed;
}

std::string joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts) {
        text += (text.empty() ? "" : ", ") + part;
    }
    return text;
}

} // namespace

bool standardErrorIsTerminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

std::string singleDiffWrittenLine(const std::string& shownDirectory,
                                  const std::string& outputDirectory, const std::string& pairName,
                                  const CDiffOptions& options) {
    std::vector<std::string> listed = listedResults(pairName, options, false);
    // Taken before the detail folder is appended below, so that the folder does not count as a
    // file.
    std::size_t files = listed.size();
    if (options.m_WriteXml) {
        --files; // cgiso.xml and the function files are counted apart
    }
    boost::system::error_code ignored;
    // The folder is looked for in the real output directory, while the text uses the shown one. A
    // failed lookup counts as no folder, so it cannot make the line fail.
    if (options.m_WriteReport &&
        boost::filesystem::is_directory(outputDirectory + "/" + pairName + ".files", ignored)) {
        listed.push_back("the report's detail folder " + pairName + ".files");
    }
    const std::string count = files == 1 ? "1 file" : std::to_string(files) + " files";
    // With XML no number is given, as the function files are not counted here: "wrote to out/:
    // ..." instead of "wrote 4 files to out/: ...".
    return "wrote " + (options.m_WriteXml ? std::string() : count + " ") + "to " +
           asFolder(shownDirectory) + ": " + joined(listed);
}

std::string batchWrittenLine(const std::string& shownDirectory, const CDiffOptions& options,
                             std::size_t diffed, std::size_t resumed, std::size_t failed) {
    const auto pairs = [](std::size_t count) {
        return count == 1 ? std::string("1 pair") : std::to_string(count) + " pairs";
    };
    // Without a diffed pair nothing was written, and resumed pairs take precedence over failed
    // ones in the wording. With 3 resumed and 1 failed, the line speaks of the complete results of
    // 3 pairs and ends with "; 1 pair failed (reported above)".
    if (diffed == 0) {
        if (resumed > 0) {
            return "wrote nothing: the complete results of " + pairs(resumed) + " were in " +
                   asFolder(shownDirectory) + " already (--resume)" +
                   (failed > 0 ? "; " + pairs(failed) + " failed (reported above)" : "");
        }
        return failed > 0 ? "wrote nothing to " + asFolder(shownDirectory) + ": " + pairs(failed) +
                                " failed (reported above)"
                          : "";
    }
    std::string line = "wrote the results of " + pairs(diffed) + " to " + asFolder(shownDirectory) +
                       " (" + joined(listedResults("A vs B", options, true)) +
                       " for each pair A, B)";
    if (resumed > 0) {
        line += "; left out " + pairs(resumed) + " whose complete results were there (--resume)";
    }
    if (failed > 0) {
        line += "; " + pairs(failed) + " failed (reported above)";
    }
    return line;
}
