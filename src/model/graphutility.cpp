// MD index weight tables and the sorted sum.
#include "graphutility.h"

#include <cmath>

// Supplies the two MD index weight sets, their square roots taken once at construction, and the
// summation that turns edge values into one reproducible total.
CMdIndexWeights::CMdIndexWeights(double w1, double w2, double w3, double w4, double w5, double w6)
    : m_Roots{std::sqrt(w1), std::sqrt(w2), std::sqrt(w3),
              std::sqrt(w4), std::sqrt(w5), std::sqrt(w6)} {}

const CMdIndexWeights& standardMdIndexWeights() {
    // Built on the first call; later calls return the same object.
    static const CMdIndexWeights weights(2, 3, 5, 7, 11, 13);
    return weights;
}

const CMdIndexWeights& relaxedMdIndexWeights() {
    static const CMdIndexWeights weights(2, 3, 5, 7, 0, 0);
    return weights;
}

double sortedSum(std::vector<double>& values) {
    std::sort(values.begin(), values.end());
    double sum = 0.0;
    for (const double value : values) {
        sum = sum + value;
    }
    return sum;
}
