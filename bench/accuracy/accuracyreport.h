// Result rows of the accuracy benchmark (CSV) and the Markdown report built
// from them.
#pragma once

#include "accuracyscore.h"

#include <iosfwd>
#include <string>
#include <vector>

// One CSV row: the counts of one pair (section "all"), of one size class of
// it (section "size") or of one matching step in it (section "step"); or a
// note on the run of a label (section "run", the note in m_Key, no counts);
// or a configured function step in running order (section "config", m_Key
// the step name, " = " and its confidence text, no counts).
struct AccuracyRow {
    std::string m_Label; // the configuration scored, e.g. "before"
    std::string m_Group; // "training" or "held-out"
    std::string m_Kind;  // the kind of pair, e.g. "gcc-O2/gcc-O3"
    std::string m_Pair;  // e.g. "zlib gcc-O2/gcc-O3"
    std::string m_Section;
    std::string m_Key; // "functions", a size class or a step name
    AccuracyCounts m_Counts;
};

// The header line of the CSV file.
extern const char* const ACCURACYCSVHEADER;

// Appends the rows of one scored pair to `csv` (no header).
void writeAccuracyRows(std::ostream& csv, const std::string& label, const std::string& group,
                       const std::string& kind, const std::string& pair,
                       const AccuracyScore& score);

// Appends the note row of a run of `label` to `csv`.
void writeAccuracyNote(std::ostream& csv, const std::string& label, const std::string& note);

// Appends a "config" row per function step configured in the file at
// `configPath`, in running order. Throws std::runtime_error naming the file
// when it cannot be parsed.
void writeAccuracySteps(std::ostream& csv, const std::string& label, const std::string& configPath);

// Reads rows written by writeAccuracyRows, skipping header lines. Throws
// std::runtime_error naming `source` and the line for a row that does not
// have ten fields or whose counts are not numbers.
std::vector<AccuracyRow> readAccuracyRows(std::istream& csv, const std::string& source);

// Writes the Markdown tables of `rows`: the run notes, a summary of every label side by
// side per kind of pair and group, then per label the pairs, the size
// classes and the steps (counts summed over pairs before dividing).
void writeAccuracyMarkdown(std::ostream& markdown, const std::vector<AccuracyRow>& rows);
