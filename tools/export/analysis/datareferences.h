// Keys of the functions that data points to. A function reached only through
// a pointer in data (a table of names and handlers, a method table) has no
// caller in the call graph, but the strings stored beside its pointer name it
// whatever the compiler made of its code, and without strings its place in
// the table still sets it apart.
#pragma once

#include "functionindex.h"
#include "programimage.h"

#include <cstdint>
#include <map>

// Distance, in pointer-sized slots, up to which a slot beside a function
// pointer counts.
constexpr int DATAREFERENCEREACH = 4;
// Strings this close decide the key alone: in a table of names and handlers
// the handler's own name and the next entry's lie there, and the entries
// further off change whenever the table gains or loses one.
constexpr int DATAREFERENCENEARREACH = 2;

// For every non-imported function whose start an aligned, pointer-sized slot
// of loaded data holds: a key of the strings that the slots up to
// DATAREFERENCENEARREACH places before and after such a slot point to, or
// where there are none, up to DATAREFERENCEREACH places, each string taken
// with its distance (the same string at another distance gives another key).
// A function without such strings gets a key of the kinds of
// those slots instead (zero, a function, an import, another address, a small
// number with its value, anything else), each with its distance, hashed from
// another start than the string keys. A key is never 0. Reads only the file's bytes: a
// slot that only a relocation fills (lld's default for RELA) counts as empty.
std::map<uint64_t, uint64_t> computeDataReferenceKeys(const CProgramImage& image,
                                                      const CFunctionIndex& functions);
