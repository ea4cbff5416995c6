// Entering a PE image's known function starts into the function index.
#include "pediscovery.h"

#include "coffsymbols.h"
#include "pefunctionstarts.h"
#include "peimports.h"

namespace {

// Name preference among aliases, as for ELF symbol bindings.
constexpr int RANK_GLOBAL = 3;
constexpr int RANK_LOCAL = 0;

} // namespace

void seedPeFunctions(const CPeImage& image, CFunctionIndex& functions) {
    const uint64_t slotSize = image.is64Bit() ? 8 : 4;
    for (const CPeImport& import : readPeImports(image)) {
        functions.addImport(import.m_Slot, slotSize, import.m_Name, import.m_Library);
    }
    for (const CPeExport& exported : readPeExports(image)) {
        if (exported.m_Name.empty()) {
            functions.add(exported.m_Address);
        } else {
            functions.addSymbol(exported.m_Address, 0, exported.m_Name, RANK_GLOBAL);
        }
    }
    for (const CCoffFunctionSymbol& symbol : readCoffFunctionSymbols(image)) {
        functions.addSymbol(symbol.m_Address, 0, symbol.m_Name,
                            symbol.m_External ? RANK_GLOBAL : RANK_LOCAL);
    }
    for (const CPeRuntimeFunction& function : readRuntimeFunctions(image)) {
        functions.addFrame(function.m_Start, function.m_End);
    }
    for (const uint64_t callback : readTlsCallbacks(image)) {
        functions.add(callback);
    }
    if (image.getEntryPoint() != 0) {
        functions.add(image.getEntryPoint());
    }
    functions.buildExtents();
}
