// Reading the base relocation directory of a PE image.
#include "pebaserelocations.h"

#include <algorithm>

namespace {

constexpr unsigned RELOCATION_HIGHLOW = 3;
constexpr unsigned RELOCATION_DIR64 = 10;
constexpr uint32_t BLOCKHEADERSIZE = 8;

} // namespace

std::vector<uint64_t> readRelocatedCodePointers(const CPeImage& image) {
    std::vector<uint64_t> pointers;
    const CPeDirectory directory = image.getDirectory(PE_DIRECTORY_BASERELOC);
    if (!directory.isPresent()) {
        return pointers;
    }
    const uint8_t* bytes = image.dataAt(directory.m_RelativeAddress, directory.m_Size,
                                        "the base relocation directory");
    uint64_t offset = 0;
    for (uint64_t block = 0; offset + BLOCKHEADERSIZE <= directory.m_Size; ++block) {
        const uint32_t page = peRead32(bytes + offset);
        const uint32_t size = peRead32(bytes + offset + 4);
        if (size < BLOCKHEADERSIZE || size % 2 != 0 || size > directory.m_Size - offset) {
            image.fail("damaged base relocation directory: block " + std::to_string(block) +
                       " has size " + std::to_string(size));
        }
        for (uint32_t entry = BLOCKHEADERSIZE; entry < size; entry += 2) {
            const uint16_t value = peRead16(bytes + offset + entry);
            const unsigned type = value >> 12;
            const unsigned width = type == RELOCATION_HIGHLOW ? 4
                                   : type == RELOCATION_DIR64 ? 8
                                                              : 0;
            uint64_t pointer = 0;
            // A place outside the file's bytes (in zero-filled memory) holds 0.
            if (width != 0 &&
                image.readValue(image.getImageBase() + page + (value & 0xFFF), width, pointer) &&
                image.isExecutableAddress(pointer)) {
                pointers.push_back(pointer);
            }
        }
        offset += size;
    }
    std::sort(pointers.begin(), pointers.end());
    pointers.erase(std::unique(pointers.begin(), pointers.end()), pointers.end());
    return pointers;
}
