// Strings read from the program file; see programstrings.h.
#include "programstrings.h"

#include <algorithm>

namespace {

// The longest string the exporter hashes.
constexpr std::size_t LONGEST_STRING = 4096;
// The ELF program header type of a segment that is mapped into memory; elfSegments skips entries
// of other types.
constexpr uint32_t PT_LOAD = 1;

// A single byte outside this set makes readString reject the whole text, so text in UTF-8 beyond
// ASCII is not shown.
bool isPrintable(unsigned char c) {
    return (c >= 0x20 && c <= 0x7E) || c == '\t' || c == '\n' || c == '\r';
}

// Reads up to `size` bytes at `offset`: fewer where the file ends before.
std::string readAt(std::ifstream& file, uint64_t offset, uint64_t wanted) {
    // An earlier short read leaves the stream in a failed state, in which seeking and reading
    // would fail too, so the state is reset first.
    file.clear();
    file.seekg(0, std::ios::end);
    const std::streamoff end = file.tellg();
    if (end < 0 || offset >= static_cast<uint64_t>(end)) {
        return std::string();
    }
    // The size is cut to the rest of the file before the buffer is allocated, so a huge size taken
    // from a damaged header costs no memory.
    const std::size_t size =
        static_cast<std::size_t>(std::min<uint64_t>(wanted, static_cast<uint64_t>(end) - offset));
    file.seekg(static_cast<std::streamoff>(offset));
    std::string bytes(size, '\0');
    file.read(bytes.data(), static_cast<std::streamsize>(size));
    bytes.resize(file ? size
                      : static_cast<std::size_t>(std::max<std::streamsize>(file.gcount(), 0)));
    return bytes;
}

// An integer of `size` bytes at `at` of `bytes` in the given byte order; 0
// outside `bytes`.
uint64_t valueAt(const std::string& bytes, std::size_t at, unsigned size, bool bigEndian) {
    // The position is checked first so that the subtraction cannot wrap. Callers rely on the 0 for
    // fields beyond a short header.
    if (at > bytes.size() || bytes.size() - at < size) {
        return 0;
    }
    uint64_t value = 0;
    for (unsigned i = 0; i < size; ++i) {
        const uint64_t byte = static_cast<unsigned char>(bytes[at + i]);
        // The bytes 12 34 (hex) give 0x1234 in big-endian order, where the first byte is shifted
        // by 8, and 0x3412 in little-endian order, where the second one is.
        value |= byte << (8 * (bigEndian ? size - 1 - i : i));
    }
    return value;
}

// A piece of the program as its headers state it, not yet checked against the file's size; the
// CProgramStrings constructor does that.
struct CLoaded {
    uint64_t m_Address;
    uint64_t m_Size;
    uint64_t m_Offset;
};

// The PT_LOAD segments of an ELF file whose header is `header`.
std::vector<CLoaded> elfSegments(std::ifstream& file, const std::string& header) {
    // Byte 4 of an ELF header is 2 for 64-bit files and byte 5 is 2 for big-endian ones. Every
    // field offset and width below depends on the first, every value on the second.
    const bool wide = header[4] == 2;
    const bool big = header[5] == 2;
    const uint64_t tableOffset = valueAt(header, wide ? 0x20 : 0x1c, wide ? 8 : 4, big);
    const uint64_t entrySize = valueAt(header, wide ? 0x36 : 0x2a, 2, big);
    const uint64_t count = valueAt(header, wide ? 0x38 : 0x2c, 2, big);
    std::vector<CLoaded> segments;
    // 56 and 32 bytes are the sizes of a 64-bit and a 32-bit program header. Larger entries are
    // accepted, since the loop steps by the stated size. A 64-bit header cut off before this field
    // reads as 0 and ends here as well.
    if (entrySize < (wide ? 56u : 32u)) {
        return segments;
    }
    const std::string table = readAt(file, tableOffset, entrySize * count);
    // The table may be shorter than the header claims; only entries that were read completely are
    // used.
    for (uint64_t i = 0; i < count && (i + 1) * entrySize <= table.size(); ++i) {
        const std::size_t at = i * entrySize;
        if (valueAt(table, at, 4, big) != PT_LOAD) {
            continue;
        }
        const unsigned word = wide ? 8 : 4;
        const uint64_t offset = valueAt(table, at + (wide ? 8 : 4), word, big);
        const uint64_t address = valueAt(table, at + (wide ? 16 : 8), word, big);
        // This is the segment's size in the file, not in memory, so addresses in a zero-filled
        // tail such as .bss map to nothing.
        const uint64_t size = valueAt(table, at + (wide ? 32 : 16), word, big);
        segments.push_back({address, size, offset});
    }
    return segments;
}

// The sections of a PE file whose DOS header is `header`, at the image
// base's addresses.
std::vector<CLoaded> peSections(std::ifstream& file, const std::string& header) {
    std::vector<CLoaded> sections;
    const uint64_t peOffset = valueAt(header, 0x3c, 4, false);
    // The 24 bytes are the 4-byte signature and the 20-byte COFF header; the optional header
    // follows. Of the latter only the magic number and the image base are needed, so a shorter
    // read is accepted from 26 bytes on, where the magic number ends.
    const std::string coff = readAt(file, peOffset, 24 + 240);
    if (coff.size() < 26 || coff.compare(0, 4, std::string("PE\0\0", 4)) != 0) {
        return sections;
    }
    const uint64_t count = valueAt(coff, 6, 2, false);
    const uint64_t optionalSize = valueAt(coff, 20, 2, false);
    const uint64_t magic = valueAt(coff, 24, 2, false);
    uint64_t imageBase = 0;
    // 0x20b marks PE32+ with an 8-byte image base, 0x10b PE32 with a 4-byte one at another offset.
    // With any other value the base is unknown and no section is returned.
    if (magic == 0x20b) {
        imageBase = valueAt(coff, 24 + 24, 8, false);
    } else if (magic == 0x10b) {
        imageBase = valueAt(coff, 24 + 28, 4, false);
    } else {
        return sections;
    }
    // The section table starts after the optional header, whose size varies and is therefore taken
    // from the COFF header. Each entry has 40 bytes.
    const std::string table = readAt(file, peOffset + 24 + optionalSize, 40 * count);
    for (uint64_t i = 0; i < count && (i + 1) * 40 <= table.size(); ++i) {
        const std::size_t at = i * 40;
        const uint64_t virtualSize = valueAt(table, at + 8, 4, false);
        const uint64_t relative = valueAt(table, at + 12, 4, false);
        const uint64_t rawSize = valueAt(table, at + 16, 4, false);
        const uint64_t rawOffset = valueAt(table, at + 20, 4, false);
        // Section addresses are relative to the image base. The raw size is usually padded, so the
        // smaller size counts: virtual 0x1234 and raw 0x1400 give 0x1234, while virtual 0x3000 and
        // raw 0x200 give 0x200, as the rest has no bytes in the file.
        sections.push_back({imageBase + relative,
                            virtualSize != 0 ? std::min(virtualSize, rawSize) : rawSize,
                            rawOffset});
    }
    return sections;
}

} // namespace

