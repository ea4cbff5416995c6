// Scanning loaded data for function pointers and the strings beside them.
#include "datareferences.h"

#include "stringreferences.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

uint64_t readSlot(const uint8_t* bytes, unsigned size) {
    uint64_t value = 0;
    for (unsigned byte = size; byte-- > 0;) {
        value = (value << 8) | bytes[byte];
    }
    return value;
}

// 64-bit FNV-1a over the sorted, distinct tokens, started from `seed`; never 0.
uint64_t hashTokens(std::vector<uint64_t>& tokens, uint64_t seed) {
    std::sort(tokens.begin(), tokens.end());
    tokens.erase(std::unique(tokens.begin(), tokens.end()), tokens.end());
    uint64_t hash = seed;
    for (const uint64_t token : tokens) {
        for (unsigned byte = 0; byte < 8; ++byte) {
            hash = (hash ^ ((token >> (byte * 8)) & 0xff)) * 1099511628211ull;
        }
    }
    return hash != 0 ? hash : 1;
}

// What a slot beside a function pointer holds, for the key of a function
// without strings beside it.
uint64_t slotKind(const CProgramImage& image, const CFunctionIndex& functions, uint64_t value) {
    if (value == 0) {
        return 0;
    }
    if (const CFunction* pointed = functions.find(value)) {
        return pointed->m_Import ? 5 : 1;
    }
    if (image.bytesAt(value).first != nullptr) {
        return 2;
    }
    return value < 0x10000 ? 3 | value << 8 : 4;
}

uint64_t token(int distance, uint64_t value) {
    return static_cast<uint64_t>(distance + DATAREFERENCEREACH) << 32 | value;
}

// Per function start, the tokens of the slots beside its pointers: the
// strings, and the slot kinds.
struct CDataTokens {
    std::map<uint64_t, std::vector<uint64_t>> m_Strings;
    std::map<uint64_t, std::vector<uint64_t>> m_Kinds;
};

void collectTokens(const CProgramImage& image, const CFunctionIndex& functions,
                   const CDataRegion& region, CDataTokens& tokens) {
    const unsigned slot = image.is64Bit() ? 8 : 4;
    if (region.m_Bytes == nullptr || region.m_Size < slot) {
        return;
    }
    // From the first aligned slot of the region.
    const uint64_t skip = (slot - region.m_Address % slot) % slot;
    const uint64_t count = region.m_Size < skip ? 0 : (region.m_Size - skip) / slot;
    const auto valueAt = [&](uint64_t index) {
        return readSlot(region.m_Bytes + skip + index * slot, slot);
    };
    for (uint64_t index = 0; index < count; ++index) {
        const uint64_t address = valueAt(index);
        const CFunction* function = functions.find(address);
        if (function == nullptr || function->m_Import) {
            continue;
        }
        std::vector<uint64_t>& strings = tokens.m_Strings[address];
        std::vector<uint64_t>& kinds = tokens.m_Kinds[address];
        for (int distance = -DATAREFERENCEREACH; distance <= DATAREFERENCEREACH; ++distance) {
            const int64_t other = static_cast<int64_t>(index) + distance;
            if (distance == 0 || other < 0 || static_cast<uint64_t>(other) >= count) {
                continue;
            }
            const uint64_t neighbour = valueAt(static_cast<uint64_t>(other));
            if (const uint32_t value = stringValueAt(image, neighbour); value != 0) {
                strings.push_back(token(distance, value));
            }
            kinds.push_back(token(distance, slotKind(image, functions, neighbour)));
        }
    }
}

} // namespace

std::map<uint64_t, uint64_t> computeDataReferenceKeys(const CProgramImage& image,
                                                      const CFunctionIndex& functions) {
    CDataTokens tokens;
    for (const CDataRegion& region : image.dataRegions()) {
        collectTokens(image, functions, region, tokens);
    }
    // The two kinds of key start from different seeds.
    constexpr uint64_t STRINGSEED = 14695981039346656037ull;
    constexpr uint64_t KINDSEED = STRINGSEED ^ 0x5bd1e995ull;
    std::map<uint64_t, uint64_t> keys;
    for (auto& [address, strings] : tokens.m_Strings) {
        std::vector<uint64_t>& kinds = tokens.m_Kinds[address];
        std::vector<uint64_t> near;
        for (const uint64_t token : strings) {
            const int distance = static_cast<int>(token >> 32) - DATAREFERENCEREACH;
            if (std::abs(distance) <= DATAREFERENCENEARREACH) {
                near.push_back(token);
            }
        }
        if (!near.empty()) {
            keys.emplace(address, hashTokens(near, STRINGSEED));
        } else if (!strings.empty()) {
            keys.emplace(address, hashTokens(strings, STRINGSEED));
        } else if (!kinds.empty()) {
            keys.emplace(address, hashTokens(kinds, KINDSEED));
        }
    }
    return keys;
}
