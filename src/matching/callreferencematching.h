// Call reference matching, which follows every function step: the calls
// inside matched blocks pair the functions they reach.
#pragma once

#include "matchingcontext.h"

// Follows the calls inside the matched blocks of `match`: the k-th call of a
// primary block is matched with the k-th call of its secondary block when
// both blocks make the same number of calls. Every new match is basic-block
// matched, followed in turn (depth first) and then scored.
void matchCallReferences(CFunctionMatch& match, CMatchingContext& context);
