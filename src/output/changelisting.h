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

// One line of a listing: the hash of its key and the text shown.
struct CListingLine {
    uint32_t m_Key = 0;
    std::string m_Text;
    // The data address the key leaves out (see CNormalisedInstruction), or 0.
    uint64_t m_DataAddress = 0;
};

struct CListingPair {
    std::vector<CListingLine> m_Primary;
    std::vector<CListingLine> m_Secondary;
    // Whether both records were read and list the instructions the differ
    // loaded.
    bool m_Complete = false;
};

// Reads the listings of the matches `rows` (indices into `matches`, in its
// order) from the two .flowGraphs files. Returns one pair per entry of
// `rows`; `problem` receives why a file could not be read to its end.
std::vector<CListingPair> readListings(const CCallGraph& primaryCallGraph,
                                       const CCallGraph& secondaryCallGraph,
                                       const CFunctionMatches& matches,
                                       const std::vector<uint32_t>& rows,
                                       const std::string& primaryPath,
                                       const std::string& secondaryPath, std::string& problem);

// The unified diff of a pair ("@@ -a,b +c,d @@" hunks with `context` lines
// around each change; lines start with " ", "-" or "+"). Empty when the
// listings agree. Lines whose keys agree but whose data addresses do not
// correspond (`corresponds`, when given) count as changed.
std::vector<std::string>
unifiedDiff(const CListingPair& pair, uint32_t context = 3,
            const std::function<bool(uint64_t, uint64_t)>& corresponds = nullptr);
