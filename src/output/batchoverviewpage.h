// The batch overview page "batch.html": one self-contained page (style,
// script and data inline, nothing fetched) with the similarity matrix as a
// heatmap ordered by clusters, the dendrogram beside it, the clusters and a
// table of the programs. Each cell links to the pair's report beside it.
#pragma once

#include "batchoverview.h"

#include <string>

// The page of `overview`, its matrix rounded to four decimals.
std::string batchOverviewPage(const CBatchOverview& overview);
