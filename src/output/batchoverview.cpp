// The batch overview and its JSON; see batchoverview.h.
#include "batchoverview.h"

#include "version.h"

#include <algorithm>
#include <cmath>

// Turns the records of compared program pairs into one overview and writes it as JSON. The
// computation numbers the programs by name, fills two n × n matrices with a row per primary and a
// column per secondary, clusters on the mean of both directions, and then finds the functions that
// a program shares with most of its partners. The program numbers index the matrices, the tree's
// leaves and the clusters alike, so the programs must all be numbered before the matrices are
// filled. The writer only reads the finished overview.
double CBatchOverview::symmetricSimilarity(std::size_t i, std::size_t j) const {
    const std::optional<double>& there = m_Similarity[i * size() + j];
    const std::optional<double>& back = m_Similarity[j * size() + i];
    if (there && back) {
        return (*there + *back) / 2.0;
    }
    // A direction without a record doesn't pull the value down: 0.8 one way and nothing back gives
    // 0.8, not 0.4.
    return there ? *there : back ? *back : 0.0;
}

namespace {

std::string suffixOf(const std::string& results) {
    const std::size_t dot = results.rfind('.');
    // The dot stays in the suffix, so "a.json" gives ".json".
    return dot == std::string::npos ? std::string() : results.substr(dot);
}

// The shared functions of `program` over the records that have it as primary.
std::vector<CSharedFunction> sharedFunctions(const CProgramFunctions& table,
                                             const std::vector<const CPairRecord*>& records) {
    std::vector<uint32_t> counts(table.m_Functions.size(), 0);
    for (const CPairRecord* record : records) {
        const std::vector<bool> identical = record->identicalFunctions();
        // The flags are matched to the table by position, which only works when both have the same
        // length. A record passed over here still counts in records.size() below.
        if (identical.size() != counts.size()) {
            continue;
        }
        for (std::size_t f = 0; f < counts.size(); ++f) {
            counts[f] += identical[f] ? 1 : 0;
        }
    }
    std::vector<CSharedFunction> shared;
    for (std::size_t f = 0; f < counts.size(); ++f) {
        // A strict majority: 2 of 3 records are enough, 2 of 4 are not, and without records
        // nothing is shared. Widening to size_t first keeps the doubling from wrapping at 32 bits.
        if (2 * std::size_t{counts[f]} > records.size()) {
            shared.push_back({table.m_Functions[f].first, table.m_Functions[f].second, counts[f]});
        }
    }
    // Functions with equal counts stay in table order.
    std::stable_sort(
        shared.begin(), shared.end(),
        [](const CSharedFunction& a, const CSharedFunction& b) { return a.m_Pairs > b.m_Pairs; });
    return shared;
}

void fillMatrix(CBatchOverview& overview, const CPairRecords& records,
                const std::map<std::string, std::size_t>& index) {
    const std::size_t n = overview.size();
    overview.m_Similarity.assign(n * n, std::nullopt);
    overview.m_FunctionShare.assign(n * n, std::nullopt);
    for (const auto& [names, record] : records) {
        const std::size_t i = index.at(names.first);
        const std::size_t j = index.at(names.second);
        // A program compared with itself leaves the diagonal empty and adds to no count.
        if (i == j) {
            continue;
        }
        overview.m_Similarity[i * n + j] = record.m_Similarity;
        overview.m_FunctionShare[i * n + j] = record.functionShare();
        COverviewProgram& primary = overview.m_Programs[i];
        COverviewProgram& secondary = overview.m_Programs[j];
        // The count from a record where the program is primary wins whatever the order of the
        // records: it overwrites here, while a secondary's count is taken only as long as that
        // program has not yet been primary. Either one replaces the count from the program's
        // table.
        primary.m_Functions = record.m_PrimaryFunctions;
        if (secondary.m_Pairs == 0) {
            secondary.m_Functions = record.m_SecondaryFunctions;
        }
        ++primary.m_Pairs;
        ++overview.m_Records;
        // The first suffix that isn't empty stands for the whole batch.
        if (overview.m_ResultsSuffix.empty()) {
            overview.m_ResultsSuffix = suffixOf(record.m_Results);
        }
    }
}

void cluster(CBatchOverview& overview) {
    const std::size_t n = overview.size();
    std::vector<double> distances(n * n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            if (i != j) {
                // A pair without a record in either direction has similarity 0 and so the distance
                // 1. The matrix is symmetric, as the clustering requires, because both directions
                // go into each value.
                distances[i * n + j] = 1.0 - overview.symmetricSimilarity(i, j);
            }
        }
    }
    overview.m_Tree = clusterAverageLinkage(distances, n);
    // The threshold is a similarity while the tree holds distances, hence the complement; a merge
    // exactly at the threshold is kept.
    overview.m_Clusters = cutDendrogram(overview.m_Tree, n, 1.0 - CLUSTER_SIMILARITY);
    for (std::size_t c = 0; c < overview.m_Clusters.size(); ++c) {
        for (const std::size_t program : overview.m_Clusters[c]) {
            overview.m_Programs[program].m_Cluster = c;
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        COverviewProgram& program = overview.m_Programs[i];
        for (std::size_t j = 0; j < n; ++j) {
            // Without this test a pair that was never compared could become the closest with
            // similarity 0. A recorded 0 does qualify, and on a tie the lower index stays.
            const bool recorded =
                overview.m_Similarity[i * n + j] || overview.m_Similarity[j * n + i];
            const double similarity = overview.symmetricSimilarity(i, j);
            if (i != j && recorded &&
                (!program.m_Closest || similarity > program.m_ClosestSimilarity)) {
                program.m_Closest = j;
                program.m_ClosestSimilarity = similarity;
            }
        }
    }
}

} // namespace

