// Reading the export, TLS and exception directories of a PE image.
#include "pefunctionstarts.h"

#include "hex.h"

namespace {

constexpr uint32_t EXPORTDIRECTORYSIZE = 40;
constexpr uint32_t RUNTIMEFUNCTIONSIZE = 12;
constexpr uint8_t UNW_FLAG_CHAININFO = 0x4;
// More callbacks than this is a damaged list, not a program.
constexpr uint64_t MAXIMUMTLSCALLBACKS = 65536;

} // namespace

std::vector<CPeExport> readPeExports(const CPeImage& image) {
    std::vector<CPeExport> exports;
    const CPeDirectory directory = image.getDirectory(PE_DIRECTORY_EXPORT);
    if (!directory.isPresent()) {
        return exports;
    }
    const uint8_t* header =
        image.dataAt(directory.m_RelativeAddress, EXPORTDIRECTORYSIZE, "the export directory");
    const uint32_t functionCount = peRead32(header + 20);
    const uint32_t nameCount = peRead32(header + 24);
    // An empty table may have no address at all.
    const auto table = [&](unsigned field, uint64_t size, const char* what) -> const uint8_t* {
        return size == 0 ? nullptr : image.dataAt(peRead32(header + field), size, what);
    };
    const uint8_t* addresses = table(28, uint64_t{functionCount} * 4, "the export address table");
    const uint8_t* names = table(32, uint64_t{nameCount} * 4, "the export name table");
    const uint8_t* ordinals = table(36, uint64_t{nameCount} * 2, "the export ordinal table");
    // An export whose RVA lies in the export directory forwards to another
    // DLL: the text there names it, no code does.
    const auto exported = [&](uint32_t index, uint64_t& address) {
        const uint32_t rva = peRead32(addresses + uint64_t{index} * 4);
        address = image.getImageBase() + rva;
        const bool forwarded = rva >= directory.m_RelativeAddress &&
                               rva - directory.m_RelativeAddress < directory.m_Size;
        return rva != 0 && !forwarded && image.isExecutableAddress(address);
    };
    std::vector<bool> named(functionCount, false);
    for (uint32_t i = 0; i < nameCount; ++i) {
        const uint16_t index = peRead16(ordinals + uint64_t{i} * 2);
        if (index >= functionCount) {
            image.fail("damaged export directory: name " + std::to_string(i) +
                       " has ordinal index " + std::to_string(index) + ", the address table " +
                       std::to_string(functionCount) + " entries");
        }
        const std::string name = image.stringAt(peRead32(names + uint64_t{i} * 4),
                                                "the export name " + std::to_string(i));
        uint64_t address = 0;
        if (exported(index, address)) {
            exports.push_back({address, name});
        }
        named[index] = true;
    }
    for (uint32_t index = 0; index < functionCount; ++index) {
        uint64_t address = 0;
        if (!named[index] && exported(index, address)) {
            exports.push_back({address, ""});
        }
    }
    return exports;
}

std::vector<uint64_t> readTlsCallbacks(const CPeImage& image) {
    std::vector<uint64_t> callbacks;
    const CPeDirectory directory = image.getDirectory(PE_DIRECTORY_TLS);
    if (!directory.isPresent()) {
        return callbacks;
    }
    const unsigned size = image.is64Bit() ? 8 : 4;
    // Start and end of the template, the index's address, then the list's.
    const uint8_t* header =
        image.dataAt(directory.m_RelativeAddress, 4 * size, "the TLS directory");
    const uint64_t list = size == 8 ? peRead64(header + 24) : peRead32(header + 12);
    if (list == 0) {
        return callbacks;
    }
    for (uint64_t i = 0;; ++i) {
        uint64_t callback = 0;
        if (i == MAXIMUMTLSCALLBACKS || !image.readValue(list + i * size, size, callback)) {
            image.fail("truncated or damaged PE file: the TLS callback list at " + hex(list) +
                       (i == MAXIMUMTLSCALLBACKS
                            ? " has no end"
                            : " ends outside the file after " + std::to_string(i) + " entries"));
        }
        if (callback == 0) {
            return callbacks;
        }
        if (image.isExecutableAddress(callback)) {
            callbacks.push_back(callback);
        }
    }
}

std::vector<CPeRuntimeFunction> readRuntimeFunctions(const CPeImage& image) {
    std::vector<CPeRuntimeFunction> functions;
    const CPeDirectory directory = image.getDirectory(PE_DIRECTORY_EXCEPTION);
    if (image.getMachine() != EMachine::X86_64 || !directory.isPresent()) {
        return functions;
    }
    const uint32_t count = directory.m_Size / RUNTIMEFUNCTIONSIZE;
    const uint8_t* table =
        image.dataAt(directory.m_RelativeAddress, uint64_t{count} * RUNTIMEFUNCTIONSIZE,
                     "the exception directory");
    const uint64_t base = image.getImageBase();
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* entry = table + uint64_t{i} * RUNTIMEFUNCTIONSIZE;
        const uint32_t begin = peRead32(entry);
        const uint32_t end = peRead32(entry + 4);
        const uint32_t unwind = peRead32(entry + 8);
        const std::string what = "exception directory entry " + std::to_string(i);
        // Linkers leave empty entries (for functions of no bytes); they
        // describe nothing.
        if (begin == end) {
            continue;
        }
        if (begin > end || !image.isExecutableAddress(base + begin) ||
            !image.isExecutableAddress(base + end - 1)) {
            image.fail("damaged exception directory: " + what + " (RVA " + hex(begin) + " to " +
                       hex(end) + ") ends before it starts or lies outside the code");
        }
        // An odd unwind address points at another entry whose unwind
        // information this one shares: a part of that function.
        if ((unwind & 1) != 0) {
            continue;
        }
        const uint8_t flags = image.dataAt(unwind, 4, "the unwind information of " + what)[0] >> 3;
        if ((flags & UNW_FLAG_CHAININFO) == 0) {
            functions.push_back({base + begin, base + end});
        }
    }
    return functions;
}
