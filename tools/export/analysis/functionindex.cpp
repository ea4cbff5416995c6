// Bookkeeping of function starts, names and extents.
#include "functionindex.h"

#include <algorithm>

CFunction& CFunctionIndex::entry(uint64_t address) {
    CFunction& function = m_Functions[address];
    function.m_Address = address;
    return function;
}

bool CFunctionIndex::add(uint64_t address) {
    if (isStart(address)) {
        return false;
    }
    entry(address);
    return true;
}

void CFunctionIndex::addSymbol(uint64_t address, uint64_t size, const std::string& name,
                               int bindingRank) {
    CFunction& function = entry(address);
    if (size != 0) {
        function.m_End = std::max(function.m_End, address + size);
    }
    const bool better = bindingRank > function.m_NameRank ||
                        (bindingRank == function.m_NameRank &&
                         (name.size() < function.m_Name.size() ||
                          (name.size() == function.m_Name.size() && name < function.m_Name)));
    if (better) {
        function.m_Name = name;
        function.m_NameRank = bindingRank;
    }
}

void CFunctionIndex::addFrame(uint64_t start, uint64_t end) {
    CFunction& function = entry(start);
    function.m_End = std::max(function.m_End, end);
}

void CFunctionIndex::addImport(uint64_t address, uint64_t size, const std::string& name,
                               const std::string& library) {
    CFunction& function = entry(address);
    function.m_Import = true;
    function.m_Name = name;
    function.m_NameRank = 1000;
    function.m_Library = library;
    if (size != 0) {
        function.m_End = std::max(function.m_End, address + size);
    }
}

const CFunction* CFunctionIndex::find(uint64_t address) const {
    auto found = m_Functions.find(address);
    return found != m_Functions.end() ? &found->second : nullptr;
}

void CFunctionIndex::buildExtents() {
    m_Extents.clear();
    for (const auto& [address, function] : m_Functions) {
        if (function.m_End > address) {
            m_Extents.emplace_back(address, function.m_End);
        }
    }
}

bool CFunctionIndex::owner(uint64_t address, uint64_t& start) const {
    auto next = std::upper_bound(m_Extents.begin(), m_Extents.end(), address,
                                 [](uint64_t value, const std::pair<uint64_t, uint64_t>& extent) {
                                     return value < extent.first;
                                 });
    if (next == m_Extents.begin() || (next - 1)->second <= address) {
        return false;
    }
    start = (next - 1)->first;
    return true;
}
