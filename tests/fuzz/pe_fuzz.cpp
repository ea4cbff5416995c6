// Fuzz target: bytes as a PE file into the PE reader, the discovery of its
// functions and the analysis of the first of them. Errors about the input
// are expected; anything else escaping (an internal error, a crash, a read
// outside the bytes) is a finding.
#include "analysefirstfunctions.h"
#include "functionindex.h"
#include "pediscovery.h"
#include "peimage.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    try {
        const CPeImage image("fuzz.exe", std::string(reinterpret_cast<const char*>(data), size));
        CFunctionIndex functions;
        seedPeFunctions(image, functions);
        analyseFirstFunctions(image, functions);
    } catch (const std::logic_error&) {
        throw;
    } catch (const std::runtime_error&) {
        return 0;
    }
    return 0;
}
