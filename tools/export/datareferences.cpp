// Scanning loaded data for function pointers and the strings beside them.
#include "datareferences.h"

#include "stringreferences.h"

#include <algorithm>
#include <vector>

namespace {

// Builds the value from the last byte down, which reads it as little-endian at any alignment: the
// bytes 10 20 00 00 with size 4 give 0x2010, with the upper half of the result zero.
uint64_t readSlot(const uint8_t* bytes, unsigned size) {
    uint64_t value = 0;
    for (unsigned byte = size; byte-- > 0;) {
        value = (value << 8) | bytes[byte];
    }
    return value;
}

// 64-bit FNV-1a over the tokens, in order.
uint64_t hashTokens(const std::vector<uint64_t>& tokens) {
    uint64_t hash = 14695981039346656037ull;
    for (const uint64_t token : tokens) {
        for (unsigned byte = 0; byte < 8; ++byte) {
            hash = (hash ^ ((token >> (byte * 8)) & 0xff)) * 1099511628211ull;
        }
    }
    return hash != 0 ? hash : 1;
}

} // namespace

std::map<uint64_t, uint64_t> computeDataReferenceKeys(const CProgramImage& image,
                                                      const CFunctionIndex& functions) {
    const unsigned slot = image.is64Bit() ? 8 : 4;
    // Per function, its tokens: (distance + reach) << 32 | string value.
    std::map<uint64_t, std::vector<uint64_t>> tokens;
    for (const CDataRegion& region : image.dataRegions()) {
        if (region.m_Bytes == nullptr || region.m_Size < slot) {
            continue;
        }
        // The first aligned slot of the region.
        const uint64_t skip = (slot - region.m_Address % slot) % slot;
        const uint64_t count = region.m_Size < skip ? 0 : (region.m_Size - skip) / slot;
        const uint8_t* base = region.m_Bytes + skip;
        for (uint64_t index = 0; index < count; ++index) {
            const CFunction* function = functions.find(readSlot(base + index * slot, slot));
            if (function == nullptr || function->m_Import) {
                continue;
            }
            std::vector<uint64_t>& own = tokens[readSlot(base + index * slot, slot)];
            for (int distance = -DATAREFERENCEREACH; distance <= DATAREFERENCEREACH; ++distance) {
                const int64_t other = static_cast<int64_t>(index) + distance;
                if (distance == 0 || other < 0 || static_cast<uint64_t>(other) >= count) {
                    continue;
                }
                const uint32_t value = stringValueAt(
                    image, readSlot(base + static_cast<uint64_t>(other) * slot, slot));
                if (value != 0) {
                    own.push_back(static_cast<uint64_t>(distance + DATAREFERENCEREACH) << 32 |
                                  value);
                }
            }
        }
    }
    std::map<uint64_t, uint64_t> keys;
    for (auto& [address, own] : tokens) {
        if (own.empty()) {
            continue;
        }
        std::sort(own.begin(), own.end());
        own.erase(std::unique(own.begin(), own.end()), own.end());
        keys.emplace(address, hashTokens(own));
    }
    return keys;
}
