// The overview of a batch run across its pairs (batch.json, and the data of
// batch.html): the similarity matrix of every ordered pair, the programs
// clustered by average linkage, and per program its functions, the closest
// other program and the functions it shares with most of the others.
// docs/batch.md describes it.
#pragma once

#include "averagelinkage.h"
#include "jsontext.h"
#include "pairrecord.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Programs join a cluster while their average similarity (both directions
// averaged) is at least this: builds of one program score above 0.9,
// unrelated programs of similar size around 0.3 (docs/batch.md).
constexpr double CLUSTER_SIMILARITY = 0.6;

struct CSharedFunction {
    uint64_t m_Address = 0;
    std::string m_Name;
    uint32_t m_Pairs = 0; // pairs with the program as primary that matched it identically
};

struct COverviewProgram {
    std::string m_Name;
    uint32_t m_Functions = 0;
    std::size_t m_Cluster = 0;
    std::size_t m_Pairs = 0; // pairs with a record that have it as primary
    std::optional<std::size_t> m_Closest;
    double m_ClosestSimilarity = 0.0;
    // Functions matched identically in more than half of its pairs as
    // primary; by pairs descending, then address.
    std::vector<CSharedFunction> m_Shared;
};

struct CBatchOverview {
    std::vector<COverviewProgram> m_Programs; // by name
    // Row-major, row = primary, column = secondary; none on the diagonal and
    // for pairs without a record.
    std::vector<std::optional<double>> m_Similarity;
    std::vector<std::optional<double>> m_FunctionShare;
    CDendrogram m_Tree;
    std::vector<std::vector<std::size_t>> m_Clusters; // in the tree's leaf order
    std::size_t m_Records = 0;
    std::string m_ResultsSuffix; // ".html" or ".json": what the cells link to

    std::size_t size() const { return m_Programs.size(); }
    // The similarity of i and j both ways averaged (one way when the other
    // is missing, 0 when both are): what the clusters are made of.
    double symmetricSimilarity(std::size_t i, std::size_t j) const;
};

// Pair records by (primary, secondary); program functions by name.
using CPairRecords = std::map<std::pair<std::string, std::string>, CPairRecord>;
using CProgramTables = std::map<std::string, CProgramFunctions>;

// The overview of `records`. The programs are every name of the records and
// of `programs`. A record whose identical runs do not fit its primary's table
// counts for the similarity but not for the shared functions.
CBatchOverview computeBatchOverview(const CPairRecords& records, const CProgramTables& programs);

// The overview as batch.json (a newline at the end; one matrix row per
// line). For the page, `target` escapes for a <script> element and
// `digits`, when not 0, rounds the matrix to that many decimals.
std::string batchOverviewJson(const CBatchOverview& overview,
                              EJsonTarget target = EJsonTarget::File, int digits = 0);
