// The text of the strings that instructions refer to, read from the program
// file an export was made from (ELF or PE): an address is mapped through the
// file's loaded segments (ELF) or sections (PE) to its bytes. The export
// keeps only a hash of each string; a text is given only when its hash is
// the recorded one, so a wrong address or another file never shows a wrong
// string.
#pragma once

#include <cstdint>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class CProgramStrings {
public:
    // Characters of a string shown; a longer one ends in "…".
    static constexpr std::size_t SHOWN_LENGTH = 120;

    // Reads the headers of the program at `path`. An empty path, a file that
    // cannot be read or is neither ELF nor PE gives an object that finds no
    // string (the listings then keep the hash form).
    explicit CProgramStrings(const std::string& path);

    // Whether the program could be read.
    bool available() const { return !m_Ranges.empty(); }

    // The string at `address` as a listing shows it: in double quotes, with
    // "\n", "\t", "\r", "\"" and "\\" escaped, at most SHOWN_LENGTH
    // characters (then "…" before the closing quote). Empty when there is no
    // NUL-terminated printable ASCII string there whose hash (the
    // exporter's, see stringHash) is `hash`.
    std::string shownText(uint64_t address, uint32_t hash) const;

private:
    // Loaded bytes: addresses [m_Address, m_Address + m_Size) are at file
    // offset m_Offset.
    struct CRange {
        uint64_t m_Address;
        uint64_t m_Size;
        uint64_t m_Offset;
    };
    std::optional<std::string> readString(uint64_t address) const;

    std::vector<CRange> m_Ranges;
    mutable std::ifstream m_File;
    mutable std::mutex m_Mutex;
    mutable std::unordered_map<uint64_t, std::string> m_Shown;
};

// The hash the exporter records for a string's bytes (without the NUL): the
// 32-bit FNV-1a hash, 1 where that is 0.
uint32_t stringHash(const std::string& bytes);

// `text` as shownText shows it.
std::string shownString(const std::string& text);
