// The mnemonic table and instructions.
#include "instruction.h"

#include "diagnostics.h"
#include "logging.h"

#include <iostream>
#include <string>

// Keeps one text per mnemonic prime, the first registered, and records which primes met a second
// text. Constructing an instruction with a mnemonic feeds the table. Tables filled separately can
// be joined: acceptsLater must be asked before merge, because merge itself compares no texts.
void CMnemonicTable::registerMnemonic(uint32_t prime, std::string_view mnemonic) {
    const auto [entry, inserted] = m_Mnemonics.try_emplace(prime, mnemonic);
    if (!inserted && entry->second != mnemonic) {
        CLogMessage().stream() << logLinePrefix << "warning: prime collision detected! mnemonics '"
                               << entry->second << "' and '" << mnemonic << "'" << logLineSuffix;
        // The insertion succeeds once per prime: with texts a, b, c under prime 7, b is logged and
        // reported, c only logged.
        if (m_ReportedCollisions.insert(prime).second) {
            reportWarning("mnemonics '" + entry->second + "' and '" + std::string(mnemonic) +
                          "' have the same prime " + std::to_string(prime) +
                          ": instructions of either compare as equal");
        }
    }
}

const std::string* CMnemonicTable::findMnemonic(uint32_t prime) const {
    const auto entry = m_Mnemonics.find(prime);
    // The pointer leads into a flat map, which moves its elements when it grows, so don't keep it
    // across registerMnemonic or merge.
    return entry == m_Mnemonics.end() ? nullptr : &entry->second;
}

bool CMnemonicTable::acceptsLater(const CMnemonicTable& later) const {
    for (const auto& [prime, mnemonic] : later.m_Mnemonics) {
        const std::string* const stored = findMnemonic(prime);
        if (stored != nullptr && *stored != mnemonic) {
            return false;
        }
    }
    for (const uint32_t prime : later.m_ReportedCollisions) {
        // Both tables have already issued a report here, where a single shared table would have
        // issued one.
        if (m_ReportedCollisions.contains(prime)) {
            return false;
        }
    }
    return true;
}

void CMnemonicTable::merge(const CMnemonicTable& later) {
    for (const auto& [prime, mnemonic] : later.m_Mnemonics) {
        // An existing prime keeps its text; a differing one is dropped silently.
        m_Mnemonics.try_emplace(prime, mnemonic);
    }
    m_ReportedCollisions.insert(later.m_ReportedCollisions.begin(),
                                later.m_ReportedCollisions.end());
}

CInstruction::CInstruction(CMnemonicTable& mnemonics, uint64_t address, std::string_view mnemonic,
                           uint32_t prime)
    : CInstruction(address, prime) {
    mnemonics.registerMnemonic(prime, mnemonic);
}
