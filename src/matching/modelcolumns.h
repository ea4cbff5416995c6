// How the learned models' columns hold what a pair has: a part that does not
// apply to it (written as a negative value) as the models' missing value, a
// count on a log scale. The rows of both models, and the evidence dumps
// they are trained on, are filled this way.
#pragma once

#include <cmath>
#include <cstddef>
#include <limits>

constexpr float MODEL_MISSING = std::numeric_limits<float>::quiet_NaN();

inline float modelPart(double value) {
    return value < 0.0 ? MODEL_MISSING : static_cast<float>(value);
}

inline float modelLogCount(std::size_t count) {
    return static_cast<float>(std::log2(1.0 + static_cast<double>(count)));
}
