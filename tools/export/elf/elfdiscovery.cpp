// The function starts of an ELF image; see elfdiscovery.h.
#include "elfdiscovery.h"

#include "elfsymbols.h"
#include "framedescriptions.h"

namespace {

// Of two symbols at one address, the name of the higher rank is kept.
int bindingRank(uint8_t binding) {
    switch (binding) {
    case STB_GLOBAL:
        return 3;
    case STB_WEAK:
        return 2;
    case STB_LOCAL:
        return 0;
    default:
        return 1;
    }
}

} // namespace

bool mayStartElfFunction(const CElfImage& image, uint64_t address) {
    const CElfSection* section = image.findLoadedSection(address);
    return section == nullptr || !isPltSection(*section);
}

void seedElfFunctions(const CElfImage& image, CFunctionIndex& functions) {
    CDisassembler disassembler(image.getMachine());
    for (const CImportStub& stub : findImportStubs(image, disassembler)) {
        functions.addImport(stub.m_Address, stub.m_Size, stub.m_Name, stub.m_Library);
    }
    for (const CFunctionSymbol& symbol : readFunctionSymbols(image)) {
        if (mayStartElfFunction(image, symbol.m_Address)) {
            functions.addSymbol(symbol.m_Address, symbol.m_Size, symbol.m_Name,
                                bindingRank(symbol.m_Binding));
        }
    }
    for (const CAddressRange& range : readFrameDescriptions(image)) {
        if (mayStartElfFunction(image, range.m_Start)) {
            functions.addFrame(range.m_Start, range.m_End);
        }
    }
    if (image.isExecutableAddress(image.getEntryPoint()) &&
        mayStartElfFunction(image, image.getEntryPoint())) {
        functions.add(image.getEntryPoint());
    }
    functions.buildExtents();
}
