// How many elements two ascending sequences share: the core of the set
// similarities of the similarity steps.
#pragma once

#include <cstddef>

// The number of elements `left` and `right` (both ascending) have in common;
// an element repeated on both sides counts as often as the side with fewer
// repeats holds it.
template <typename Sequence>
std::size_t commonCount(const Sequence& left, const Sequence& right) {
    std::size_t common = 0;
    auto l = left.begin();
    auto r = right.begin();
    while (l != left.end() && r != right.end()) {
        if (*l < *r) {
            ++l;
        } else if (*r < *l) {
            ++r;
        } else {
            ++common;
            ++l;
            ++r;
        }
    }
    return common;
}