// The cast to unsigned char matters: a sign-extended byte from 0x80 up would change the upper bits
// of the hash. 0 is never returned because shownText takes a hash of 0 as no string.
uint32_t stringHash(const std::string& bytes) {
    uint32_t hash = 2166136261u;
    for (const char c : bytes) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    }
    return hash != 0 ? hash : 1;
}

std::string shownString(const std::string& text) {
    std::string shown = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Reached only when there is a character beyond the limit, so a text of exactly 120
        // characters is shown whole. The limit counts characters of the text, not the longer
        // escaped forms.
        if (i == CProgramStrings::SHOWN_LENGTH) {
            shown += "…";
            break;
        }
        switch (text[i]) {
        case '\n':
            shown += "\\n";
            break;
        case '\t':
            shown += "\\t";
            break;
        case '\r':
            shown += "\\r";
            break;
        case '"':
            shown += "\\\"";
            break;
        case '\\':
            shown += "\\\\";
            break;
        default:
            shown += text[i];
        }
    }
    return shown + "\"";
}

// The file stays open after the headers are read, since readString fetches the strings from it
// later.
CProgramStrings::CProgramStrings(const std::string& path) {
    if (path.empty()) {
        return;
    }
    m_File.open(path, std::ios::binary);
    if (!m_File) {
        return;
    }
    m_File.seekg(0, std::ios::end);
    const std::streamoff fileSize = m_File.tellg();
    const std::string header = readAt(m_File, 0, 64);
    std::vector<CLoaded> loaded;
    if (header.size() >= 0x34 && header.compare(0, 4,
                                                "\x7f"
                                                "ELF") == 0) {
        loaded = elfSegments(m_File, header);
    } else if (header.size() >= 0x40 && header.compare(0, 2, "MZ") == 0) {
        loaded = peSections(m_File, header);
    }
    for (const CLoaded& range : loaded) {
        // Only what the file holds.
        if (fileSize <= 0 || range.m_Offset >= static_cast<uint64_t>(fileSize) ||
            range.m_Size == 0 || range.m_Address + range.m_Size < range.m_Address) {
            continue;
        }
        // A range that runs past the end of the file is shortened: 0x1000 bytes at offset 0xF00 of
        // a file of 0x1000 bytes become 0x100.
        const uint64_t size =
            std::min<uint64_t>(range.m_Size, static_cast<uint64_t>(fileSize) - range.m_Offset);
        m_Ranges.push_back({range.m_Address, size, range.m_Offset});
    }
    std::sort(m_Ranges.begin(), m_Ranges.end(), [](const CRange& left, const CRange& right) {
        return left.m_Address < right.m_Address;
    });
}

