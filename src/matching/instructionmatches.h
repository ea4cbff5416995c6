// The aligned instruction pairs of one basic block match, stored as
// positions within the two blocks, and a view that turns them back into
// pairs of instructions.
#pragma once

#include "instruction.h"
#include "instructionalignment.h"

#include <cstdint>
#include <iterator>
#include <memory>
#include <span>
#include <utility>
#include <vector>

// Position of an aligned pair within the primary and the secondary block.
struct CInstructionPosition {
    uint32_t m_Primary = 0;
    uint32_t m_Secondary = 0;
};

// The pairs of one block match, in one word. Identical blocks, the common
// case, pair instruction k with instruction k for every k and keep only the
// count, tagged in the word's lowest bit; other alignments point to a block
// of exactly their size that starts with the count, 8 bytes a pair. A large
// diff holds millions of block matches.
class CInstructionPositions {
public:
    CInstructionPositions() = default;
    // Throws std::length_error when a position does not fit 32 bits.
    explicit CInstructionPositions(const std::vector<CAlignedPosition>& aligned);
    CInstructionPositions(CInstructionPositions&& other) noexcept
        : m_Word(std::exchange(other.m_Word, IDENTITY)) {}
    CInstructionPositions& operator=(CInstructionPositions&& other) noexcept {
        if (this != &other) {
            release();
            m_Word = std::exchange(other.m_Word, IDENTITY);
        }
        return *this;
    }
    CInstructionPositions(const CInstructionPositions&) = delete;
    CInstructionPositions& operator=(const CInstructionPositions&) = delete;
    ~CInstructionPositions() { release(); }

    uint32_t size() const {
        return isIdentity() ? static_cast<uint32_t>(m_Word >> 1) : list()[0].m_Primary;
    }
    CInstructionPosition operator[](uint32_t k) const {
        return isIdentity() ? CInstructionPosition{k, k} : list()[k + 1];
    }

private:
    // The word of an identity alignment of no pairs.
    static constexpr uintptr_t IDENTITY = 1;
    static_assert(sizeof(uintptr_t) == 8, "the count of an identity needs 33 bits");

    bool isIdentity() const { return (m_Word & 1) != 0; }
    // The stored list: its count, then the pairs.
    CInstructionPosition* list() const { return reinterpret_cast<CInstructionPosition*>(m_Word); }
    void release() {
        if (!isIdentity()) {
            delete[] list();
        }
    }

    uintptr_t m_Word = IDENTITY;
};
static_assert(sizeof(CInstructionPositions) == 8);

// The pairs of a block match as pointers into the instructions of its two
// blocks, in ascending order on both sides.
class CInstructionMatchRange {
public:
    using value_type = std::pair<const CInstruction*, const CInstruction*>;

    class iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = CInstructionMatchRange::value_type;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = value_type;

        iterator(const CInstructionMatchRange* range, uint32_t index)
            : m_Range(range), m_Index(index) {}
        value_type operator*() const { return (*m_Range)[m_Index]; }
        iterator& operator++() {
            ++m_Index;
            return *this;
        }
        bool operator==(const iterator& other) const { return m_Index == other.m_Index; }

    private:
        const CInstructionMatchRange* m_Range;
        uint32_t m_Index;
    };

    CInstructionMatchRange(std::span<const CInstruction> primary,
                           std::span<const CInstruction> secondary,
                           const CInstructionPositions& positions)
        : m_Primary(primary), m_Secondary(secondary), m_Positions(&positions) {}

    uint32_t size() const { return m_Positions->size(); }
    bool empty() const { return size() == 0; }
    value_type operator[](uint32_t k) const {
        const CInstructionPosition position = (*m_Positions)[k];
        return {&m_Primary[position.m_Primary], &m_Secondary[position.m_Secondary]};
    }
    iterator begin() const { return iterator(this, 0); }
    iterator end() const { return iterator(this, size()); }

private:
    std::span<const CInstruction> m_Primary;
    std::span<const CInstruction> m_Secondary;
    const CInstructionPositions* m_Positions;
};
