// Entering a PE image's known function starts into the function index.
#include "pediscovery.h"

#include "coffsymbols.h"
#include "pefunctionstarts.h"
#include "peimports.h"

#include <unordered_set>

namespace {

// Name preference among aliases, as for ELF symbol bindings.
constexpr int RANK_GLOBAL = 3;
constexpr int RANK_LOCAL = 0;

// Import thunks: `jmp [slot]` (FF 25, the slot's address on x86-32, its
// distance from the next instruction on x86-64) through an import's slot.
// Linkers emit them for calls of imports the compiler did not know to be
// imported; in a stripped program often nothing else shows where they start
// when only function pointers reach them.
void addImportThunks(const CPeImage& image, const std::unordered_set<uint64_t>& slots,
                     CFunctionIndex& functions) {
    for (const CPeSection& section : image.getSections()) {
        if (!section.isExecutable() || section.m_FileSize < 6) {
            continue;
        }
        for (uint64_t offset = 0; offset + 6 <= section.m_FileSize; ++offset) {
            const uint8_t* bytes = section.m_Bytes + offset;
            if (bytes[0] != 0xFF || bytes[1] != 0x25) {
                continue;
            }
            const uint64_t address = section.m_Address + offset;
            const uint32_t operand = peRead32(bytes + 2);
            const uint64_t slot =
                image.is64Bit()
                    ? address + 6 +
                          static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(operand)))
                    : operand;
            if (slots.count(slot) != 0) {
                functions.add(address);
            }
        }
    }
}

} // namespace

void seedPeFunctions(const CPeImage& image, CFunctionIndex& functions) {
    const uint64_t slotSize = image.is64Bit() ? 8 : 4;
    std::unordered_set<uint64_t> slots;
    for (const CPeImport& import : readPeImports(image)) {
        functions.addImport(import.m_Slot, slotSize, import.m_Name, import.m_Library);
        slots.insert(import.m_Slot);
    }
    addImportThunks(image, slots, functions);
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
