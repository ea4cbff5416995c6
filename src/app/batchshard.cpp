// Shards of a batch run; see batchshard.h.
#include "batchshard.h"

#include <limits>
#include <stdexcept>

namespace {

// A whole decimal number that fits in 32 bits, or 0 for anything else
// (0 itself is refused by the caller as well).
uint32_t shardNumberOf(const std::string& text) {
    if (text.empty() || text.size() > 10) {
        return 0;
    }
    uint64_t value = 0;
    for (const char digit : text) {
        if (digit < '0' || digit > '9') {
            return 0;
        }
        value = value * 10 + static_cast<uint64_t>(digit - '0');
    }
    return value > std::numeric_limits<uint32_t>::max() ? 0 : static_cast<uint32_t>(value);
}

} // namespace

std::string CShard::label() const {
    return std::to_string(m_Number) + "-of-" + std::to_string(m_Count);
}

CShard parseShard(const std::string& value) {
    const std::size_t slash = value.find('/');
    if (slash != std::string::npos) {
        const uint32_t number = shardNumberOf(value.substr(0, slash));
        const uint32_t count = shardNumberOf(value.substr(slash + 1));
        if (number != 0 && count != 0 && number <= count && count <= MAXIMUM_SHARDS) {
            return CShard{number, count};
        }
    }
    throw std::runtime_error("--shard " + value + ": give K/N, whole numbers with 1 <= K <= N <= " +
                             std::to_string(MAXIMUM_SHARDS) + " (shard K of N, as 2/4)");
}

void keepShardPairs(CPairList& pairs, const CShard& shard) {
    std::size_t index = 0;
    for (auto pair = pairs.begin(); pair != pairs.end(); ++index) {
        pair = shard.takes(index) ? std::next(pair) : pairs.erase(pair);
    }
}
