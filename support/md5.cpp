// MD5 as RFC 1321 states it; see md5.h.
#include "md5.h"

#include "hex.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace {

// The left rotations of the 64 operations, four per round.
constexpr uint32_t SHIFTS[4][4] = {
    {7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// floor(|sin(i + 1)| * 2^32) for the 64 operations.
constexpr uint32_t SINES[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

constexpr std::size_t BLOCK = 64;

// `count` must lie in 1 to 31, since a shift by 32 is undefined; SHIFTS holds 4 to 23.
uint32_t rotateLeft(uint32_t value, uint32_t count) {
    return (value << count) | (value >> (32 - count));
}

// One digest being computed: bytes are taken in any pieces, blocks of 64
// processed as they fill.
class CMd5 {
public:
    // Between calls m_Filled stays below BLOCK, so each pass takes at least one byte and the loop
    // ends. With 60 bytes held and 10 given, 4 complete the block, which is processed, and 6 start
    // the next.
    void add(const unsigned char* bytes, std::size_t count) {
        m_Length += count;
        while (count > 0) {
            const std::size_t taken = std::min(count, BLOCK - m_Filled);
            std::memcpy(m_Block.data() + m_Filled, bytes, taken);
            m_Filled += taken;
            bytes += taken;
            count -= taken;
            if (m_Filled == BLOCK) {
                processBlock();
                m_Filled = 0;
            }
        }
    }

    // Pads the message (a one bit, zeros, the length in bits) and returns the
    // digest in hexadecimal.
    std::string finish() {
        // Taken before the padding, which add() counts into m_Length as well.
        const uint64_t bits = m_Length * 8;
        const unsigned char one = 0x80;
        add(&one, 1);
        const unsigned char zero = 0;
        // The marker byte goes in even when the block is nearly full; the zeros then run over into
        // another block. A 60-byte message holds 61 with the marker, so three zeros complete that
        // block and 56 more lead up to the length.
        while (m_Filled != BLOCK - 8) {
            add(&zero, 1);
        }
        unsigned char length[8];
        for (int i = 0; i < 8; ++i) {
            // Lowest byte first: a 3-byte message has 24 bits, stored as 0x18 and seven zeros.
            length[i] = static_cast<unsigned char>(bits >> (8 * i));
        }
        // Fills the block exactly, so add() processes it and m_State is final below. The padding
        // is now part of the state, so an object gives one digest only.
        add(length, sizeof length);
        unsigned char digest[16];
        for (int word = 0; word < 4; ++word) {
            for (int i = 0; i < 4; ++i) {
                digest[4 * word + i] = static_cast<unsigned char>(m_State[word] >> (8 * i));
            }
        }
        return hexBytes(digest, sizeof digest);
    }

private:
    void processBlock() {
        uint32_t words[16];
        for (int i = 0; i < 16; ++i) {
            // Assembled byte by byte, lowest first, so the host's byte order doesn't matter. The
            // casts keep a byte of 0x80 or more from being shifted into the sign bit of an int.
            words[i] = static_cast<uint32_t>(m_Block[4 * i]) |
                       static_cast<uint32_t>(m_Block[4 * i + 1]) << 8 |
                       static_cast<uint32_t>(m_Block[4 * i + 2]) << 16 |
                       static_cast<uint32_t>(m_Block[4 * i + 3]) << 24;
        }
        uint32_t a = m_State[0];
        uint32_t b = m_State[1];
        uint32_t c = m_State[2];
        uint32_t d = m_State[3];
        for (uint32_t i = 0; i < 64; ++i) {
            const uint32_t round = i / 16;
            uint32_t mixed = 0;
            uint32_t word = 0;
            switch (round) {
            case 0:
                // Bitwise choice: where b has a one the bit comes from c, elsewhere from d.
                mixed = (b & c) | (~b & d);
                word = i;
                break;
            case 1:
                mixed = (d & b) | (~d & c);
                // The factors 5, 3 and 7 are odd, so each round visits all 16 words once, in its
                // own order: here i = 16, 17, 18 give words 1, 6, 11.
                word = (5 * i + 1) % 16;
                break;
            case 2:
                mixed = b ^ c ^ d;
                word = (3 * i + 5) % 16;
                break;
            default:
                mixed = c ^ (b | ~d);
                word = (7 * i) % 16;
                break;
            }
            // Sums wrap modulo 2^32, as the algorithm requires. The old a must go in before the
            // next line overwrites it.
            mixed += a + SINES[i] + words[word];
            a = d;
            d = c;
            c = b;
            // b still holds its old value here, already copied to c, so the new b is the old one
            // plus the rotated sum.
            b += rotateLeft(mixed, SHIFTS[round][i % 4]);
        }
        // Added to the state before this block, not stored over it, which chains each block to
        // those before it.
        m_State[0] += a;
        m_State[1] += b;
        m_State[2] += c;
        m_State[3] += d;
    }

    uint32_t m_State[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    std::array<unsigned char, BLOCK> m_Block{};
    std::size_t m_Filled = 0;
    uint64_t m_Length = 0; // bytes added, padding included once it starts
};

} // namespace

std::string md5Hex(std::string_view bytes) {
    CMd5 md5;
    md5.add(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return md5.finish();
}

std::string fileMd5(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
    }
    CMd5 md5;
    std::vector<char> block(1 << 16);
    // The last read usually comes up short and sets the fail state, yet gcount() still tells how
    // many bytes arrived; they are added before the loop tests the stream. An empty file adds none
    // and gets the digest of the empty message.
    while (file) {
        file.read(block.data(), static_cast<std::streamsize>(block.size()));
        md5.add(reinterpret_cast<const unsigned char*>(block.data()),
                static_cast<std::size_t>(file.gcount()));
    }
    // Reaching the end sets eof and fail but not bad, so this catches real read errors, which
    // would otherwise yield the digest of a truncated file.
    if (file.bad()) {
        throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
    }
    return md5.finish();
}
