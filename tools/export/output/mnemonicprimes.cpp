// Mnemonic primes: an FNV-1a hash of the text moved to the next prime.
#include "mnemonicprimes.h"

namespace {

uint32_t powerModulo(uint64_t base, uint32_t exponent, uint32_t modulus) {
    uint64_t result = 1;
    base %= modulus;
    while (exponent != 0) {
        if ((exponent & 1) != 0) {
            result = result * base % modulus;
        }
        base = base * base % modulus;
        exponent >>= 1;
    }
    return static_cast<uint32_t>(result);
}

} // namespace

bool isPrime(uint32_t value) {
    if (value < 2) {
        return false;
    }
    for (const uint32_t small : {2u, 3u, 5u, 7u, 11u, 13u, 61u}) {
        if (value % small == 0) {
            return value == small;
        }
    }
    uint32_t odd = value - 1;
    unsigned twos = 0;
    while ((odd & 1) == 0) {
        odd >>= 1;
        ++twos;
    }
    // Miller-Rabin with the bases 2, 7 and 61 decides every value below
    // 4,759,123,141.
    for (const uint32_t base : {2u, 7u, 61u}) {
        uint64_t x = powerModulo(base, odd, value);
        if (x == 1 || x == value - 1) {
            continue;
        }
        bool composite = true;
        for (unsigned i = 1; i < twos && composite; ++i) {
            x = x * x % value;
            composite = x != value - 1;
        }
        if (composite) {
            return false;
        }
    }
    return true;
}

uint32_t mnemonicPrime(std::string_view mnemonic) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (const char c : mnemonic) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    // The largest prime gap below 2^32 is far smaller than 1024, so the
    // search never passes 2^32 − 5, the largest 32-bit prime.
    uint32_t candidate = 0x80000000u + static_cast<uint32_t>(hash % (0x80000000ull - 1024));
    while (!isPrime(candidate)) {
        ++candidate;
    }
    return candidate;
}

uint32_t CMnemonicPrimes::get(const std::string& mnemonic) {
    auto found = m_Cache.find(mnemonic);
    if (found != m_Cache.end()) {
        return found->second;
    }
    const uint32_t prime = mnemonicPrime(mnemonic);
    m_Cache.emplace(mnemonic, prime);
    return prime;
}
