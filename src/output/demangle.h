// Function names as people read them: C++ symbol names demangled by the C++
// runtime, everything else unchanged.
#pragma once

#include <string>
#include <string_view>

// The demangled form of `name` when it is an Itanium C++ symbol name
// ("_Z…"), with a symbol version suffix ("@GLIBCXX_3.4", "@@…", "@plt")
// kept after it; otherwise, and when the runtime cannot demangle it, an empty
// string, so that callers show the raw name. Thread-safe; throws only
// std::bad_alloc.
std::string demangleName(std::string_view name);
