// The prime number of a mnemonic, derived from the mnemonic text alone so that
// a mnemonic gets the same prime in every export of every program.
//
// Rule: h = 64-bit FNV-1a hash of the text's bytes; the prime is the smallest
// prime not below 2^31 + (h mod (2^31 − 1024)). All primes lie between 2^31
// and 2^32 − 5, so they fit the 32-bit field and are odd, which keeps the
// block products (modulo 2^64) from ever becoming 0.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

uint32_t mnemonicPrime(std::string_view mnemonic);

// True when `value` is prime (deterministic for every 32-bit value).
bool isPrime(uint32_t value);

// mnemonicPrime with a cache; one per thread, since it is not thread-safe.
class CMnemonicPrimes {
public:
    uint32_t get(const std::string& mnemonic);

private:
    std::unordered_map<std::string, uint32_t> m_Cache;
};
