// The per-function detail of the HTML report: for every changed function
// match, both flow graphs, the block and instruction pairs and both sides'
// instruction texts, cut into shards that the page loads when a function is
// opened. Texts are read again from the input files for these functions only.
#pragma once

#include "functionmatch.h"
#include "instructiontexts.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

// Which shard of each side holds a changed match, by row (the match's
// position in the match set); -1 for a row without detail.
struct CDetailPlan {
    std::vector<int32_t> m_PrimaryShard;
    std::vector<int32_t> m_SecondaryShard;
    uint32_t m_PrimaryShardCount = 0;
    uint32_t m_SecondaryShardCount = 0;
    // Instructions of the changed functions on both sides.
    uint64_t m_Instructions = 0;
};

// A shard closes after this many instructions or functions; the page loads
// one shard per side to open a function.
struct CShardLimits {
    uint64_t m_Instructions = 20000;
    uint32_t m_Functions = 200;
};

// Plans the shards: the changed matches of each side in that side's address
// order, cut by `limits`. Shards of one side follow its input file's order,
// so that a file in address order completes them one after another. With
// `shown`, the rows it marks have detail instead of the changed ones.
CDetailPlan planDetail(const CFunctionMatches& matches, const CShardLimits& limits = {},
                       const std::vector<bool>* shown = nullptr);

// Receives each finished shard: its name ("p0", "s3") and its JSON text
// (an object keyed by row).
using CShardSink = std::function<void(const std::string& name, const std::string& json)>;

// The algorithm names the detail refers to by number, shared with the page's
// main data.
class CAlgorithmTable {
public:
    // The number of `name`, added when new.
    uint32_t indexOf(const std::string& name);
    // The names by number.
    const std::vector<std::string>& names() const { return m_Names; }

private:
    std::map<std::string, uint32_t> m_Indices;
    std::vector<std::string> m_Names;
};

struct CFunctionTexts;
class CFlowGraph;

// Appends more fields to a row's entry of a shard: called with the row, the
// side and the texts read (null when none), after the texts.
using CDetailExtras =
    std::function<void(std::string& json, uint32_t row, bool primary, const CFunctionTexts* texts)>;

// "<blocksKey>": [[block address, [instruction addresses]], …],
// "<edgesKey>": [[from, to], …] with blocks numbered in address order.
void appendStructure(std::string& out, const CFlowGraph& function, const char* blocksKey,
                     const char* edgesKey);
// "t": the texts when `texts` lists exactly the instructions the differ
// loaded, else null.
void appendTexts(std::string& out, const CFlowGraph& function, const CFunctionTexts* texts);

// Reads the texts of the functions at `addresses` (ascending) from
// `flowGraphsPath` and hands each function's texts to `emit`. A file that
// cannot be read to its end costs texts, not the report: returns the reason
// (empty when the file was read to its end). What `emit` throws (a shard that
// cannot be written) ends the report and is thrown again.
std::string readReportTexts(const std::string& flowGraphsPath,
                            const std::vector<uint64_t>& addresses,
                            const std::function<void(const CFunctionTexts&)>& emit);

// Writes every shard of one side to `sink`. For the primary side each row's
// entry holds the structure of both functions and the block and instruction
// pairs ("b", "e", "i" per side, "m" the block matches) and the primary's
// texts ("t"); for the secondary side the secondary's texts. Texts come from
// `flowGraphsPath` (empty: none); a function whose record cannot be read or
// does not list the instructions the differ loaded gets texts null. Returns
// the reason the file could not be read to its end, or an empty string.
std::string writeDetailShards(bool primary, const CFunctionMatches& matches,
                              const CDetailPlan& plan, const std::string& flowGraphsPath,
                              CAlgorithmTable& algorithms, const CShardSink& sink,
                              const CDetailExtras& extras = nullptr);
