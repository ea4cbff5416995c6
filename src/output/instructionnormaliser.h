// Instructions in a form that does not depend on where the code and its data
// lie: branch targets inside the function become block labels, called and
// referenced functions their match (on the secondary side the primary
// partner), referenced strings their content hash and other data references
// a placeholder. Two instructions whose normalised keys are equal differ in
// addresses only; registers, immediates and displacements stay as they are.
#pragma once

#include "callgraph.h"
#include "functionmatch.h"
#include "instructiontexts.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class CFlowGraph;
class CProgramStrings;

// Which function of a side stands for which match, and what the side's
// functions are called. One per side of a diff.
class CSideSymbols {
public:
    // `primary` chooses the side of `matches` this is for.
    CSideSymbols(const CCallGraph& callGraph, const CFunctionMatches& matches, bool primary);

    // The primary entry address of the match that holds the function at
    // `address` on this side, or false when it is unmatched or no function.
    bool matchKey(uint64_t address, uint64_t& key) const;
    // Whether `address` is a function's entry point.
    bool isFunction(uint64_t address) const;
    // The function's name as a person reads it: its symbol, the import's
    // name ("KERNEL32.dll!Sleep") for an unnamed thunk that only jumps
    // through an import's slot, or "sub_<hex address>" for another function
    // the input left unnamed (whose name the differ numbered).
    std::string displayName(uint64_t address) const;
    // The name the differ gave the function at `address` (its hex address
    // when there is none).
    std::string rawName(uint64_t address) const;
    // What stands for an unmatched function when two sides are compared: its
    // name, or for a function the input left unnamed (whose numbered names
    // never agree between the sides) its code (codeSignature): "code:<hex>",
    // or "F<primary address>" of the one match that pairs two functions of
    // that code, when there is exactly one.
    std::string unmatchedKey(uint64_t address) const;
    // Whether `value`, an immediate, may be an absolute address of the
    // program: only in programs loaded high (not position-independent code,
    // whose addresses are relative to the instruction pointer), between the
    // first function and 256 MiB after the last.
    bool isPointer(uint64_t value) const;
    // Where the texts of referenced strings are read (not owned; null: none,
    // strings are shown as "str_<hash>"). Only the displayed text uses it,
    // never a key.
    void setStrings(const CProgramStrings* strings) { m_Strings = strings; }
    const CProgramStrings* strings() const { return m_Strings; }

private:
    const CCallGraph& m_CallGraph;
    const CProgramStrings* m_Strings = nullptr;
    // (address on this side, primary entry address), by address.
    std::vector<std::pair<uint64_t, uint64_t>> m_Keys;
    uint64_t m_PointerLow = 0;
    uint64_t m_PointerHigh = 0;
    // By code signature: the matches of two functions of that code, and the
    // primary entry address of the last.
    std::unordered_map<uint64_t, std::pair<uint32_t, uint64_t>> m_SameCode;
};

// A hash of a function's mnemonics and shape (prime signature, block, edge
// and instruction counts): equal for code that differs in operands only.
uint64_t codeSignature(const CFlowGraph& function);

// The name of a function as a person reads it (see displayName).
std::string readableName(const std::string& name, uint64_t address);

// One instruction normalised: the key two sides compare and the text shown,
// with names and strings in place of addresses.
struct CNormalisedInstruction {
    std::string m_Key;
    std::string m_Display;
    // The first data address the instruction refers to that the key leaves
    // out (neither a string nor a function), or 0.
    uint64_t m_DataAddress = 0;
    // Whether the display names a function, string or data in place of an
    // address (not only block labels).
    bool m_Named = false;
    // The key with referenced functions as a placeholder ("@F"), and the
    // first function referred to (0: none): which function a reference
    // stands for is settled pair by pair (CChangeClasses).
    std::string m_PlainKey;
    uint64_t m_FunctionAddress = 0;
};

// Normalises the instructions of one function as the record `texts` lists
// them; `function` gives its blocks (labels ".B<n>" by block in address
// order). `withDisplay` false leaves the display texts and the keys empty:
// only the plain keys and the references are there.
std::vector<CNormalisedInstruction> normaliseFunction(const CFunctionTexts& texts,
                                                      const CFlowGraph& function,
                                                      const CSideSymbols& symbols,
                                                      bool withDisplay);

// One instruction's plain key as the change classes keep it: its hash
// (keyHash) and the first function and data address it refers to (0: none),
// as in CNormalisedInstruction.
struct CPlainKey {
    uint32_t m_Hash = 0;
    uint64_t m_FunctionAddress = 0;
    uint64_t m_DataAddress = 0;
};

// What normaliseFunction gives for the plain keys, without the keys and
// display texts: into `keys`, whose storage is reused.
void plainKeys(const CFunctionTexts& texts, const CFlowGraph& function, const CSideSymbols& symbols,
               std::vector<CPlainKey>& keys);

// The 32-bit hash (FNV-1a) of a key, as the change classes compare them.
uint32_t keyHash(const std::string& key);
