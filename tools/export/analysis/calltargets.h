// Function starts found by following direct calls from the functions known.
#pragma once

#include "functionindex.h"
#include "programimage.h"

#include <cstdint>
#include <functional>

// Adds every direct call target to `functions`, round after round until no
// new one turns up. Each round analyses its functions against the starts
// known when it began, so the result depends neither on the order within a
// round nor on the number of threads. `mayStart` tells whether a call target
// can start a function (the file format's rule).
void discoverCallTargets(const CProgramImage& image, CFunctionIndex& functions, unsigned threads,
                         const std::function<bool(uint64_t)>& mayStart);
