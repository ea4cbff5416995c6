// The batch overview's parts: average-linkage clustering, the identical
// functions of a pair record, and the overview computed from records
// (matrix, clusters, closest program, shared functions).
#include "averagelinkage.h"
#include "batchoverview.h"
#include "batchoverviewpage.h"
#include "pairrecord.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// A symmetric n × n matrix from its upper triangle, row by row.
std::vector<double> symmetric(std::size_t n, const std::vector<double>& upper) {
    // The diagonal keeps 0.0. The upper triangle has n(n-1)/2 cells, ten for n = 5, and upper must
    // hold at least that many values, or at() throws std::out_of_range.
    std::vector<double> matrix(n * n, 0.0);
    std::size_t next = 0;
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = i + 1; j < n; ++j) {
            // next runs on across the rows while its value fills both mirror cells. With n = 5 the
            // 0.05 at index 5 belongs to i = 1, j = 3 and lands in cells 8 and 16.
            matrix[i * n + j] = matrix[j * n + i] = upper.at(next++);
        }
    }
    return matrix;
}

CPairRecord record(const std::string& primary, const std::string& secondary, double similarity,
                   std::vector<bool> identical = {}, uint32_t matched = 4) {
    CPairRecord result;
    result.m_Primary = primary;
    result.m_Secondary = secondary;
    result.m_Similarity = similarity;
    result.m_MatchedFunctions = matched;
    // The flags, when given, stand one for each primary function, so their number sets the
    // function count. Without flags the count falls back to 4, the same as the fixed secondary
    // count.
    result.m_PrimaryFunctions = identical.empty() ? 4 : static_cast<uint32_t>(identical.size());
    result.m_SecondaryFunctions = 4;
    result.m_IdenticalRuns = runLengths(identical);
    result.m_Results = primary + " vs " + secondary + ".html";
    return result;
}

} // namespace

TEST(AverageLinkage, MergesByAverageDistanceAndKeepsSubtreesTogether) {
    // Leaves 0, 2, 4 close together and 1, 3 close together: interleaved, so
    // the leaf order must regroup them.
    const std::size_t n = 5;
    const std::vector<double> distances = symmetric(n, {
                                                           0.9, 0.1, 0.8, 0.2, // 0 to 1…4
                                                           0.9, 0.05, 0.9,     // 1 to 2…4
                                                           0.8, 0.3,           // 2 to 3, 4
                                                           0.9,                // 3 to 4
                                                       });
    const CDendrogram tree = clusterAverageLinkage(distances, n);
    ASSERT_EQ(tree.m_Merges.size(), 4u);
    // Merge operands below n are leaves, and n + k is the cluster made by merge k. Merge 0 joins
    // leaves 1 and 3 into 5, and merge 1 joins 0 and 2 into 6, which is then the left side of
    // merge 2.
    EXPECT_EQ(tree.m_Merges[0].m_Left, 1u);
    EXPECT_EQ(tree.m_Merges[0].m_Right, 3u);
    EXPECT_DOUBLE_EQ(tree.m_Merges[0].m_Distance, 0.05);
    EXPECT_EQ(tree.m_Merges[1].m_Left, 0u);
    EXPECT_EQ(tree.m_Merges[1].m_Right, 2u);
    // {0, 2} to 4: the mean of 0.2 and 0.3.
    EXPECT_EQ(tree.m_Merges[2].m_Left, 6u);
    EXPECT_EQ(tree.m_Merges[2].m_Right, 4u);
    EXPECT_DOUBLE_EQ(tree.m_Merges[2].m_Distance, 0.25);
    EXPECT_EQ(tree.m_Merges[2].m_Size, 3u);
    // {0, 2, 4} to {1, 3}: the mean over all six pairs.
    EXPECT_DOUBLE_EQ(tree.m_Merges[3].m_Distance, (0.9 + 0.8 + 0.9 + 0.8 + 0.9 + 0.9) / 6);
    EXPECT_EQ(tree.m_Order, (std::vector<std::size_t>{0, 2, 4, 1, 3}));

    // The merges happen at 0.05, 0.1, 0.25 and about 0.867. A cut at 0.4 undoes just the last one,
    // 0.2 also splits off leaf 4, and 0.0 lies below all four, so the five leaves stand alone. The
    // clusters come in leaf order.
    EXPECT_EQ(cutDendrogram(tree, n, 0.4),
              (std::vector<std::vector<std::size_t>>{{0, 2, 4}, {1, 3}}));
    EXPECT_EQ(cutDendrogram(tree, n, 0.2),
              (std::vector<std::vector<std::size_t>>{{0, 2}, {4}, {1, 3}}));
    EXPECT_EQ(cutDendrogram(tree, n, 1.0).size(), 1u);
    EXPECT_EQ(cutDendrogram(tree, n, 0.0).size(), 5u);
}

