// The normalised instruction streams the change classes compare, read from
// the .flowGraphs files: for every function read, the hash of its code up
// to the functions it refers to; for the functions asked for, a 32-bit hash
// per instruction, the references the hashes leave open (12 bytes each) and
// the hash of the exact texts. Read either once the matches are known (only
// the functions the classes need) or ahead, while matching runs (every
// function, the streams of those that may match one of equal structure).
#pragma once

#include "callgraph.h"
#include "flowgraphs.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// A reference at one position of a function that the plain key leaves open:
// 12 bytes, as a large program holds millions of them.
struct CReference {
    uint32_t m_Position = 0;
    uint32_t m_AddressLow = 0;
    uint32_t m_AddressHigh : 31 = 0;
    uint32_t m_Function : 1 = 0; // else data

    static CReference of(uint32_t position, bool function, uint64_t address) {
        CReference reference;
        reference.m_Position = position;
        reference.m_AddressLow = static_cast<uint32_t>(address);
        reference.m_AddressHigh = static_cast<uint32_t>(address >> 32) & 0x7fffffffu;
        reference.m_Function = function ? 1 : 0;
        return reference;
    }
    uint64_t address() const { return (uint64_t{m_AddressHigh} << 32) | m_AddressLow; }
    bool isFunction() const { return m_Function != 0; }
};
static_assert(sizeof(CReference) == 12);

// Sorted pairs of an address and a value.
using CAddressMap = std::vector<std::pair<uint64_t, uint64_t>>;

// The value of `address` in `map`, or null.
const uint64_t* findAddress(const CAddressMap& map, uint64_t address);

// The streams read from one side's file.
class CSideTexts {
public:
    // Where a kept function's stream lies.
    struct CKept {
        uint64_t m_Address = 0;
        uint64_t m_Exact = 0; // hash of the exact texts
        uint64_t m_Start = 0; // first hash
        uint64_t m_ReferenceStart = 0;
        uint32_t m_Size = 0;
        uint32_t m_ReferenceCount = 0;
    };

    // The kept stream of the function at `address`, or null.
    const CKept* kept(uint64_t address) const;
    std::span<const uint32_t> hashes(const CKept& kept) const {
        return {m_Hashes.data() + kept.m_Start, kept.m_Size};
    }
    std::span<const CReference> references(const CKept& kept) const {
        return {m_References.data() + kept.m_ReferenceStart, kept.m_ReferenceCount};
    }
    // Entry address -> content hash, of every function read.
    CAddressMap& content() { return m_Content; }
    // Why the file could not be read to its end (empty when it could).
    const std::string& problem() const { return m_Problem; }

    // Reads `path`: the functions of `functions` (with code, ascending
    // addresses, all of `callGraph`), keeping the streams of those whose
    // entry address is in `keep` (sorted). A function whose record does
    // not list the instructions the differ loaded is left out. A file that
    // cannot be read to its end leaves what was read before and the
    // reason. With `decodeAhead` the file is decompressed on a thread of
    // its own. When `stop` becomes true, the reading ends early with
    // CTextReadingStopped.
    void read(const std::string& path, const CCallGraph& callGraph,
              const std::vector<const CFlowGraph*>& functions, const std::vector<uint64_t>& keep,
              bool decodeAhead, const std::atomic<bool>* stop = nullptr);

private:
    std::vector<uint32_t> m_Hashes;
    std::vector<CReference> m_References;
    std::vector<CKept> m_Kept; // by address
    CAddressMap m_Content;
    std::string m_Problem;
};

// Thrown out of a reading asked to stop.
struct CTextReadingStopped {};

// The hash of a function's code up to the functions it refers to.
uint64_t contentOf(std::span<const uint32_t> hashes);

// Both sides' streams read ahead on threads of their own while the caller
// goes on (matching): every function with code is read, and the streams of
// the functions of which the other side has one of the same blocks,
// instruction counts, mnemonics and edge count are kept, as only those can
// be in a match of equal structure. The call graphs and flow graphs must
// outlive it and keep their blocks and instructions.
class CTextsAhead {
public:
    // Starts reading; `twoReaders`: one thread per side (each decompressing
    // ahead on one more), else one for both.
    CTextsAhead(const CCallGraph& primaryCallGraph, const CCallGraph& secondaryCallGraph,
                const CFlowGraphs& primaryFlowGraphs, const CFlowGraphs& secondaryFlowGraphs,
                const std::string& primaryPath, const std::string& secondaryPath, bool twoReaders);
    // Stops a reading still running and waits for it.
    ~CTextsAhead();
    CTextsAhead(const CTextsAhead&) = delete;
    CTextsAhead& operator=(const CTextsAhead&) = delete;

    // Whether this reads these sides.
    bool reads(const CCallGraph& primary, const CCallGraph& secondary) const {
        return m_CallGraphs[0] == &primary && m_CallGraphs[1] == &secondary;
    }
    // Waits for the reading; rethrows what it threw (std::bad_alloc: a file
    // that cannot be read is a problem of its side). The streams are the
    // caller's to take then.
    CSideTexts* wait();

private:
    void run(bool twoReaders);
    void readSide(int side, bool decodeAhead);

    const CCallGraph* m_CallGraphs[2];
    const CFlowGraphs* m_FlowGraphs[2];
    std::string m_Paths[2];
    // Per side: the structure keys of its functions (sorted), to tell the
    // other side what to keep.
    std::vector<uint64_t> m_Keys[2];
    CSideTexts m_Texts[2];
    std::exception_ptr m_Errors[2];
    std::atomic<bool> m_Stop{false};
    std::thread m_Thread;
};
