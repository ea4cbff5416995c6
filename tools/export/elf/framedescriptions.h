// The function starts that the call frame information (.eh_frame, else
// .debug_frame) shows, read with libdw. They still give function starts when
// a program is stripped.
#pragma once

#include "elfimage.h"
#include "framedescriptionlist.h"

#include <cstdint>
#include <vector>

// The address ranges of the frame descriptions (FDEs) in executable sections,
// by ascending start. Empty when the program has no call frame information or
// libdw cannot read it.
//
// They are read entry by entry (listFrameDescriptions). Only where that
// fails are they found from the rows of the call frame table: libdw tells, for an address, the row
// of the call frame table that covers it (the range of addresses that share one frame state), but
// not where its FDE begins. A row starts an FDE when no row covers the address before it, when the
// instruction before it is a call (a call changes no frame state), or when it has a function's
// entry state (the canonical frame address is the stack pointer plus the return address size) and
// the instruction before it is a return, a jump or a trap.
std::vector<CAddressRange> readFrameDescriptions(const CElfImage& image);
