// Fuzz target: bytes as an ELF file into the ELF reader, the discovery of its
// functions (symbols, call frame sections, the entry point) and the analysis
// of the first of them. The reader opens files by name, so the bytes go to an
// anonymous in-memory file first. Errors about the input are expected;
// anything else escaping (an internal error, a crash, a read outside the
// bytes) is a finding.
#include "analysefirstfunctions.h"
#include "elfdiscovery.h"
#include "elfimage.h"
#include "functionindex.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// The file the inputs are written to, made once.
int inputFile() {
    static const int descriptor = memfd_create("fuzz.elf", 0);
    if (descriptor < 0) {
        __builtin_trap();
    }
    return descriptor;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const int descriptor = inputFile();
    if (ftruncate(descriptor, 0) != 0 || pwrite(descriptor, data, size, 0) != ssize_t(size)) {
        __builtin_trap();
    }
    const std::string path = "/proc/self/fd/" + std::to_string(descriptor);
    try {
        const CElfImage image(path);
        CFunctionIndex functions;
        seedElfFunctions(image, functions);
        analyseFirstFunctions(image, functions);
    } catch (const std::logic_error&) {
        throw;
    } catch (const std::runtime_error&) {
        return 0;
    }
    return 0;
}
