// Key maps of the matching steps: candidates (functions, blocks or edges)
// ordered by a key, equal keys in the order the candidates were added.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

template <typename Key, typename Value>
class CKeyMap {
public:
    using Entry = std::pair<Key, Value>;

    void clear() { m_Entries.clear(); }
    void add(const Key& key, const Value& value) { m_Entries.emplace_back(key, value); }
    // Orders the entries by key; entries with equal keys keep their order.
    void sort() {
        std::stable_sort(m_Entries.begin(), m_Entries.end(),
                         [](const Entry& a, const Entry& b) { return a.first < b.first; });
    }
    std::span<const Entry> getEntries() const { return m_Entries; }

private:
    std::vector<Entry> m_Entries;
};

// Calls `visit(primaryGroup, secondaryGroup)` for every distinct key of the
// sorted `primary` map, in ascending order, with the entries of both maps
// that have that key (the secondary group may be empty).
template <typename Key, typename Value, typename Visit>
void forEachKeyGroup(const CKeyMap<Key, Value>& primary, const CKeyMap<Key, Value>& secondary,
                     Visit visit) {
    using Entry = typename CKeyMap<Key, Value>::Entry;
    const std::span<const Entry> p = primary.getEntries();
    const std::span<const Entry> s = secondary.getEntries();
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < p.size()) {
        const Key& key = p[i].first;
        std::size_t iEnd = i + 1;
        while (iEnd < p.size() && !(key < p[iEnd].first)) {
            ++iEnd;
        }
        while (j < s.size() && s[j].first < key) {
            ++j;
        }
        std::size_t jEnd = j;
        while (jEnd < s.size() && !(key < s[jEnd].first)) {
            ++jEnd;
        }
        visit(p.subspan(i, iEnd - i), s.subspan(j, jEnd - j));
        i = iEnd;
        j = jEnd;
    }
}
