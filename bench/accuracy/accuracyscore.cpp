// Scoring of reported function matches against the truth that symbol names
// give.
#include "accuracyscore.h"

#include <unordered_map>

// Scores reported matches by comparing the symbol names of the two matched functions. scorePair
// indexes each program in a Side, counts the names unique on both sides as truth, then checks the
// matches one by one. Each match is added to the total and its step, and to a size class once both
// functions are known to be named. The sums stay integers, so scores of several pairs can be added
// with the += operators before precision, recall and F1 are derived.
AccuracyCounts& AccuracyCounts::operator+=(const AccuracyCounts& other) {
    m_Reported += other.m_Reported;
    m_Counted += other.m_Counted;
    m_Correct += other.m_Correct;
    m_Truth += other.m_Truth;
    return *this;
}

double AccuracyCounts::precision() const {
    return m_Counted == 0 ? 0.0 : static_cast<double>(m_Correct) / static_cast<double>(m_Counted);
}

double AccuracyCounts::recall() const {
    return m_Truth == 0 ? 0.0 : static_cast<double>(m_Correct) / static_cast<double>(m_Truth);
}

// With 6 correct of 8 counted and 12 truth pairs, precision is 0.75, recall 0.5 and F1 0.6. The
// test avoids dividing zero by zero.
double AccuracyCounts::f1() const {
    const double p = precision();
    const double r = recall();
    return p + r == 0.0 ? 0.0 : 2.0 * p * r / (p + r);
}

AccuracyScore& AccuracyScore::operator+=(const AccuracyScore& other) {
    m_Total += other.m_Total;
    m_Small += other.m_Small;
    m_Large += other.m_Large;
    for (const auto& [step, counts] : other.m_Steps) {
        // operator[] starts a step that is new here at zero counts.
        m_Steps[step] += counts;
    }
    return *this;
}

namespace {

// Lookup tables for one program. They point into the vector given to the constructor, which must
// outlive the Side and not be resized.
struct Side {
    std::unordered_map<uint64_t, const AccuracyFunction*> m_ByAddress;
    std::unordered_map<std::string, uint32_t> m_NameCount;

    explicit Side(const std::vector<AccuracyFunction>& functions) {
        for (const AccuracyFunction& function : functions) {
            // Every function is indexed, including library and unnamed ones; the first wins if an
            // address repeats.
            m_ByAddress.emplace(function.m_Address, &function);
            // Only scored functions add to the name count, so a library function of the same name
            // does not make a name ambiguous.
            if (scored(function)) {
                ++m_NameCount[function.m_Name];
            }
        }
    }
    static bool scored(const AccuracyFunction& function) {
        return !function.m_Library && !function.m_Name.empty();
    }
    bool unique(const std::string& name) const {
        auto found = m_NameCount.find(name);
        return found != m_NameCount.end() && found->second == 1;
    }
    const AccuracyFunction* find(uint64_t address) const {
        auto found = m_ByAddress.find(address);
        return found == m_ByAddress.end() ? nullptr : found->second;
    }
};

// Decides by the primary function alone: 4 blocks is small, 5 is large, whatever the secondary
// has.
AccuracyCounts& sizeClass(AccuracyScore& score, const AccuracyFunction& primary) {
    return primary.m_BasicBlocks < SMALLFUNCTIONBLOCKS ? score.m_Small : score.m_Large;
}

} // namespace

AccuracyScore scorePair(const std::vector<AccuracyFunction>& primary,
                        const std::vector<AccuracyFunction>& secondary,
                        const std::vector<ReportedMatch>& matches) {
    const Side primarySide(primary);
    const Side secondarySide(secondary);
    AccuracyScore score;
    // Walking one side is enough, because a name unique on both sides stands for exactly one pair.
    for (const AccuracyFunction& function : primary) {
        if (Side::scored(function) && primarySide.unique(function.m_Name) &&
            secondarySide.unique(function.m_Name)) {
            ++score.m_Total.m_Truth;
            ++sizeClass(score, function).m_Truth;
        }
    }
    for (const ReportedMatch& match : matches) {
        // Creates the step's entry even if none of its matches is counted later.
        AccuracyCounts& step = score.m_Steps[match.m_Algorithm];
        ++score.m_Total.m_Reported;
        ++step.m_Reported;
        const AccuracyFunction* left = primarySide.find(match.m_Primary);
        const AccuracyFunction* right = secondarySide.find(match.m_Secondary);
        // Such a match stays in the reported counts of the total and the step, but reaches no size
        // class.
        if (left == nullptr || right == nullptr || !Side::scored(*left) || !Side::scored(*right)) {
            continue;
        }
        AccuracyCounts& size = sizeClass(score, *left);
        ++size.m_Reported;
        const bool sameName = left->m_Name == right->m_Name;
        const bool uniqueNames =
            primarySide.unique(left->m_Name) && secondarySide.unique(right->m_Name);
        // With two functions "init" on one side, init matched with init is skipped. A match of
        // init with main still counts as wrong, since the names differ whichever init is meant.
        if (sameName && !uniqueNames) {
            continue;
        }
        const uint64_t correct = sameName ? 1 : 0;
        // Updating the three together keeps the counted and correct totals equal to the sum of the
        // two size classes.
        for (AccuracyCounts* counts : {&score.m_Total, &size, &step}) {
            ++counts->m_Counted;
            counts->m_Correct += correct;
        }
    }
    return score;
}
