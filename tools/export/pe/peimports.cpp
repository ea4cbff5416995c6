// Reading the import and delay-load import directories of a PE image.
#include "peimports.h"

#include "hex.h"

namespace {

constexpr uint32_t IMPORTDESCRIPTORSIZE = 20;
constexpr uint32_t DELAYDESCRIPTORSIZE = 32;

bool isZero(const uint8_t* bytes, uint32_t size) {
    for (uint32_t i = 0; i < size; ++i) {
        if (bytes[i] != 0) {
            return false;
        }
    }
    return true;
}

// One DLL's imports: its name table (the lookup table, or the address table
// itself where there is none) gives the names, the address table the slots.
void readThunks(const CPeImage& image, const std::string& library, uint64_t nameTable,
                uint64_t addressTable, const std::string& what, std::vector<CPeImport>& imports) {
    const unsigned entrySize = image.is64Bit() ? 8 : 4;
    const uint64_t ordinalFlag = image.is64Bit() ? 1ull << 63 : 1ull << 31;
    for (uint64_t i = 0;; ++i) {
        const std::string entryWhat = what + " of " + library + ", entry " + std::to_string(i);
        const uint8_t* entryBytes = image.dataAt(nameTable + i * entrySize, entrySize, entryWhat);
        const uint64_t entry = entrySize == 8 ? peRead64(entryBytes) : peRead32(entryBytes);
        if (entry == 0) {
            return;
        }
        // The slot must lie in the image for calls through it to be found.
        image.dataAt(addressTable + i * entrySize, entrySize,
                     "the import address table of " + library + ", entry " + std::to_string(i));
        CPeImport& import = imports.emplace_back();
        import.m_Slot = image.getImageBase() + addressTable + i * entrySize;
        import.m_Library = library;
        if ((entry & ordinalFlag) != 0) {
            import.m_Name = library + "!ordinal#" + std::to_string(entry & 0xFFFF);
        } else {
            // A 16-bit hint, then the name.
            const uint64_t hintName = entry & 0x7FFFFFFF;
            import.m_Name =
                library + "!" + image.stringAt(hintName + 2, "the name of " + entryWhat);
        }
    }
}

void readImportDirectory(const CPeImage& image, std::vector<CPeImport>& imports) {
    const CPeDirectory directory = image.getDirectory(PE_DIRECTORY_IMPORT);
    if (!directory.isPresent()) {
        return;
    }
    for (uint64_t i = 0;; ++i) {
        const std::string what = "import descriptor " + std::to_string(i);
        const uint8_t* descriptor =
            image.dataAt(directory.m_RelativeAddress + i * IMPORTDESCRIPTORSIZE,
                         IMPORTDESCRIPTORSIZE, i == 0 ? std::string("the import directory") : what);
        if (isZero(descriptor, IMPORTDESCRIPTORSIZE)) {
            return;
        }
        const uint32_t lookupTable = peRead32(descriptor);
        const uint32_t name = peRead32(descriptor + 12);
        const uint32_t addressTable = peRead32(descriptor + 16);
        const std::string library = image.stringAt(name, "the DLL name of " + what);
        if (addressTable == 0) {
            image.fail("damaged import directory: " + what + " (" + library +
                       ") has no import address table");
        }
        readThunks(image, library, lookupTable != 0 ? lookupTable : addressTable, addressTable,
                   "the import lookup table", imports);
    }
}

void readDelayImportDirectory(const CPeImage& image, std::vector<CPeImport>& imports) {
    const CPeDirectory directory = image.getDirectory(PE_DIRECTORY_DELAY_IMPORT);
    if (!directory.isPresent()) {
        return;
    }
    for (uint64_t i = 0;; ++i) {
        const std::string what = "delay-load import descriptor " + std::to_string(i);
        const uint8_t* descriptor =
            image.dataAt(directory.m_RelativeAddress + i * DELAYDESCRIPTORSIZE, DELAYDESCRIPTORSIZE,
                         i == 0 ? std::string("the delay-load import directory") : what);
        if (isZero(descriptor, DELAYDESCRIPTORSIZE)) {
            return;
        }
        // Attribute bit 0 clear: an old linker wrote addresses, not RVAs.
        const bool relative = (peRead32(descriptor) & 1) != 0;
        const uint64_t base = relative ? 0 : image.getImageBase();
        const auto rva = [&](uint32_t value) -> uint64_t {
            if (value < base) {
                image.fail("damaged delay-load import directory: " + what + " holds address " +
                           hex(value) + " below the image base");
            }
            return value - base;
        };
        const uint64_t name = rva(peRead32(descriptor + 4));
        const uint64_t addressTable = rva(peRead32(descriptor + 12));
        const uint64_t nameTable = rva(peRead32(descriptor + 16));
        const std::string library = image.stringAt(name, "the DLL name of " + what);
        readThunks(image, library, nameTable, addressTable, "the delay-load name table", imports);
    }
}

} // namespace

std::vector<CPeImport> readPeImports(const CPeImage& image) {
    std::vector<CPeImport> imports;
    readImportDirectory(image, imports);
    readDelayImportDirectory(image, imports);
    return imports;
}
