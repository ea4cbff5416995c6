// The batch overview of a run's folder; see overview.h.
#include "overview.h"

#include "batchoverview.h"
#include "batchoverviewpage.h"
#include "outputcommit.h"
#include "outputfile.h"
#include "pairjournal.h"
#include "pairresultsrecord.h"

#include <boost/filesystem.hpp>
#include <set>
#include <stdexcept>
#include <vector>

namespace {

// The JSON results files of `directory`, by name.
std::set<std::string> pairResultsFilesIn(const std::string& directory) {
    std::set<std::string> files;
    for (const boost::filesystem::directory_entry& entry :
         boost::filesystem::directory_iterator(directory)) {
        const std::string path = entry.path().string();
        if (entry.path().extension() == ".json" &&
            boost::filesystem::is_regular_file(entry.status()) && isPairResultsFile(path)) {
            files.insert(path);
        }
    }
    return files;
}

// The pair records of `directory`: its journals, or else its JSON results
// files.
CPairJournalContent pairRecordsIn(const std::string& directory, COverviewAccount& account) {
    if (!boost::filesystem::is_directory(directory)) {
        throw std::runtime_error(directory + " is not a directory: give the folder of a batch run");
    }
    CPairJournalContent content;
    const std::vector<std::string> journals = pairJournalsIn(directory);
    for (const std::string& journal : journals) {
        readPairJournal(journal, content);
    }
    if (journals.empty()) {
        const std::set<std::string> files = pairResultsFilesIn(directory);
        if (files.empty()) {
            throw std::runtime_error(
                "no pair records (batch-pairs.jsonl or batch-pairs-K-of-N.jsonl) and no JSON "
                "results in " +
                directory + ": batch mode keeps them with -r or --json");
        }
        for (const std::string& file : files) {
            addPairResultsRecord(file, content);
        }
        account.m_FromResults = files.size();
    }
    return content;
}

} // namespace

std::size_t settlePairJournal(const std::string& directory, const std::optional<CShard>& shard) {
    const std::string path = directory + "/" + pairJournalName(shard);
    CPairJournalContent content;
    readPairJournal(path, content);
    writePairJournal(path, content);
    return content.m_Damaged;
}

COverviewAccount writeBatchOverview(const std::string& directory) {
    COverviewAccount account;
    const CPairJournalContent content = pairRecordsIn(directory, account);
    const CBatchOverview overview = computeBatchOverview(content.m_Records, content.m_Programs);
    {
        COutputCommit commit;
        COutputFile data(directory + "/batch.json");
        data.stream() << batchOverviewJson(overview);
        data.commit();
        COutputFile page(directory + "/batch.html");
        page.stream() << batchOverviewPage(overview);
        page.commit();
        commit.commit();
    }
    account.m_Programs = overview.size();
    account.m_Pairs = overview.m_Records;
    account.m_Cells = overview.size() < 2 ? 0 : overview.size() * (overview.size() - 1);
    account.m_Clusters = overview.m_Clusters.size();
    account.m_Damaged = content.m_Damaged;
    return account;
}

std::string overviewLine(const std::string& directory, const COverviewAccount& account) {
    std::string line = "batch overview of " + std::to_string(account.m_Programs) + " programs (" +
                       std::to_string(account.m_Pairs) + " of " + std::to_string(account.m_Cells) +
                       " pairs, " + std::to_string(account.m_Clusters) +
                       " clusters): " + directory + "/batch.html";
    if (account.m_FromResults != 0) {
        line += "; made from " + std::to_string(account.m_FromResults) +
                " JSON results files (no pair records)";
    }
    if (account.m_Damaged != 0) {
        line += "; " + std::to_string(account.m_Damaged) +
                " record lines cut short by a stop were skipped";
    }
    return line;
}
