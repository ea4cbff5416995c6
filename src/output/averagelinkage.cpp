// Average-linkage clustering; see averagelinkage.h.
#include "averagelinkage.h"

#include <limits>
#include <numeric>
#include <stdexcept>

// Joins the two closest clusters over and over into one tree, and cuts such a tree at a distance
// into flat clusters. The clusters live in n slots: a merged one takes over the lower slot, the
// other slot goes inactive, and a slot's entry in node is its number in the tree. The cut replays
// the merges in recorded order as a union-find over leaves and merge nodes, then reads the
// clusters off the leaf order.
CDendrogram clusterAverageLinkage(const std::vector<double>& distances, std::size_t n) {
    if (distances.size() != n * n) {
        throw std::invalid_argument("clustering: the distance matrix is not " + std::to_string(n) +
                                    " x " + std::to_string(n));
    }
    std::vector<double> distance = distances;
    std::vector<std::size_t> size(n, 1);
    std::vector<std::size_t> node(n);
    std::iota(node.begin(), node.end(), 0);
    std::vector<bool> active(n, true);
    // The leaves under each node, for the leaf order.
    std::vector<std::vector<std::size_t>> leaves(n);
    for (std::size_t i = 0; i < n; ++i) {
        leaves[i] = {i};
    }

    CDendrogram tree;
    for (std::size_t step = 0; step + 1 < n; ++step) {
        std::size_t first = 0;
        std::size_t second = 0;
        double best = std::numeric_limits<double>::infinity();
        bool found = false;
        for (std::size_t i = 0; i < n; ++i) {
            if (!active[i]) {
                continue;
            }
            for (std::size_t j = i + 1; j < n; ++j) {
                // The strict comparison keeps the first pair on a tie; found lets a pair be chosen
                // even when every distance is infinite.
                if (active[j] && (!found || distance[i * n + j] < best)) {
                    best = distance[i * n + j];
                    first = i;
                    second = j;
                    found = true;
                }
            }
        }
        const std::size_t merged = size[first] + size[second];
        tree.m_Merges.push_back({node[first], node[second], best, merged});
        for (std::size_t k = 0; k < n; ++k) {
            if (active[k] && k != first && k != second) {
                // Weighted by leaves: sizes 2 and 1 at distances 0.2 and 0.5 from k give (0.4 +
                // 0.5) / 3 = 0.3.
                const double average =
                    (static_cast<double>(size[first]) * distance[first * n + k] +
                     static_cast<double>(size[second]) * distance[second * n + k]) /
                    static_cast<double>(merged);
                distance[first * n + k] = average;
                // Both halves are kept up to date, because k may lie on either side of the slot in
                // later reads.
                distance[k * n + first] = average;
            }
        }
        std::vector<std::size_t> joined = std::move(leaves[node[first]]);
        const std::vector<std::size_t>& right = leaves[node[second]];
        joined.insert(joined.end(), right.begin(), right.end());
        // The list lands at index n + step, the new node's number. This may reallocate leaves, so
        // right must not be used from here on.
        leaves.push_back(std::move(joined));
        leaves[node[second]].clear();
        active[second] = false;
        size[first] = merged;
        node[first] = n + step;
    }
    if (n != 0) {
        tree.m_Order = leaves.back();
    }
    return tree;
}

std::vector<std::vector<std::size_t>> cutDendrogram(const CDendrogram& tree, std::size_t n,
                                                    double maxDistance) {
    // The cluster of every node: merges past the distance leave theirs apart.
    std::vector<std::size_t> root(n + tree.m_Merges.size());
    std::iota(root.begin(), root.end(), 0);
    const auto find = [&root](std::size_t x) {
        while (root[x] != x) {
            root[x] = root[root[x]];
            x = root[x];
        }
        return x;
    };
    for (std::size_t k = 0; k < tree.m_Merges.size(); ++k) {
        const CMerge& merge = tree.m_Merges[k];
        if (merge.m_Distance <= maxDistance) {
            // With n = 3, merges (0, 2) at 0.1 and (3, 1) at 0.6, a cut at 0.5 puts 0 and 2 under
            // node 3 and leaves 1 alone.
            root[find(merge.m_Left)] = n + k;
            root[find(merge.m_Right)] = n + k;
        }
    }
    std::vector<std::vector<std::size_t>> clusters;
    std::vector<std::size_t> clusterOfRoot(root.size(), std::numeric_limits<std::size_t>::max());
    for (const std::size_t leaf : tree.m_Order) {
        std::size_t& cluster = clusterOfRoot[find(leaf)];
        if (cluster == std::numeric_limits<std::size_t>::max()) {
            cluster = clusters.size();
            clusters.emplace_back();
        }
        clusters[cluster].push_back(leaf);
    }
    return clusters;
}
