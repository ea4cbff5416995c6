// Myers' difference; see sequencediff.h.
#include "sequencediff.h"

#include <algorithm>

namespace {

// Keeps two rules for the script: no run is empty, and no two neighbouring runs have the same
// edit.
void append(std::vector<CEditRun>& script, EEdit edit, uint32_t count) {
    if (count == 0) {
        return;
    }
    if (!script.empty() && script.back().m_Edit == edit) {
        script.back().m_Count += count;
    } else {
        script.push_back({edit, count});
    }
}

// The middle part of diffSequences: `left` and `right` share neither their
// first nor their last element. Returns false when more than `limit`
// differences would be needed.
bool myers(std::span<const uint32_t> left, std::span<const uint32_t> right, uint32_t limit,
           std::vector<CEditRun>& script) {
    const int64_t n = static_cast<int64_t>(left.size());
    const int64_t m = static_cast<int64_t>(right.size());
    const int64_t most = std::min<int64_t>(n + m, limit);
    const int64_t offset = most + 1;
    // v[k + offset] is the furthest x reached on diagonal k = x - y, where x and y count the
    // consumed elements of `left` and `right`. The size leaves one spare diagonal on either side,
    // as round d reads k - 1 and k + 1. The zeros let round 0 start at x = 0.
    std::vector<int64_t> v(static_cast<std::size_t>(2 * most + 3), 0);
    // The frontier of every round d (diagonals -d to d), for walking back.
    std::vector<std::vector<int32_t>> trace;
    int64_t found = -1;
    for (int64_t d = 0; d <= most && found < 0; ++d) {
        // Round d only touches diagonals with the parity of d, so the neighbours still hold the
        // values of round d - 1 and one array is enough.
        for (int64_t k = -d; k <= d; k += 2) {
            const std::size_t at = static_cast<std::size_t>(k + offset);
            // Takes the neighbour that got further: from k + 1 an insertion keeps x, from k - 1 a
            // deletion advances it by one.
            int64_t x = (k == -d || (k != d && v[at - 1] < v[at + 1])) ? v[at + 1] : v[at - 1] + 1;
            int64_t y = x - k;
            while (x < n && y < m &&
                   left[static_cast<std::size_t>(x)] == right[static_cast<std::size_t>(y)]) {
                ++x;
                ++y;
            }
            v[at] = x;
            if (x >= n && y >= m) {
                found = d;
                break;
            }
        }
        // Stores 2d + 1 values per round, so memory grows with the square of the differences: 2000
        // of them need about 16 MB.
        trace.emplace_back(v.begin() + (offset - d), v.begin() + (offset + d + 1));
    }
    if (found < 0) {
        return false;
    }
    // Walk back from the end, collecting edits in reverse.
    std::vector<EEdit> reversed;
    int64_t x = n;
    int64_t y = m;
    for (int64_t d = found; d > 0; --d) {
        const std::vector<int32_t>& previous = trace[static_cast<std::size_t>(d - 1)];
        const auto at = [&](int64_t diagonal) {
            return static_cast<int64_t>(previous[static_cast<std::size_t>(diagonal + d - 1)]);
        };
        const int64_t k = x - y;
        // Must make the same choice as the forward pass, ties included, or the walk would leave
        // the path that was found.
        const bool down = k == -d || (k != d && at(k - 1) < at(k + 1));
        const int64_t previousK = down ? k + 1 : k - 1;
        const int64_t previousX = at(previousK);
        const int64_t previousY = previousX - previousK;
        // Going backwards, the elements kept after the round's edit come before the edit itself.
        // The loop ends where the edit led to.
        while (x > previousX && y > previousY) {
            reversed.push_back(EEdit::Keep);
            --x;
            --y;
        }
        reversed.push_back(down ? EEdit::Insert : EEdit::Delete);
        x = previousX;
        y = previousY;
    }
    while (x > 0 && y > 0) {
        reversed.push_back(EEdit::Keep);
        --x;
        --y;
    }
    for (auto edit = reversed.rbegin(); edit != reversed.rend(); ++edit) {
        append(script, *edit, 1);
    }
    return true;
}

} // namespace

std::vector<CEditRun> diffSequences(std::span<const uint32_t> left, std::span<const uint32_t> right,
                                    uint32_t maxDifferences) {
    std::size_t head = 0;
    while (head < left.size() && head < right.size() && left[head] == right[head]) {
        ++head;
    }
    std::size_t tail = 0;
    // The tail may not reach into the head, or an element would be counted twice: {1, 1} against
    // {1} has head 1 and tail 0, which gives keep 1, delete 1.
    while (tail < left.size() - head && tail < right.size() - head &&
           left[left.size() - 1 - tail] == right[right.size() - 1 - tail]) {
        ++tail;
    }
    std::vector<CEditRun> script;
    append(script, EEdit::Keep, static_cast<uint32_t>(head));
    const auto leftMiddle = left.subspan(head, left.size() - head - tail);
    const auto rightMiddle = right.subspan(head, right.size() - head - tail);
    // On failure myers has added nothing to the script, so the replacement runs follow the head
    // directly. The limit counts deletions and insertions separately; a replaced element uses up
    // two.
    if (!myers(leftMiddle, rightMiddle, maxDifferences, script)) {
        append(script, EEdit::Delete, static_cast<uint32_t>(leftMiddle.size()));
        append(script, EEdit::Insert, static_cast<uint32_t>(rightMiddle.size()));
    }
    append(script, EEdit::Keep, static_cast<uint32_t>(tail));
    return script;
}

// Delete 2, insert 3, keep 5, delete 1 gives 3 + 1 = 4. A change at the end has no kept run after
// it and is added in the return statement.
uint32_t countChanges(const std::vector<CEditRun>& script) {
    uint32_t total = 0;
    uint32_t deleted = 0;
    uint32_t inserted = 0;
    for (const CEditRun& run : script) {
        if (run.m_Edit == EEdit::Keep) {
            total += std::max(deleted, inserted);
            deleted = 0;
            inserted = 0;
        } else if (run.m_Edit == EEdit::Delete) {
            deleted += run.m_Count;
        } else {
            inserted += run.m_Count;
        }
    }
    return total + std::max(deleted, inserted);
}
