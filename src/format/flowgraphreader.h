// Reading a .flowGraphs file: every record becomes a CFlowGraph linked to its
// call graph vertex, and every function without a record gets an empty one.
//
// Errors of one record (all std::runtime_error, thrown by the record
// reader): "end of file reached" (no data where a record
// starts), "wrong version .flowGraphs file", "basicblocks not sorted by
// address!", and messages naming the input and the record for truncated or
// damaged data and for lengths outside the format.
#pragma once

#include "flowgraphs.h"

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

class CCallGraph;
class CMnemonicTable;

// Thrown by the record reader, with the message "end of file reached", when
// no record can start: either the data ended cleanly, or the compressed data
// could not be read at all (then `getReason` says why, naming the input). A
// trailer mismatch is the data ending there at a gzip trailer that does not
// match it; `getTrailerMismatch` then says how, without the input.
class CEndOfFlowGraphs : public std::runtime_error {
public:
    explicit CEndOfFlowGraphs(std::string reason = "", std::string trailerMismatch = "")
        : std::runtime_error("end of file reached"), m_Reason(std::move(reason)),
          m_TrailerMismatch(std::move(trailerMismatch)) {}
    bool isClean() const { return m_Reason.empty(); }
    bool isTrailerMismatch() const { return !m_TrailerMismatch.empty(); }
    const std::string& getReason() const { return m_Reason; }
    const std::string& getTrailerMismatch() const { return m_TrailerMismatch; }

private:
    std::string m_Reason;
    std::string m_TrailerMismatch;
};

// Reads one record from `stream` (positioned at a record, already
// decompressed) into a flow graph of `callGraph`, registering mnemonics in
// `mnemonics`; `source` names the input in messages. Loops are not computed.
// Throws CEndOfFlowGraphs when no record starts, and the errors above.
std::unique_ptr<CFlowGraph> readFlowGraphRecord(std::istream& stream, CCallGraph* callGraph,
                                                CMnemonicTable& mnemonics,
                                                const std::string& source);

// What a read that stopped at a damaged record left out.
struct CFlowGraphsDamage {
    std::string m_Source;             // the input, as named in messages
    uint64_t m_Record = 0;            // the record that could not be read, counted from 0
    std::string m_Reason;             // why it could not be read (for a trailer mismatch: how
                                      // the trailer does not match)
    std::size_t m_EmptyFunctions = 0; // functions left with an empty flow graph
    std::size_t m_ReadFunctions = 0;  // functions given a flow graph by a record
    // The records before m_Record were all there was up to a gzip trailer
    // that does not match them (a wrong CRC-32 or length): read, but not to
    // be trusted.
    bool m_TrailerMismatch = false;
};

// Reads `basePath` + ".flowGraphs" (gzip) into `flowGraphs` for `callGraph`,
// registering mnemonics in `mnemonics`. The set is emptied first without
// deleting anything. Records for addresses that are no function, and second
// records for a function, are dropped. Reading stops at the end of the data;
// it also stops at the first record that cannot be read once at least one
// flow graph was attached, writing a warning log line that names the file,
// the record and the reason. Then every function without a flow graph gets an
// empty one and is marked as a library function. After such a stop a warning
// that also counts the functions left without a flow graph is reported on
// standard error (reportWarning), and the damage is returned; a read that
// reached the end of the data returns none. Data that ends at a gzip trailer
// that does not match it is such a stop too, with m_TrailerMismatch set: the
// warnings then say that the file is damaged and its records, although read,
// cannot be trusted.
// Throws the errors of openInputFile for the file (anything but a regular
// file is refused unread), "end of file reached: <file> is empty" or "... is
// not gzip-compressed data (...)", and, when no flow graph was attached,
// the record reader's error followed by the file (for example "end of file
// reached: <file> holds no flow graph"); std::bad_alloc is always passed on.
// After a throw the set holds what was attached so far (delete it with
// deleteFlowGraphs).
std::optional<CFlowGraphsDamage> readFlowGraphs(const std::string& basePath, CCallGraph& callGraph,
                                                CFlowGraphs& flowGraphs, CMnemonicTable& mnemonics);

// The same for the file at `path`, whatever its name; with `decodeAhead` its
// data is decompressed on a thread of its own (see CInflatingBuffer).
std::optional<CFlowGraphsDamage> readFlowGraphsFile(const std::string& path, CCallGraph& callGraph,
                                                    CFlowGraphs& flowGraphs,
                                                    CMnemonicTable& mnemonics,
                                                    bool decodeAhead = false);

// The same on an open stream; `source` names the input in messages. With
// `decompress` off the stream holds the decompressed records.
std::optional<CFlowGraphsDamage> readFlowGraphs(std::istream& stream, bool decompress,
                                                const std::string& source, CCallGraph& callGraph,
                                                CFlowGraphs& flowGraphs, CMnemonicTable& mnemonics,
                                                bool decodeAhead = false);
