// Listing the FDEs of a call frame section with libdw's entry reader and
// decoding their address fields.
#include "framedescriptionlist.h"

#include <algorithm>
#include <dwarf.h>
#include <elfutils/libdw.h>
#include <map>

namespace {

// A little-endian reader over one entry's bytes; every read checks the end.
class CFieldReader {
public:
    CFieldReader(const uint8_t* position, const uint8_t* end) : m_Position(position), m_End(end) {}

    bool fixed(std::size_t size, bool isSigned, uint64_t& value) {
        if (static_cast<std::size_t>(m_End - m_Position) < size) {
            return false;
        }
        value = 0;
        for (std::size_t byte = size; byte-- > 0;) {
            value = (value << 8) | m_Position[byte];
        }
        if (isSigned && size < 8 && (value >> (size * 8 - 1)) != 0) {
            value |= ~0ull << (size * 8);
        }
        m_Position += size;
        return true;
    }

    bool leb128(bool isSigned, uint64_t& value) {
        value = 0;
        unsigned shift = 0;
        while (m_Position < m_End) {
            const uint8_t byte = *m_Position++;
            if (shift < 64) {
                value |= static_cast<uint64_t>(byte & 0x7f) << shift;
            }
            shift += 7;
            if ((byte & 0x80) == 0) {
                if (isSigned && shift < 64 && (byte & 0x40) != 0) {
                    value |= ~0ull << shift;
                }
                return true;
            }
        }
        return false;
    }

    // A value in the format of the low nibble of a pointer encoding.
    bool encoded(uint8_t encoding, unsigned addressSize, uint64_t& value) {
        switch (encoding & 0x0f) {
        case DW_EH_PE_absptr:
            return fixed(addressSize, false, value);
        case DW_EH_PE_uleb128:
            return leb128(false, value);
        case DW_EH_PE_udata2:
            return fixed(2, false, value);
        case DW_EH_PE_udata4:
            return fixed(4, false, value);
        case DW_EH_PE_udata8:
            return fixed(8, false, value);
        case DW_EH_PE_sleb128:
            return leb128(true, value);
        case DW_EH_PE_sdata2:
            return fixed(2, true, value);
        case DW_EH_PE_sdata4:
            return fixed(4, true, value);
        case DW_EH_PE_sdata8:
            return fixed(8, true, value);
        default:
            return false;
        }
    }

private:
    const uint8_t* m_Position;
    const uint8_t* m_End;
};

// The encoding of a CIE's FDE addresses: the 'R' entry of its augmentation,
// absolute addresses without one. False for an augmentation this reader does
// not know before the 'R' entry, whose data it cannot skip.
bool addressEncoding(const Dwarf_CIE& cie, unsigned addressSize, uint8_t& encoding) {
    encoding = DW_EH_PE_absptr;
    const char* augmentation = cie.augmentation;
    if (augmentation == nullptr || augmentation[0] == '\0') {
        return true;
    }
    if (augmentation[0] != 'z' || cie.augmentation_data == nullptr) {
        return false;
    }
    CFieldReader data(cie.augmentation_data, cie.augmentation_data + cie.augmentation_data_size);
    for (const char* entry = augmentation + 1; *entry != '\0'; ++entry) {
        uint64_t value = 0;
        switch (*entry) {
        case 'R':
            if (!data.fixed(1, false, value)) {
                return false;
            }
            encoding = static_cast<uint8_t>(value);
            return true;
        case 'L':
            if (!data.fixed(1, false, value)) {
                return false;
            }
            break;
        case 'P': // the personality routine: its encoding, then its address
            if (!data.fixed(1, false, value) ||
                !data.encoded(static_cast<uint8_t>(value), addressSize, value)) {
                return false;
            }
            break;
        case 'S':
        case 'B':
        case 'G':
            break;
        default:
            return false;
        }
    }
    return true;
}

// The CIEs' address encodings by offset and the FDEs of a call frame
// section, in section order; false when an entry cannot be read.
bool readEntries(const unsigned char* ident, const uint8_t* bytes, uint64_t size, bool ehFrame,
                 unsigned addressSize, std::map<Dwarf_Off, uint8_t>& encodings,
                 std::vector<Dwarf_FDE>& descriptions) {
    Elf_Data data{};
    data.d_buf = const_cast<uint8_t*>(bytes);
    data.d_size = size;
    data.d_type = ELF_T_BYTE;
    for (Dwarf_Off offset = 0;;) {
        Dwarf_Off next = 0;
        Dwarf_CFI_Entry entry;
        const int status = dwarf_next_cfi(ident, &data, ehFrame, offset, &next, &entry);
        if (status == 1) {
            return true;
        }
        if (status != 0 || next <= offset) {
            return false;
        }
        if (dwarf_cfi_cie_p(&entry)) {
            if (!addressEncoding(entry.cie, addressSize, encodings[offset])) {
                return false;
            }
        } else {
            descriptions.push_back(entry.fde);
        }
        offset = next;
    }
}

} // namespace

