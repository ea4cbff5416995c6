// Function starts that a PE image states without disassembly: its exports
// (forwarded and data exports aside), TLS callbacks and, on x86-64, the
// exception directory's RUNTIME_FUNCTION entries.
#pragma once

#include "peimage.h"

#include <cstdint>
#include <string>
#include <vector>

struct CPeExport {
    uint64_t m_Address = 0;
    std::string m_Name; // empty for exports by ordinal only
};

// The exports that lie in code, in address table order, once per name (and
// once without a name for unnamed ones). Throws std::runtime_error
// "<path>: <reason>" when the export directory or one of its tables or names
// lies outside the file or a name's ordinal is out of range.
std::vector<CPeExport> readPeExports(const CPeImage& image);

// The TLS callbacks' addresses, in list order; those outside code are left
// out. Throws when the TLS directory or its callback list lies outside the
// file.
std::vector<uint64_t> readTlsCallbacks(const CPeImage& image);

struct CPeRuntimeFunction {
    uint64_t m_Start = 0;
    uint64_t m_End = 0; // exclusive
};

// The x86-64 exception directory's functions, by table order; entries
// whose unwind information continues another entry's (parts of a function
// split off from it) and entries of no bytes are left out. Empty for x86-32
// images. Throws when the directory or an entry's unwind information lies
// outside the file, or an entry ends before it starts or lies outside code.
std::vector<CPeRuntimeFunction> readRuntimeFunctions(const CPeImage& image);