// Moves the position of the shared stream, so the caller must hold m_Mutex. The first range
// containing the address decides; a string is not followed into the next range.
std::optional<std::string> CProgramStrings::readString(uint64_t address) const {
    for (const CRange& range : m_Ranges) {
        if (address < range.m_Address || address - range.m_Address >= range.m_Size) {
            continue;
        }
        const uint64_t inside = address - range.m_Address;
        // One byte more than the longest string leaves room for its NUL: 4096 characters are still
        // found, 4097 are not.
        const std::size_t wanted =
            static_cast<std::size_t>(std::min<uint64_t>(range.m_Size - inside, LONGEST_STRING + 1));
        const std::string bytes = readAt(m_File, range.m_Offset + inside, wanted);
        const std::size_t end = bytes.find('\0');
        // An empty string counts as none, which lets shownText store an empty text for an address
        // without a string.
        if (end == std::string::npos || end == 0) {
            return std::nullopt;
        }
        std::string text = bytes.substr(0, end);
        if (!std::all_of(text.begin(), text.end(),
                         [](char c) { return isPrintable(static_cast<unsigned char>(c)); })) {
            return std::nullopt;
        }
        return text;
    }
    return std::nullopt;
}

std::string CProgramStrings::shownText(uint64_t address, uint32_t hash) const {
    if (m_Ranges.empty() || hash == 0) {
        return std::string();
    }
    // The lock covers the stream as well as the cache. m_Ranges needs none, as it is filled only
    // in the constructor.
    const std::lock_guard<std::mutex> lock(m_Mutex);
    const auto found = m_Shown.find(address);
    if (found != m_Shown.end()) {
        // The cache is keyed by address alone, so the hash is compared again on each request.
        return found->second.empty() || stringHash(found->second) != hash
                   ? std::string()
                   : shownString(found->second);
    }
    const std::optional<std::string> text = readString(address);
    // Failures are stored too, as empty texts, so that the file is read once per address. The text
    // is kept even when its hash differs from this request's.
    m_Shown.emplace(address, text.value_or(std::string()));
    return text && stringHash(*text) == hash ? shownString(*text) : std::string();
}
