// The functions of a program as discovery finds them: start addresses, the
// extent known from a symbol size or an FDE, the symbol name and, for PLT
// stubs, the import.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct CFunction {
    uint64_t m_Address = 0;
    uint64_t m_End = 0;  // end of the known extent (exclusive); 0 when unknown
    std::string m_Name;  // the symbol name; empty when the function has none
    int m_NameRank = -1; // preference of the name among aliases (higher wins)
    bool m_Import = false;
    std::string m_Library; // imports only; empty when unknown
};

class CFunctionIndex {
public:
    // Adds a function start; false when it was known already.
    bool add(uint64_t address);
    // Adds a start with a symbol. Of several symbols at one address the name
    // of the highest binding rank (global, weak, local) wins, then the
    // shorter name, then the smaller one in byte order, so that the choice
    // does not depend on table order. A size extends the known extent.
    void addSymbol(uint64_t address, uint64_t size, const std::string& name, int bindingRank);
    // Adds a start whose extent an FDE gives.
    void addFrame(uint64_t start, uint64_t end);
    // Adds a PLT stub: an imported function.
    void addImport(uint64_t address, uint64_t size, const std::string& name,
                   const std::string& library);

    bool isStart(uint64_t address) const { return m_Functions.count(address) != 0; }
    const CFunction* find(uint64_t address) const;
    // The start of the function whose known extent holds `address` (the one
    // starting last before it), or 0 with false when none does.
    bool owner(uint64_t address, uint64_t& start) const;

    // Freezes the extents for `owner`; call after the last addSymbol,
    // addFrame or addImport (add may still follow).
    void buildExtents();

    std::size_t size() const { return m_Functions.size(); }
    const std::map<uint64_t, CFunction>& functions() const { return m_Functions; }

private:
    CFunction& entry(uint64_t address);

    std::map<uint64_t, CFunction> m_Functions;
    std::vector<std::pair<uint64_t, uint64_t>> m_Extents; // (start, end) by start
};
