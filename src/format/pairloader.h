// Loading the two executables of a diff, one after the other or at once on
// two threads, with the same programs, mnemonic table, log lines and reports
// either way.
#pragma once

#include <functional>
#include <string>

class CLoadedProgram;
class CMnemonicTable;

// Told on the calling thread that `program` is loaded, with the seconds its
// load took, before anything of the next load is written to the log.
using CProgramLoaded = std::function<void(const CLoadedProgram& program, double seconds)>;

// Loads the primary from `primaryBase` and then the secondary from
// `secondaryBase` as loadProgram does: the secondary's unnamed functions are
// numbered on from the primary's, and both register their mnemonics in
// `mnemonics`. Returns whether either read stopped at damaged data (see
// readFlowGraphs). Throws what loadProgram throws, the primary's error before
// the secondary's; the secondary's read then leaves nothing in the log.
//
// With `twoThreads` the secondary is read on a second thread as soon as the
// primary's function records are read (which settles where its numbers
// start), while the calling thread reads the rest of the primary. The secondary registers
// its mnemonics in a table of its own and its log messages and reports are
// held back; once both are read they are written after the primary's and the
// tables are merged, so that the log, the reports and the table are those of
// the sequential load (held-back log lines keep the time they were made at).
// When the two tables disagree in a way that would have changed the
// secondary's warnings (see CMnemonicTable::acceptsLater), the secondary is
// read once more after the primary, exactly as the sequential load reads it.
// The files of both are then decompressed on threads of their own as well,
// a few blocks ahead of the reads (see CInflatingBuffer), except when the
// secondary is read once more. When the second thread cannot be started the load is sequential.
// After an error of the primary the secondary's read is waited for before the error is passed on.
bool loadProgramPair(const std::string& primaryBase, const std::string& secondaryBase,
                     CLoadedProgram& primary, CLoadedProgram& secondary, CMnemonicTable& mnemonics,
                     bool twoThreads, const CProgramLoaded& loaded);
