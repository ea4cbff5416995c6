// Hierarchical clustering with average linkage (UPGMA) over a distance
// matrix, as the batch overview groups programs: the merges of the whole
// tree, the leaf order that keeps every subtree together, and the clusters
// left when no merge above a distance is made.
#pragma once

#include <cstddef>
#include <vector>

// One merge: nodes 0 … n − 1 are the leaves, merge k makes node n + k.
struct CMerge {
    std::size_t m_Left = 0;
    std::size_t m_Right = 0;
    double m_Distance = 0.0; // the average distance between the two
    std::size_t m_Size = 0;  // leaves under the new node
};

struct CDendrogram {
    std::vector<CMerge> m_Merges;     // n − 1 of them, by distance ascending
    std::vector<std::size_t> m_Order; // the leaves, every subtree contiguous
};

// Clusters `distances` (n × n, row-major, symmetric; the diagonal is not
// read) into one tree. The two closest clusters are merged first, ties going
// to the pair that comes first (lowest index, then lowest other index), so
// the tree depends on the order of the leaves only through ties. The leaf
// order lists the left node's leaves before the right node's. O(n³) time,
// O(n²) memory. Throws std::invalid_argument when the matrix is not n × n.
CDendrogram clusterAverageLinkage(const std::vector<double>& distances, std::size_t n);

// The clusters of the tree cut at `maxDistance`: merges at a distance up to
// it are kept. Each cluster lists its leaves in the tree's leaf order, and
// the clusters come in that order too.
std::vector<std::vector<std::size_t>> cutDendrogram(const CDendrogram& tree, std::size_t n,
                                                    double maxDistance);
