// A function name ready to be applied to a program: the names scripts and
// the named copy of an ELF program are written from a list of these.
#pragma once

#include <cstdint>
#include <string>

struct CNamedFunction {
    uint64_t m_Address = 0;
    // Bytes from the entry point to the end of the function's last
    // instruction; 0 when unknown.
    uint64_t m_Size = 0;
    std::string m_Name;
};
