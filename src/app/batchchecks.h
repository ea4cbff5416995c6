// The checks batch mode makes before it starts work: the configured thread
// count, and pairs whose results would be written under the same names.
#pragma once

#include "batchqueue.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Two pairs whose results would be written under the same names: the pair
// "A vs B" + "C" and the pair "A" + "B vs C" both write "A vs B vs C.*".
struct CPairCollision {
    std::pair<std::string, std::string> m_Pair;
    std::pair<std::string, std::string> m_Other; // the first other pair of that name
};

// Removes from `pairs` every pair whose results name (primary + " vs " +
// secondary) another pair of the list shares, and returns them in list order,
// each with the first other pair of its name.
std::vector<CPairCollision> removeCollidingPairs(CPairList& pairs);

// The message for a pair removed by removeCollidingPairs; names both pairs.
std::string collisionMessage(const CPairCollision& collision);

// The thread count of the configuration's Threads/@use: one per processor
// when the value is absent or empty, else a whole number from 1 up as the
// configuration reader reads it (decimal, 0x hexadecimal or 0 octal);
// counts past 32 bits are read as the largest one. Throws
// std::runtime_error naming `configPath` and the value for anything else.
uint32_t threadCountOf(const std::string& value, const std::string& configPath);
