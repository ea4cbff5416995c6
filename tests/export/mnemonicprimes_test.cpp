// Mnemonic primes and the splitting of Capstone's operand text.
#include "disassembler.h"
#include "mnemonicprimes.h"

#include <capstone/capstone.h>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace {

// Two sweeps: 0 to 19999 without gaps, then chosen large values, since trial division over the
// whole 32-bit range would be far too slow for a test.
TEST(MnemonicPrimesTest, PrimalityAgreesWithTrialDivision) {
    const auto slow = [](uint32_t n) {
        if (n < 2) {
            return false;
        }
        // d is 64 bits wide so that d * d cannot wrap. For n = 4294967291 the loop ends at d =
        // 65536, whose square 4294967296 exceeds n; in 32 bits that square would be 0 and the loop
        // would run on.
        for (uint64_t d = 2; d * d <= n; ++d) {
            if (n % d == 0) {
                return false;
            }
        }
        return true;
    };
    for (uint32_t n = 0; n < 20000; ++n) {
        ASSERT_EQ(isPrime(n), slow(n)) << n;
    }
    // Around 2^32: the largest 32-bit prime, its neighbours, and strong
    // pseudoprimes to single bases.
    for (const uint32_t n : {4294967291u, 4294967289u, 4294967293u, 2147483647u, 2147483649u,
                             3215031751u, 2152302898u, 3825123056u}) {
        EXPECT_EQ(isPrime(n), slow(n)) << n;
    }
}

// Every mnemonic Capstone knows for x86 and AArch64, with the prefixes that
// show up in mnemonic texts, gets its own prime from the stated range.
TEST(MnemonicPrimesTest, EveryKnownMnemonicHasItsOwnPrime) {
    std::vector<std::string> mnemonics;
    const struct {
        cs_arch m_Architecture;
        cs_mode m_Mode;
        unsigned m_Last;
    } architectures[] = {{CS_ARCH_X86, CS_MODE_64, X86_INS_ENDING},
                         {CS_ARCH_ARM64, CS_MODE_LITTLE_ENDIAN, ARM64_INS_ENDING}};
    for (const auto& architecture : architectures) {
        csh handle = 0;
        ASSERT_EQ(cs_open(architecture.m_Architecture, architecture.m_Mode, &handle), CS_ERR_OK);
        // Id 0 is Capstone's invalid instruction, and the ENDING constants lie one past the last
        // real id, hence the start at 1 and the exclusive bound.
        for (unsigned id = 1; id < architecture.m_Last; ++id) {
            if (const char* name = cs_insn_name(handle, id)) {
                mnemonics.push_back(name);
                if (architecture.m_Architecture == CS_ARCH_X86) {
                    // The prefixes are joined to each x86 name whether or not the processor allows
                    // the pair, so the set tested is larger than what real code can contain.
                    for (const char* prefix : {"rep ", "repne ", "lock ", "notrack ", "bnd "}) {
                        mnemonics.push_back(prefix + std::string(name));
                    }
                }
            }
        }
        cs_close(&handle);
    }
    // Without a minimum size, a lookup that returned no names would let the loop below pass
    // without checking anything.
    ASSERT_GT(mnemonics.size(), 5000u);
    std::map<uint32_t, std::string> owners;
    for (const std::string& mnemonic : mnemonics) {
        const uint32_t prime = mnemonicPrime(mnemonic);
        ASSERT_TRUE(isPrime(prime)) << mnemonic;
        ASSERT_GE(prime, 0x80000000u) << mnemonic;
        // emplace keeps the first owner when the prime is already present. A repeat is accepted
        // only for the same text: "add" comes from both architectures and must map to one prime,
        // while two different texts on one prime fail.
        const auto [owner, inserted] = owners.emplace(prime, mnemonic);
        EXPECT_TRUE(inserted || owner->second == mnemonic)
            << mnemonic << " and " << owner->second << " share " << prime;
    }
}

TEST(MnemonicPrimesTest, PrimeDependsOnTheTextAlone) {
    CMnemonicPrimes cache;
    // The caching class must return exactly what the free function computes.
    EXPECT_EQ(cache.get("mov"), mnemonicPrime("mov"));
    EXPECT_NE(mnemonicPrime("mov"), mnemonicPrime("movq"));
    // Values of the documented rule (computed independently of this code):
    // exports made by different builds and versions must agree.
    EXPECT_EQ(mnemonicPrime("mov"), 3653353243u);
    EXPECT_EQ(mnemonicPrime("call"), 2621272249u);
    EXPECT_EQ(mnemonicPrime("ret"), 2928143089u);
}

TEST(OperandTextTest, SplitsAtTopLevelCommas) {
    const struct {
        const char* m_Text;
        std::vector<std::string> m_Operands;
    } cases[] = {
        {"", {}},
        {"rax", {"rax"}},
        {"rax, qword ptr [rip + 0x2d79]", {"rax", "qword ptr [rip + 0x2d79]"}},
        {"dword ptr [rdx + rdi*4], 7", {"dword ptr [rdx + rdi*4]", "7"}},
        {"x0, [x1, #8]!", {"x0", "[x1, #8]!"}},
        {"{v0.16b, v1.16b}, [x2]", {"{v0.16b, v1.16b}", "[x2]"}},
        {"x1, x2, lsl #2", {"x1", "x2", "lsl #2"}},
    };
    // Commas inside brackets or braces do not split, and the blank after a splitting comma is
    // dropped. Empty text gives no operands, not one empty operand, and a trailing shift such as
    // "lsl #2" counts as an operand of its own.
    for (const auto& test : cases) {
        EXPECT_EQ(splitOperands(test.m_Text), test.m_Operands) << test.m_Text;
    }
}

} // namespace
