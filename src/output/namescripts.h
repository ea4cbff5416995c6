// Ported function names as disassemblers read them: a Ghidra symbol list,
// an IDA IDC script and radare2/rizin commands, every name escaped for its
// format (docs/porting.md states the rules).
#pragma once

#include "namedfunction.h"

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

// The name as one field of a Ghidra symbol list, whose import script splits
// lines at white space and has no quoting: every byte that is not printable
// ASCII, or is a blank, becomes '_', and so does a leading '#'.
std::string ghidraSymbolName(std::string_view name);

// The name as an IDC string literal, quotes included: '\\' and '"' are
// escaped with a backslash, newline, carriage return and tab as \n, \r, \t,
// every other byte outside printable ASCII as \xHH; a raw hex digit never
// follows a \xHH escape (it is escaped as well), so the literal reads the
// same whether \x takes two digits or all that follow.
std::string idcStringLiteral(std::string_view name);

// The name as a radare2/rizin flag name, which both programs' shells read
// without quoting: letters, digits, '_' and '.' are kept, every other byte
// becomes '_', and a leading digit gets a '_' before it.
std::string radareFlagName(std::string_view name);

// "name address f" per line (address in hex without prefix), as Ghidra's
// ImportSymbolsScript.py reads it: no header, no blank line.
void writeGhidraSymbols(std::ostream& out, const std::vector<CNamedFunction>& functions);

// An IDC script that makes a function at each address where there is none
// and names it (set_name with SN_NOCHECK | SN_NOWARN); `title` goes into the
// leading comment (its line breaks become blanks).
void writeIdcScript(std::ostream& out, const std::vector<CNamedFunction>& functions,
                    std::string_view title);

// radare2/rizin commands: a comment line with `title`, then per function
// "f NAME SIZE @ 0xADDR" (SIZE left out when unknown) and "afn NAME @ 0xADDR".
void writeRadareScript(std::ostream& out, const std::vector<CNamedFunction>& functions,
                       std::string_view title);
