// Causes of the truth pairs a diff missed.
#include "accuracymisses.h"

#include <array>
#include <map>
#include <ostream>
#include <string>

namespace {

// Explains the misses of one diff by rebuilding the truth pairs from symbol names and looking up
// what happened to each function of a pair. uniqueNames reduces each side to the names that occur
// once among its named non-library functions, and writeMisses joins the two maps by name. The
// matches are indexed by the address on either side, so each pair is either found or sorted into
// one of four causes. The maps hold pointers into the caller's vectors, which must stay unchanged
// while they are in use.
std::map<std::string, const AccuracyFunction*>
uniqueNames(const std::vector<AccuracyFunction>& functions) {
    std::map<std::string, const AccuracyFunction*> byName;
    std::map<std::string, int> counts;
    for (const AccuracyFunction& function : functions) {
        if (!function.m_Library && !function.m_Name.empty()) {
            ++counts[function.m_Name];
            byName[function.m_Name] = &function;
        }
    }
    // Names are removed only after all are counted. Erasing at the second occurrence would let a
    // third one put the name back.
    for (const auto& [name, count] : counts) {
        if (count > 1) {
            byName.erase(name);
        }
    }
    return byName;
}

} // namespace

void writeMisses(std::ostream& out, const std::vector<AccuracyFunction>& primary,
                 const std::vector<AccuracyFunction>& secondary,
                 const std::vector<ReportedMatch>& matches, std::size_t listed) {
    std::map<uint64_t, uint64_t> primaryPartner;
    std::map<uint64_t, uint64_t> secondaryPartner;
    std::map<uint64_t, const ReportedMatch*> byPrimary;
    std::map<uint64_t, const ReportedMatch*> bySecondary;
    // If an address occurs in several matches, the last one wins in the maps keyed by that side.
    for (const ReportedMatch& match : matches) {
        primaryPartner[match.m_Primary] = match.m_Secondary;
        secondaryPartner[match.m_Secondary] = match.m_Primary;
        byPrimary[match.m_Primary] = &match;
        bySecondary[match.m_Secondary] = &match;
    }
    std::map<uint64_t, std::string> secondaryNames;
    for (const AccuracyFunction& function : secondary) {
        // Library and unnamed functions are included, because a wrong partner can be any function.
        secondaryNames[function.m_Address] = function.m_Name;
    }
    std::map<uint64_t, std::string> primaryNames;
    for (const AccuracyFunction& function : primary) {
        primaryNames[function.m_Address] = function.m_Name;
    }
    // "with <name> by <step>" for a function matched with something else.
    const auto elsewhere = [&](const ReportedMatch* match, bool primarySide) {
        // operator[] yields an empty string for an address that is no function of that side, so it
        // prints as "(unnamed)" too.
        const std::string& partner =
            primarySide ? secondaryNames[match->m_Secondary] : primaryNames[match->m_Primary];
        return std::string(primarySide ? " primary with " : " secondary with ") +
               (partner.empty() ? "(unnamed)" : partner) + " by " + match->m_Algorithm;
    };
    static const std::array<const char*, 4> causes = {"both unmatched", "primary matched elsewhere",
                                                      "secondary matched elsewhere",
                                                      "both matched elsewhere"};
    // The first index is the cause, the second is 0 for a small primary function and 1 for a
    // larger one.
    std::array<std::array<uint64_t, 2>, 4> counts{};
    std::array<std::vector<std::string>, 4> examples;
    uint64_t truth = 0;
    uint64_t found = 0;
    const auto right = uniqueNames(secondary);
    // The map iterates in name order, so the listed examples are the first by name, not the
    // largest.
    for (const auto& [name, left] : uniqueNames(primary)) {
        const auto other = right.find(name);
        // A name missing or repeated on the secondary side forms no truth pair.
        if (other == right.end()) {
            continue;
        }
        ++truth;
        const auto partner = primaryPartner.find(left->m_Address);
        if (partner != primaryPartner.end() && partner->second == other->second->m_Address) {
            ++found;
            continue;
        }
        // The right match was handled above, so a partner found here is a different function.
        const bool primaryTaken = partner != primaryPartner.end();
        const bool secondaryTaken = secondaryPartner.count(other->second->m_Address) != 0;
        // The primary side adds 1 and the secondary side 2: a pair with only its secondary
        // function taken gets 2, "secondary matched elsewhere". The order of `causes` must follow
        // this coding.
        const std::size_t cause = (primaryTaken ? 1 : 0) + (secondaryTaken ? 2 : 0);
        ++counts[cause][left->m_BasicBlocks < SMALLFUNCTIONBLOCKS ? 0 : 1];
        // `listed` limits only the example text; the counts above include every missed pair.
        if (examples[cause].size() < listed) {
            std::string example = name + " (" + std::to_string(left->m_BasicBlocks) + "/" +
                                  std::to_string(other->second->m_BasicBlocks) + " blocks)";
            if (primaryTaken) {
                example += elsewhere(byPrimary[left->m_Address], true);
            }
            if (secondaryTaken) {
                example += elsewhere(bySecondary[other->second->m_Address], false);
            }
            examples[cause].push_back(example);
        }
    }
    out << "truth pairs " << truth << ", found " << found << ", missed " << truth - found << '\n';
    for (std::size_t cause = 0; cause < causes.size(); ++cause) {
        out << causes[cause] << ": " << counts[cause][0] + counts[cause][1] << " ("
            << counts[cause][0] << " under " << SMALLFUNCTIONBLOCKS << " blocks)\n";
        for (const std::string& example : examples[cause]) {
            out << "  " << example << '\n';
        }
    }
}
