// The small immediate operands of a function as a fixed-size set: the values
// it compares with, returns and masks with, which tell apart small functions
// of the same shape (the handlers of a state machine, say).
#pragma once

#include <array>
#include <bit>
#include <cstdint>

// A set of the values 2 to 255, as 128 bits: values from 128 on share the bit
// of the value 128 below them. Sixteen bytes per function, no allocation.
class CSmallConstants {
public:
    // Adds `value`; values outside 2..255 are not small constants and are
    // ignored.
    void add(uint64_t value) {
        if (value >= 2 && value < 256) {
            m_Bits[(value >> 6) & 1] |= uint64_t{1} << (value & 63);
        }
    }
    bool empty() const { return (m_Bits[0] | m_Bits[1]) == 0; }
    uint32_t size() const {
        return static_cast<uint32_t>(std::popcount(m_Bits[0]) + std::popcount(m_Bits[1]));
    }
    // |a ∩ b| / |a ∪ b|, 0 when both are empty.
    double jaccard(const CSmallConstants& other) const {
        const int common =
            std::popcount(m_Bits[0] & other.m_Bits[0]) + std::popcount(m_Bits[1] & other.m_Bits[1]);
        const int all =
            std::popcount(m_Bits[0] | other.m_Bits[0]) + std::popcount(m_Bits[1] | other.m_Bits[1]);
        return all == 0 ? 0.0 : static_cast<double>(common) / static_cast<double>(all);
    }

private:
    std::array<uint64_t, 2> m_Bits{};
};