TEST(AverageLinkage, TiesGoToTheFirstPairAndSmallInputsWork) {
    // All distances equal: merges chain from the first pair on.
    const CDendrogram tied = clusterAverageLinkage(symmetric(3, {0.5, 0.5, 0.5}), 3);
    ASSERT_EQ(tied.m_Merges.size(), 2u);
    EXPECT_EQ(tied.m_Merges[0].m_Left, 0u);
    EXPECT_EQ(tied.m_Merges[0].m_Right, 1u);
    // Cluster 3 is the result of merge 0 (n + 0). It stands left of leaf 2 despite its higher
    // number, because it holds leaf 0.
    EXPECT_EQ(tied.m_Merges[1].m_Left, 3u);
    EXPECT_EQ(tied.m_Merges[1].m_Right, 2u);

    EXPECT_TRUE(clusterAverageLinkage({}, 0).m_Order.empty());
    const CDendrogram one = clusterAverageLinkage({0.0}, 1);
    EXPECT_TRUE(one.m_Merges.empty());
    EXPECT_EQ(one.m_Order, std::vector<std::size_t>{0});
    EXPECT_EQ(cutDendrogram(one, 1, 0.5), std::vector<std::vector<std::size_t>>{{0}});
    // Two leaves need a 2 × 2 matrix of four values, so a vector of two has to be refused before
    // cells are read from it.
    EXPECT_THROW(clusterAverageLinkage({0.0, 1.0}, 2), std::invalid_argument);
}

TEST(PairRecord, IdenticalFunctionsSurviveTheirRunLengths) {
    const std::vector<std::vector<bool>> cases = {
        {}, {true}, {false}, {true, true, false}, {false, false, true, false, true, true}};
    for (const std::vector<bool>& bits : cases) {
        CPairRecord encoded;
        // The runs alternate, so their lengths alone are enough to rebuild the flags: true, true,
        // false is stored as 0, 2, 1, and the last case as 2, 1, 1, 2.
        encoded.m_IdenticalRuns = runLengths(bits);
        EXPECT_EQ(encoded.identicalFunctions(), bits);
        // front() is undefined on an empty vector, so the case without functions skips this check.
        if (!bits.empty()) {
            EXPECT_EQ(encoded.m_IdenticalRuns.front() == 0, bits.front())
                << "the first run is of functions not identical";
        }
    }
    EXPECT_EQ(runLengths({true, true, true, false, false}), (std::vector<uint32_t>{0, 3, 2}));

    CPairRecord share = record("a", "b", 0.5, {}, 3);
    share.m_PrimaryFunctions = 4;
    share.m_SecondaryFunctions = 2;
    // Twice the matched count over the sum of both function counts gives 2 · 3 / (4 + 2) = 1.0,
    // while 3 of the primary's 4 alone would give 0.75.
    EXPECT_DOUBLE_EQ(share.functionShare(), 1.0);
    // With no functions on either side a plain division would be 0 / 0, a NaN, which no
    // EXPECT_DOUBLE_EQ accepts.
    share.m_PrimaryFunctions = share.m_SecondaryFunctions = share.m_MatchedFunctions = 0;
    EXPECT_DOUBLE_EQ(share.functionShare(), 0.0);
}

