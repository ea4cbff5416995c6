// The checks batch mode makes before it starts work; see batchchecks.h.
#include "batchchecks.h"

#include <algorithm>
#include <boost/thread/thread.hpp>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <stdexcept>

// Groups the pairs by the name their results would take, gives each member of a group of two or
// more a partner while the list is still whole, and only then erases the colliding ones. The
// collisions returned can be turned into message text one by one. Separately, the configured
// thread text becomes a count of at least 1 or ends in an exception. Nothing is kept between
// calls.
std::vector<CPairCollision> removeCollidingPairs(CPairList& pairs) {
    std::map<std::string, std::vector<CPairList::iterator>> byName;
    for (auto pair = pairs.begin(); pair != pairs.end(); ++pair) {
        byName[pair->first + " vs " + pair->second].push_back(pair);
    }
    // Keyed by element address, which std::list keeps stable while other elements are erased. The
    // partner is stored as a copy because it gets erased from the list as well.
    std::map<const std::pair<std::string, std::string>*, std::pair<std::string, std::string>>
        others;
    for (const auto& entry : byName) {
        const std::vector<CPairList::iterator>& sharing = entry.second;
        for (std::size_t i = 0; sharing.size() > 1 && i < sharing.size(); ++i) {
            // The first pair of a group is given the second, the others the first: of three
            // sharing a name, 0 gets 1, while 1 and 2 get 0.
            others.emplace(&*sharing[i], *sharing[i == 0 ? 1 : 0]);
        }
    }
    std::vector<CPairCollision> collisions;
    for (auto pair = pairs.begin(); pair != pairs.end();) {
        const auto other = others.find(&*pair);
        if (other == others.end()) {
            ++pair;
            continue;
        }
        collisions.push_back({*pair, other->second});
        pair = pairs.erase(pair);
    }
    return collisions;
}

std::string collisionMessage(const CPairCollision& collision) {
    // Brackets, as names may hold " vs " and quotes would end a log line's
    // message.
    const auto describe = [](const std::pair<std::string, std::string>& pair) {
        return "primary [" + pair.first + "] and secondary [" + pair.second + "]";
    };
    return "skipped: the results of " + describe(collision.m_Pair) + " would have the names of " +
           "those of " + describe(collision.m_Other) + " (" + collision.m_Pair.first + " vs " +
           collision.m_Pair.second + ".*); rename one of the executables";
}

uint32_t threadCountOf(const std::string& value, const std::string& configPath) {
    if (value.empty()) {
        return std::max(1u, boost::thread::hardware_concurrency());
    }
    const bool digitsOnly =
        std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
    const bool hexadecimal =
        value.size() > 2 && (value.starts_with("0x") || value.starts_with("0X")) &&
        std::all_of(value.begin() + 2, value.end(),
                    [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
    // A leading zero makes strtoull read octal, so "010" gives 8, while "08" is refused rather
    // than read only up to the 8.
    const bool octal =
        value.size() > 1 && value[0] == '0' &&
        std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '7'; });
    if ((digitsOnly && (value[0] != '0' || octal)) || hexadecimal) {
        errno = 0;
        // The text was checked first because strtoull alone would accept leading blanks, a sign or
        // trailing characters. A result of 0, as from "00" or "0x0", falls through to the
        // exception.
        const unsigned long long count = std::strtoull(value.c_str(), nullptr, 0);
        if (count != 0) {
            return errno == ERANGE || count > UINT32_MAX ? UINT32_MAX
                                                         : static_cast<uint32_t>(count);
        }
    }
    throw std::runtime_error("config file " + configPath + ": Threads use=\"" + value +
                             "\" is not a number of threads (give a whole number from 1 up, or "
                             "nothing for one per processor)");
}