bool listCallFrameSection(const uint8_t* bytes, uint64_t size, uint64_t address, bool ehFrame,
                          bool wide, const std::function<bool(uint64_t)>& isCode,
                          std::vector<CAddressRange>& ranges) {
    const unsigned char ident[EI_NIDENT] = {
        ELFMAG0,
        ELFMAG1,
        ELFMAG2,
        ELFMAG3,
        static_cast<unsigned char>(wide ? ELFCLASS64 : ELFCLASS32),
        ELFDATA2LSB,
        EV_CURRENT};
    const unsigned addressSize = wide ? 8 : 4;
    std::map<Dwarf_Off, uint8_t> encodings;
    std::vector<Dwarf_FDE> descriptions;
    if (!readEntries(ident, bytes, size, ehFrame, addressSize, encodings, descriptions)) {
        return false;
    }
    for (const Dwarf_FDE& description : descriptions) {
        const auto cie = encodings.find(description.CIE_pointer);
        if (cie == encodings.end()) {
            return false;
        }
        const uint8_t encoding = cie->second;
        const uint8_t application = encoding & 0x70;
        if ((encoding & DW_EH_PE_indirect) != 0 ||
            (application != DW_EH_PE_absptr && application != DW_EH_PE_pcrel)) {
            return false;
        }
        CFieldReader fields(description.start, description.end);
        uint64_t start = 0;
        uint64_t length = 0;
        if (!fields.encoded(encoding, addressSize, start) ||
            !fields.encoded(encoding, addressSize, length)) {
            return false;
        }
        if (application == DW_EH_PE_pcrel) {
            start += address + static_cast<uint64_t>(description.start - bytes);
        }
        if (!wide) {
            start &= 0xffffffffull;
        }
        if (length != 0 && isCode(start)) {
            ranges.push_back({start, start + length < start ? ~0ull : start + length});
        }
    }
    return true;
}

std::optional<std::vector<CAddressRange>> listFrameDescriptions(const CElfImage& image) {
    std::vector<CAddressRange> ranges;
    bool listed = false;
    for (const auto& [name, ehFrame] : {std::pair{".eh_frame", true}, {".debug_frame", false}}) {
        const CElfSection* section = image.findSection(name);
        // A compressed section is skipped; with nothing listed, the rows are
        // read instead (libdw decompresses).
        if (section == nullptr || section->m_Bytes == nullptr || section->m_Size == 0 ||
            (section->m_Flags & SHF_COMPRESSED) != 0) {
            continue;
        }
        if (!listCallFrameSection(
                section->m_Bytes, section->m_Size, section->m_Address, ehFrame, image.is64Bit(),
                [&](uint64_t start) { return image.isExecutableAddress(start); }, ranges)) {
            return std::nullopt;
        }
        listed = true;
    }
    if (!listed) {
        return std::nullopt;
    }
    std::sort(ranges.begin(), ranges.end(),
              [](const CAddressRange& left, const CAddressRange& right) {
                  return left.m_Start != right.m_Start ? left.m_Start < right.m_Start
                                                       : left.m_End > right.m_End;
              });
    ranges.erase(std::unique(ranges.begin(), ranges.end(),
                             [](const CAddressRange& left, const CAddressRange& right) {
                                 return left.m_Start == right.m_Start;
                             }),
                 ranges.end());
    return ranges;
}