TEST(BatchOverview, MatrixClustersClosestAndSharedFunctions) {
    // a and b are builds of one program, c is another; b vs c was not diffed.
    CPairRecords records;
    // The key is directed: a against b and b against a are two entries, and adding the same
    // direction again would replace the earlier record.
    const auto add = [&records](const CPairRecord& pair) {
        records[{pair.m_Primary, pair.m_Secondary}] = pair;
    };
    // The flags line up by position with the primary's function table below. For a this record
    // marks lib_init, main and lib_exit, and the next one marks lib_init alone.
    add(record("a", "b", 0.95, {true, true, false, true}));
    add(record("a", "c", 0.30, {true, false, false, false}));
    add(record("b", "a", 0.93, {true, true, true, false}));
    add(record("c", "a", 0.32, {true, false, false, false}));
    add(record("c", "b", 0.20, {false, true, false, false}));
    CProgramTables programs;
    programs["a"] = {"a",
                     {{0x10, "lib_init"}, {0x20, "main"}, {0x30, "parse"}, {0x40, "lib_exit"}}};
    programs["c"] = {"c", {{0x10, "lib_init"}, {0x20, "run"}, {0x30, "x"}, {0x40, "y"}}};

    const CBatchOverview overview = computeBatchOverview(records, programs);
    ASSERT_EQ(overview.size(), 3u);
    EXPECT_EQ(overview.m_Records, 5u);
    EXPECT_EQ(overview.m_ResultsSuffix, ".html");
    // Programs are numbered a = 0, b = 1, c = 2 and a cell is primary * 3 + secondary, so cell 1
    // holds the directed 0.95 and not a mean.
    EXPECT_EQ(overview.m_Similarity[0 * 3 + 1], 0.95);
    EXPECT_EQ(overview.m_Similarity[1 * 3 + 2], std::nullopt) << "b vs c has no record";
    EXPECT_EQ(overview.m_Similarity[0], std::nullopt) << "nothing on the diagonal";
    EXPECT_DOUBLE_EQ(*overview.m_FunctionShare[1], 1.0);
    // Both directions exist, so the result is their mean, (0.95 + 0.93) / 2. For b and c only the
    // record of c against b exists and counts in full; halving it would give 0.10.
    EXPECT_DOUBLE_EQ(overview.symmetricSimilarity(0, 1), 0.94);
    EXPECT_DOUBLE_EQ(overview.symmetricSimilarity(1, 2), 0.20) << "one way only";

    EXPECT_EQ(overview.m_Clusters, (std::vector<std::vector<std::size_t>>{{0, 1}, {2}}));
    EXPECT_EQ(overview.m_Programs[0].m_Cluster, overview.m_Programs[1].m_Cluster);
    EXPECT_NE(overview.m_Programs[0].m_Cluster, overview.m_Programs[2].m_Cluster);
    // c is nearer to a, with (0.30 + 0.32) / 2 = 0.31, than to b with 0.20.
    EXPECT_EQ(overview.m_Programs[2].m_Closest, 0u);
    EXPECT_DOUBLE_EQ(overview.m_Programs[2].m_ClosestSimilarity, 0.31);
    EXPECT_EQ(overview.m_Programs[1].m_Closest, 0u);

    // a: lib_init identical in both its pairs, main and lib_exit in one of
    // two (not more than half). c: lib_init in one of two.
    const std::vector<CSharedFunction>& shared = overview.m_Programs[0].m_Shared;
    ASSERT_EQ(shared.size(), 1u);
    EXPECT_EQ(shared[0].m_Name, "lib_init");
    EXPECT_EQ(shared[0].m_Pairs, 2u);
    EXPECT_TRUE(overview.m_Programs[2].m_Shared.empty());
    EXPECT_TRUE(overview.m_Programs[1].m_Shared.empty()) << "b has no function table";
    EXPECT_EQ(overview.m_Programs[1].m_Functions, 4u) << "counted from its records";

    // The JSON is compared as text, line breaks included, so a change of its layout breaks these
    // checks. Cells without a record are written as null.
    const std::string json = batchOverviewJson(overview);
    EXPECT_NE(
        json.find("\n\"similarity\":[\n[null,0.95,0.3],\n[0.93,null,null],\n[0.32,0.2,null]]"),
        std::string::npos)
        << json;
    EXPECT_NE(json.find("\"clusters\":[\n[0,1],\n[2]]"), std::string::npos) << json;
}

TEST(BatchOverview, PageDataCannotEndItsScriptElement) {
    CPairRecords records;
    // An HTML parser ends a script element at the first closing script tag, even inside a
    // JavaScript string, so the page must write this name in another form.
    const std::string hostile = "</script><img src=x onerror=alert(1)>";
    records[{hostile, "b"}] = record(hostile, "b", 0.123456789);
    const std::string page = batchOverviewPage(computeBatchOverview(records, {}));
    EXPECT_EQ(page.find(hostile), std::string::npos);
    EXPECT_NE(page.find("0.1235"), std::string::npos) << "the page's cells are rounded";
    // Both searches must stop at the same place, so the page's first http has to be the start of
    // http-equiv.
    EXPECT_EQ(page.find("http"), page.find("http-equiv")) << "nothing refers to the network";
}
