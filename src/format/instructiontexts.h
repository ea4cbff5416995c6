// The instruction texts of a .flowGraphs file ("mov rax, [rbp - 8]"), which
// the differ's own reader skips: read again for the functions a report
// shows, one record at a time, so that memory stays bounded by one function.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// One instruction as a report shows it.
struct CInstructionText {
    uint64_t m_Address = 0;
    // The record's text; when that is empty, the mnemonic followed by the
    // operands separated by ", ".
    std::string m_Text;
    // What the record says besides: the mnemonic, the operand texts, the
    // instruction's size in bytes, its call target and string reference (0:
    // none).
    std::string m_Mnemonic;
    std::vector<std::string> m_Operands;
    uint16_t m_Size = 0;
    uint64_t m_CallTarget = 0;
    uint32_t m_StringReference = 0;
};

// One function's instructions in record order (block after block).
struct CFunctionTexts {
    uint64_t m_EntryPoint = 0;
    std::vector<CInstructionText> m_Instructions;
};

// Reads the .flowGraphs file at `path` (gzip) and calls `visit` for the first
// record of every entry point in `wanted` (ascending, without repeats), in
// file order. Other records are read past without keeping anything. Stops at
// the end of the data. Throws std::runtime_error naming the path (and the
// record where there is one) when the file cannot be opened, a record is not
// of version 4, a length is outside the format, or the data is truncated or
// damaged; records visited before that stay visited. Exceptions of `visit`
// pass through.
// With `withText` false, an instruction that has operand records gets no
// text (m_Text empty), which saves its reading where only the operands count.
// With `decodeAhead`, the file is decompressed ahead on a thread of its own.
void readInstructionTexts(const std::string& path, const std::vector<uint64_t>& wanted,
                          const std::function<void(const CFunctionTexts&)>& visit,
                          bool withText = true, bool decodeAhead = false);
