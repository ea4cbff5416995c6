// Demangling through the C++ runtime's abi::__cxa_demangle.
#include "demangle.h"

#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <new>

std::string demangleName(std::string_view name) {
    if (name.size() < 3 || name.substr(0, 2) != "_Z") {
        return std::string();
    }
    // Version and stub suffixes are the linker's, not part of the mangling.
    const std::size_t at = name.find('@');
    const std::string symbol(name.substr(0, at));
    int status = 0;
    const std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status), &std::free);
    if (status == -1) {
        throw std::bad_alloc();
    }
    if (status != 0 || demangled == nullptr) {
        return std::string();
    }
    std::string text = demangled.get();
    if (at != std::string_view::npos) {
        text += name.substr(at);
    }
    return text;
}
