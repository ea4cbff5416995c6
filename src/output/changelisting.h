// The normalised listings of chosen function matches, side by side, and the
// unified diff between them: block labels (".B<n>:", blocks in address
// order) and instructions with callees' names, strings and data in place of
// addresses, compared by their normalised keys.
#pragma once

#include "callgraph.h"
#include "functionmatch.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// One line of a listing: the hash of its plain key and the text shown.
struct CListingLine {
    uint32_t m_Key = 0;
    std::string m_Text;
    // The data address and the function the key leaves out (see
    // CNormalisedInstruction), or 0.
    uint64_t m_DataAddress = 0;
    uint64_t m_FunctionAddress = 0;
    // The instruction's position in its function (record order); -1 for a
    // block label.
    int64_t m_Position = -1;
};

// Whether two lines whose keys agree refer to the same data and functions.
using CLinesCorrespond = std::function<bool(const CListingLine&, const CListingLine&)>;

struct CListingPair {
    using value_type = std::vector<CListingLine>;
    std::vector<CListingLine> m_Primary;
    std::vector<CListingLine> m_Secondary;
    // Whether both records were read and list the instructions the differ
    // loaded.
    bool m_Complete = false;
};

// Reads the listings of the matches `rows` (indices into `matches`, in its
// order) from the two .flowGraphs files. Returns one pair per entry of
// `rows`; `problem` receives why a file could not be read to its end. The
// texts of referenced strings are read from the program files
// `primaryProgram` and `secondaryProgram` where they are given (see
// CProgramStrings); elsewhere a string shows as "str_<hash>".
std::vector<CListingPair>
readListings(const CCallGraph& primaryCallGraph, const CCallGraph& secondaryCallGraph,
             const CFunctionMatches& matches, const std::vector<uint32_t>& rows,
             const std::string& primaryPath, const std::string& secondaryPath, std::string& problem,
             const std::string& primaryProgram = std::string(),
             const std::string& secondaryProgram = std::string());

// The unified diff of a pair ("@@ -a,b +c,d @@" hunks with `context` lines
// around each change; lines start with " ", "-" or "+"). Empty when the
// listings agree. Lines whose keys agree but that do not correspond
// (`corresponds`, when given) count as changed.
std::vector<std::string> unifiedDiff(const CListingPair& pair, uint32_t context = 3,
                                     const CLinesCorrespond& corresponds = nullptr);

// The same for two listings of equal structure compared line by line: the
// instructions at `differing` positions (ascending) are the changes.
std::vector<std::string> positionalDiff(const CListingPair& pair,
                                        const std::vector<uint32_t>& differing,
                                        uint32_t context = 3);