CBatchOverview computeBatchOverview(const CPairRecords& records, const CProgramTables& programs) {
    // The zeros are placeholders: positions can only be given once all names are in. Names come
    // from the tables too, so a program without any record still gets a row and a column.
    std::map<std::string, std::size_t> index;
    for (const auto& [names, record] : records) {
        index.emplace(names.first, 0);
        index.emplace(names.second, 0);
    }
    for (const auto& [name, table] : programs) {
        index.emplace(name, 0);
    }
    CBatchOverview overview;
    // The map iterates in ascending name order, so the numbering doesn't depend on the order of
    // the input.
    for (auto& [name, position] : index) {
        position = overview.m_Programs.size();
        overview.m_Programs.push_back({});
        overview.m_Programs.back().m_Name = name;
    }
    for (const auto& [name, table] : programs) {
        overview.m_Programs[index.at(name)].m_Functions =
            static_cast<uint32_t>(table.m_Functions.size());
    }
    // Runs after the table sizes are set, since the counts from the records take precedence, and
    // before the clustering, which reads the similarities.
    fillMatrix(overview, records, index);
    cluster(overview);

    std::vector<std::vector<const CPairRecord*>> byPrimary(overview.size());
    for (const auto& [names, record] : records) {
        // A self comparison would raise both the counts and the number of records that the
        // majority is measured against.
        if (names.first != names.second) {
            // The pointers refer to elements of records, which stays unchanged while they are in
            // use.
            byPrimary[index.at(names.first)].push_back(&record);
        }
    }
    for (const auto& [name, table] : programs) {
        const std::size_t i = index.at(name);
        overview.m_Programs[i].m_Shared = sharedFunctions(table, byPrimary[i]);
    }
    return overview;
}

namespace {

// Collects the JSON text and applies the target and the rounding. The rounding concerns matrix
// cells alone; number() passes its value on as it is.
class CJsonOut {
public:
    CJsonOut(EJsonTarget target, int digits) : m_Target(target), m_Digits(digits) {}

