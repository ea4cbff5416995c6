// The batch overview of a run's folder; see overview.h.
#include "overview.h"

#include "batchoverview.h"
#include "batchoverviewpage.h"
#include "outputcommit.h"
#include "outputfile.h"
#include "pairjournal.h"

#include <stdexcept>
#include <vector>

std::size_t settlePairJournal(const std::string& directory, const std::optional<CShard>& shard) {
    const std::string path = directory + "/" + pairJournalName(shard);
    CPairJournalContent content;
    readPairJournal(path, content);
    writePairJournal(path, content);
    return content.m_Damaged;
}

COverviewAccount writeBatchOverview(const std::string& directory) {
    const std::vector<std::string> journals = pairJournalsIn(directory);
    if (journals.empty()) {
        throw std::runtime_error("no pair records (batch-pairs.jsonl or batch-pairs-K-of-N.jsonl) "
                                 "in " +
                                 directory + ": batch mode keeps them with -r or --json");
    }
    CPairJournalContent content;
    for (const std::string& journal : journals) {
        readPairJournal(journal, content);
    }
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
    COverviewAccount account;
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
    if (account.m_Damaged != 0) {
        line += "; " + std::to_string(account.m_Damaged) +
                " record lines cut short by a stop were skipped";
    }
    return line;
}
