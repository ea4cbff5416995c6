// The drill-down bit rule. A key matcher that hands an ambiguous group on
// marks its candidates with the bit of its place in the step list: bit n for
// a step with n steps after it (n modulo 32). A masked step takes only the
// candidates that carry every bit of its mask, the bits of the steps whose
// drill-down role is EDrillDownRole::COUNTED.
#pragma once

#include "stepprototype.h"

#include <cstddef>
#include <cstdint>
#include <span>

// The mark of a step that has `stepsAfter` steps after it in its list.
inline uint32_t drillDownBit(std::size_t stepsAfter) {
    return 1u << (stepsAfter % 32);
}

// The drill-down mask of the configured list `steps`: the bits of its
// COUNTED steps.
template <typename Step>
uint32_t drillDownMask(std::span<Step* const> steps) {
    uint32_t mask = 0;
    for (std::size_t position = 0; position < steps.size(); ++position) {
        if (steps[steps.size() - 1 - position]->getDrillDownRole() == EDrillDownRole::COUNTED) {
            mask |= drillDownBit(position);
        }
    }
    return mask;
}