    std::string& text() { return m_Text; }
    CJsonOut& operator<<(const std::string& text) {
        m_Text += text;
        return *this;
    }
    void string(const std::string& value) { appendJsonString(m_Text, value, m_Target); }
    void number(double value) { appendJsonNumber(m_Text, value); }
    void cell(const std::optional<double>& value) {
        // null keeps a pair that was not compared apart from one with similarity 0.
        if (!value) {
            m_Text += "null";
        } else if (m_Digits == 0) {
            appendJsonNumber(m_Text, *value);
        } else {
            // With 3 digits 0.87654 becomes 876.54, then 877, then 0.877; 0 digits means no
            // rounding.
            const double scale = std::pow(10.0, m_Digits);
            appendJsonNumber(m_Text, std::round(*value * scale) / scale);
        }
    }

private:
    EJsonTarget m_Target;
    int m_Digits;
    std::string m_Text;
};

void writeProgram(CJsonOut& out, const CBatchOverview& overview, const COverviewProgram& program) {
    out << "{\"name\":";
    out.string(program.m_Name);
    out << ",\"functions\":" + std::to_string(program.m_Functions) +
               ",\"cluster\":" + std::to_string(program.m_Cluster) +
               ",\"pairs\":" + std::to_string(program.m_Pairs) + ",\"closest\":";
    if (program.m_Closest) {
        out << "{\"name\":";
        out.string(overview.m_Programs[*program.m_Closest].m_Name);
        out << ",\"similarity\":";
        out.number(program.m_ClosestSimilarity);
        out << "}";
    } else {
        out << "null";
    }
    out << ",\"shared\":[";
    for (std::size_t s = 0; s < program.m_Shared.size(); ++s) {
        const CSharedFunction& function = program.m_Shared[s];
        out << (s == 0 ? "{\"address\":" : ",{\"address\":");
        appendJsonAddress(out.text(), function.m_Address);
        out << ",\"name\":";
        out.string(function.m_Name);
        out << ",\"pairs\":" + std::to_string(function.m_Pairs) + "}";
    }
    out << "]}";
}

void writeMatrix(CJsonOut& out, const CBatchOverview& overview, const char* key,
                 const std::vector<std::optional<double>>& cells) {
    const std::size_t n = overview.size();
    // Starts with a comma, so a member must already stand before it in the object.
    out << ",\n\"" + std::string(key) + "\":[";
    for (std::size_t i = 0; i < n; ++i) {
        out << (i == 0 ? "\n[" : ",\n[");
        for (std::size_t j = 0; j < n; ++j) {
            if (j != 0) {
                out << ",";
            }
            out.cell(cells[i * n + j]);
        }
        out << "]";
    }
    out << "]";
}

// The indices 0, 2, 1 become "[0,2,1]", an empty list "[]".
std::string indexList(const std::vector<std::size_t>& indices) {
    std::string text = "[";
    for (std::size_t i = 0; i < indices.size(); ++i) {
        text += (i == 0 ? "" : ",") + std::to_string(indices[i]);
    }
    return text + "]";
}

} // namespace

std::string batchOverviewJson(const CBatchOverview& overview, EJsonTarget target, int digits) {
    CJsonOut out(target, digits);
    out << "{\"format\":\"velmora-batch-overview\",\"formatVersion\":1,\n\"version\":";
    out.string(PRODUCT_VERSION);
    out << ",\n\"clusterSimilarity\":";
    out.number(CLUSTER_SIMILARITY);
    const std::size_t n = overview.size();
    // Cells counts the ordered pairs without the diagonal, so 4 programs have 12; set against the
    // number of records it shows how full the matrix is.
    out << ",\"pairs\":" + std::to_string(overview.m_Records) +
               ",\"cells\":" + std::to_string(n < 2 ? 0 : n * (n - 1)) + ",\"results\":";
    out.string(overview.m_ResultsSuffix);
    out << ",\n\"programs\":[";
    for (std::size_t i = 0; i < n; ++i) {
        out << (i == 0 ? "\n" : ",\n");
        writeProgram(out, overview, overview.m_Programs[i]);
    }
    out << "],\n\"order\":" + indexList(overview.m_Tree.m_Order) + ",\n\"clusters\":[";
    for (std::size_t c = 0; c < overview.m_Clusters.size(); ++c) {
        out << (c == 0 ? "\n" : ",\n") + indexList(overview.m_Clusters[c]);
    }
    out << "],\n\"dendrogram\":[";
    for (std::size_t k = 0; k < overview.m_Tree.m_Merges.size(); ++k) {
        const CMerge& merge = overview.m_Tree.m_Merges[k];
        // Left and right are node numbers: below n a program, from n on the merge at that number
        // minus n. The std::string is needed because two character pointers can't be added.
        out << (k == 0 ? "\n" : ",\n") + std::string("{\"left\":") + std::to_string(merge.m_Left) +
                   ",\"right\":" + std::to_string(merge.m_Right) + ",\"similarity\":";
        // Back from distance to similarity, the scale of the threshold and the matrices.
        out.number(1.0 - merge.m_Distance);
        out << ",\"size\":" + std::to_string(merge.m_Size) + "}";
    }
    out << "]";
    writeMatrix(out, overview, "similarity", overview.m_Similarity);
    writeMatrix(out, overview, "functionsMatched", overview.m_FunctionShare);
    out << "}\n";
    // text() returns a reference, so without the move the whole text would be copied.
    return std::move(out.text());
}
