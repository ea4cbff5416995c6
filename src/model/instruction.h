// Instructions as the differ sees them (mnemonic prime and address) and the
// table of mnemonic texts that detects two mnemonics sharing one prime.
#pragma once

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>
#include <cstdint>
#include <string>
#include <string_view>

// Maps mnemonic primes to mnemonic texts. One table serves both executables
// of a pair, so a collision between them is seen too. Not thread-safe: it is
// written only by the thread that reads flow graphs into it; a pair read on
// two threads fills a second table and merges it afterwards (see
// loadProgramPair).
class CMnemonicTable {
public:
    // Stores `mnemonic` under `prime` when the prime is new. When the prime
    // already names a different text, the stored text stays and one warning
    // log line "warning: prime collision detected! mnemonics '<stored>' and
    // '<new>'" is written (for every such call); the first collision of each
    // prime is also reported on standard error (reportWarning). Never throws
    // except on exhausted memory.
    void registerMnemonic(uint32_t prime, std::string_view mnemonic);

    // The text stored for `prime`, or null when the prime is unknown.
    const std::string* findMnemonic(uint32_t prime) const;
    std::size_t size() const { return m_Mnemonics.size(); }

    // Whether `later`, filled apart from this table by the registrations of
    // another executable, holds what those registrations would have left and
    // written had they been made on this table after its own: no prime of
    // `later` stands here for another text, and no prime's collision was
    // reported by both tables. Then merge(later) gives this table's content
    // after such registrations.
    bool acceptsLater(const CMnemonicTable& later) const;

    // Adds the primes of `later` that this table lacks, with their texts, and
    // the collisions `later` reported. Never throws except on exhausted
    // memory.
    void merge(const CMnemonicTable& later);

private:
    boost::unordered_flat_map<uint32_t, std::string> m_Mnemonics;
    boost::unordered_flat_set<uint32_t> m_ReportedCollisions;
};

// One instruction: its mnemonic prime and the low half of its address. The
// instructions of a function nearly always share the high half, so the flow
// graph that holds them keeps it (CFlowGraph::getInstructionAddress) and the
// record stays at 8 bytes: a large program holds tens of millions of them.
// Two instructions are equal for matching purposes when their primes are
// equal.
class CInstruction {
public:
    // Registers `mnemonic` under `prime` in `mnemonics` (see
    // CMnemonicTable::registerMnemonic) and keeps prime and address only.
    CInstruction(CMnemonicTable& mnemonics, uint64_t address, std::string_view mnemonic,
                 uint32_t prime);
    // An instruction without a mnemonic text (nothing is registered).
    CInstruction(uint64_t address, uint32_t prime)
        : m_Prime(prime), m_AddressLow(static_cast<uint32_t>(address)) {}

    uint32_t getPrime() const { return m_Prime; }
    uint32_t getAddressLow() const { return m_AddressLow; }

private:
    uint32_t m_Prime;
    uint32_t m_AddressLow;
};
static_assert(sizeof(CInstruction) == 8);
