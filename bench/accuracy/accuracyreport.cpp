// Result rows of the accuracy benchmark (CSV) and the Markdown report.
#include "accuracyreport.h"

#include <algorithm>
#include <cstdio>
#include <istream>
#include <map>
#include <ostream>
#include <pugixml.hpp>
#include <stdexcept>

// Turns scores into CSV rows and CSV rows into Markdown tables. The write functions append
// ten-field rows through writeRow, and readAccuracyRows checks and parses such rows back. The
// section field tells the row types apart: scored counts, notes on a run and configured steps
// share one layout, the latter two with empty pair fields and zero counts. writeAccuracyMarkdown
// then filters the same row list once per table, adds up the raw counts and computes rates only
// from the sums. The order of the rows matters, since labels, kinds and configured steps are shown
// in the order they arrive.
const char* const ACCURACYCSVHEADER =
    "label,group,kind,pair,section,key,reported,counted,correct,truth";

namespace {

// Quoting every text field lets names contain commas. A quote inside is doubled: a"b becomes
// "a""b", which splitCsv turns back.
std::string quoted(const std::string& text) {
    std::string result = "\"";
    for (char c : text) {
        result += c;
        if (c == '"') {
            result += '"';
        }
    }
    return result + "\"";
}

// `prefix` must already hold four quoted fields. With section, key and four counts that makes the
// ten fields the reader demands.
void writeRow(std::ostream& csv, const std::string& prefix, const std::string& section,
              const std::string& key, const AccuracyCounts& counts) {
    csv << prefix << ',' << quoted(section) << ',' << quoted(key) << ',' << counts.m_Reported << ','
        << counts.m_Counted << ',' << counts.m_Correct << ',' << counts.m_Truth << '\n';
}

// Splits one CSV line; fields may be quoted with "" standing for a quote.
// Returns false for an unterminated quote.
bool splitCsv(const std::string& line, std::vector<std::string>& fields) {
    // Starting with one empty field keeps back() valid and drops the fields of the previous line.
    // A line with nine separating commas thus gives ten fields, even if some are empty.
    fields.assign(1, "");
    bool inQuotes = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (inQuotes) {
            // The doubled quote must be tested before the closing one. In "a""b",1 the second
            // quote has another behind it, so one quote is added and both are consumed; the quote
            // before the comma then closes the field.
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                fields.back() += '"';
                ++i;
            } else if (c == '"') {
                inQuotes = false;
            } else {
                fields.back() += c;
            }
        } else if (c == '"') {
            inQuotes = true;
        } else if (c == ',') {
            // Only a comma outside quotes gets here; one inside was added to the field above.
            fields.emplace_back();
        } else if (c != '\r') {
            // Dropping carriage returns outside quotes lets files with CRLF line ends be read,
            // where getline leaves one at the end of the last count.
            fields.back() += c;
        }
    }
    return !inQuotes;
}

std::string rate(double value) {
    char text[16];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

// Returns three table cells without the outer bars, which the callers add.
std::string rates(const AccuracyCounts& counts) {
    return rate(counts.precision()) + " | " + rate(counts.recall()) + " | " + rate(counts.f1());
}

// Keeps the order in which keys first appear.
template <typename Key>
void remember(std::vector<Key>& order, const Key& key) {
    if (std::find(order.begin(), order.end(), key) == order.end()) {
        order.push_back(key);
    }
}

// The tables compare group names with these two texts and show the groups in this order. A scored
// row with another group name appears in none of them.
const char* const GROUPS[] = {"training", "held-out"};

// The configured function steps of `label` in running order, with the share
// of their counted matches that was right per group: what a calibrated
// confidence would be.
void writeSteps(std::ostream& out, const std::string& label, const std::vector<AccuracyRow>& rows) {
    // The counts are collected in a first pass, so a "config" row finds the sums of its step even
    // when the scored rows come later in the input.
    std::map<std::string, AccuracyCounts> steps[2];
    for (const AccuracyRow& row : rows) {
        for (int group = 0; group < 2; ++group) {
            if (row.m_Label == label && row.m_Group == GROUPS[group] && row.m_Section == "step") {
                steps[group][row.m_Key] += row.m_Counts;
            }
        }
    }
    // Numbers the steps and also tells whether the heading is out yet, so a label without "config"
    // rows gets no table.
    int position = 0;
    for (const AccuracyRow& row : rows) {
        if (row.m_Label != label || row.m_Section != "config") {
            continue;
        }
        if (position == 0) {
            out << "\n### Function steps in running order\n\n"
                << "| # | step | confidence | training: counted | right | held-out: counted | "
                   "right |\n|---:|---|---:|---:|---:|---:|---:|\n";
        }
        // Searching from the end splits off the confidence even if the step name contains the
        // separator: "a = b = 0.9" gives the step "a = b" and "0.9". Without a separator the whole
        // key is the step and the confidence cell stays empty.
        const std::size_t split = row.m_Key.rfind(" = ");
        const std::string step = row.m_Key.substr(0, split);
        out << "| " << ++position << " | " << step << " | "
            << (split == std::string::npos ? "" : row.m_Key.substr(split + 3));
        for (const auto& group : steps) {
            auto found = group.find(step);
            // A configured step that matched nothing has no "step" rows and gets zero counts.
            const AccuracyCounts counts = found == group.end() ? AccuracyCounts{} : found->second;
            // The dash separates "nothing counted" from a real share of 0.000.
            out << " | " << counts.m_Counted << " | "
                << (counts.m_Counted == 0 ? std::string("–") : rate(counts.precision()));
        }
        out << " |\n";
    }
}

void writeLabel(std::ostream& out, const std::string& label, const std::vector<AccuracyRow>& rows) {
    out << "\n## Configuration \"" << label << "\"\n";
    writeSteps(out, label, rows);
    out << "\n### Per pair\n\n"
        << "| group | pair | matches | counted | correct | truth pairs | precision | recall | F1 "
           "|\n|---|---|---:|---:|---:|---:|---:|---:|---:|\n";
    // Looping over the groups outside puts the training rows first, however the input mixes them.
    for (const char* group : GROUPS) {
        for (const AccuracyRow& row : rows) {
            if (row.m_Label == label && row.m_Group == group && row.m_Section == "all") {
                const AccuracyCounts& c = row.m_Counts;
                out << "| " << group << " | " << row.m_Pair << " | " << c.m_Reported << " | "
                    << c.m_Counted << " | " << c.m_Correct << " | " << c.m_Truth << " | "
                    << rates(c) << " |\n";
            }
        }
    }
    out << "\n### By function size (blocks of the primary function, summed over pairs)\n\n"
        << "| group | size | counted | correct | truth pairs | precision | recall | F1 |\n"
        << "|---|---|---:|---:|---:|---:|---:|---:|\n";
    for (const char* group : GROUPS) {
        // The map sorts by key text, which puts "< 5 blocks" before ">= 5 blocks" because '<'
        // precedes '>' in ASCII.
        std::map<std::string, AccuracyCounts> sizes;
        for (const AccuracyRow& row : rows) {
            if (row.m_Label == label && row.m_Group == group && row.m_Section == "size") {
                // Counts are added before dividing, so large pairs weigh more: 1 of 1 and 1 of 9
                // correct give 2/10 = 0.200, not the mean of the two rates.
                sizes[row.m_Key] += row.m_Counts;
            }
        }
        for (const auto& [size, c] : sizes) {
            out << "| " << group << " | " << size << " | " << c.m_Counted << " | " << c.m_Correct
                << " | " << c.m_Truth << " | " << rates(c) << " |\n";
        }
    }
    out << "\n### Per function step (summed over pairs; most wrong matches first)\n\n"
        << "| group | step | matches | counted | correct | wrong | share right |\n"
        << "|---|---|---:|---:|---:|---:|---:|\n";
    for (const char* group : GROUPS) {
        std::map<std::string, AccuracyCounts> steps;
        for (const AccuracyRow& row : rows) {
            if (row.m_Label == label && row.m_Group == group && row.m_Section == "step") {
                steps[row.m_Key] += row.m_Counts;
            }
        }
        // A map cannot be ordered by its values, so the sums are copied into a vector.
        std::vector<std::pair<std::string, AccuracyCounts>> sorted(steps.begin(), steps.end());
        // Orders by the number of wrong matches, counted minus correct. scorePair raises m_Correct
        // only together with m_Counted, so the unsigned difference of its counts does not wrap.
        // The stable sort leaves steps with equal numbers in name order.
        std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
            return a.second.m_Counted - a.second.m_Correct >
                   b.second.m_Counted - b.second.m_Correct;
        });
        for (const auto& [step, c] : sorted) {
            out << "| " << group << " | " << step << " | " << c.m_Reported << " | " << c.m_Counted
                << " | " << c.m_Correct << " | " << c.m_Counted - c.m_Correct << " | "
                << (c.m_Counted == 0 ? std::string("–") : rate(c.precision())) << " |\n";
        }
    }
}

} // namespace

void writeAccuracyRows(std::ostream& csv, const std::string& label, const std::string& group,
                       const std::string& kind, const std::string& pair,
                       const AccuracyScore& score) {
    const std::string prefix =
        quoted(label) + ',' + quoted(group) + ',' + quoted(kind) + ',' + quoted(pair);
    writeRow(csv, prefix, "all", "functions", score.m_Total);
    // The size texts repeat the value of SMALLFUNCTIONBLOCKS, so they must change along with it.
    writeRow(csv, prefix, "size", "< 5 blocks", score.m_Small);
    writeRow(csv, prefix, "size", ">= 5 blocks", score.m_Large);
    // Step rows from scorePair carry a truth count of 0, since a missed pair belongs to no step;
    // only the share right is derived from them.
    for (const auto& [step, counts] : score.m_Steps) {
        writeRow(csv, prefix, "step", step, counts);
    }
}

void writeAccuracyNote(std::ostream& csv, const std::string& label, const std::string& note) {
    // The three empty fields and the zero counts keep the row at ten fields, so the reader needs
    // no special case.
    writeRow(csv, quoted(label) + ",\"\",\"\",\"\"", "run", note, {});
}

void writeAccuracySteps(std::ostream& csv, const std::string& label,
                        const std::string& configPath) {
    pugi::xml_document document;
    const pugi::xml_parse_result parsed = document.load_file(configPath.c_str());
    if (!parsed) {
        throw std::runtime_error(configPath + ": " + parsed.description());
    }
    // The position of a row in the CSV is the only record of the running order; writeSteps numbers
    // the rows as they come.
    for (const pugi::xpath_node& step : document.select_nodes("/Corvane/FunctionMatching/Step")) {
        // The confidence is passed on as text and never parsed as a number. writeSteps relies on
        // this exact separator, and a missing attribute gives an empty string.
        writeRow(csv, quoted(label) + ",\"\",\"\",\"\"", "config",
                 std::string(step.node().attribute("algorithm").value()) + " = " +
                     step.node().attribute("confidence").value(),
                 {});
    }
}

std::vector<AccuracyRow> readAccuracyRows(std::istream& csv, const std::string& source) {
    std::vector<AccuracyRow> rows;
    std::string line;
    uint64_t lineNumber = 0;
    std::vector<std::string> fields;
    while (std::getline(csv, line)) {
        ++lineNumber;
        // Header lines are skipped wherever they occur. A data row written here starts with a
        // quote, so even a label named "label" is not mistaken for one.
        if (line.empty() || line.starts_with("label,")) {
            continue;
        }
        const std::string where = source + ":" + std::to_string(lineNumber) + ": ";
        if (!splitCsv(line, fields) || fields.size() != 10) {
            throw std::runtime_error(where + "expected ten comma-separated fields");
        }
        // The first six fields fill the members in declaration order, so AccuracyRow and writeRow
        // must keep the same order.
        AccuracyRow row{fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], {}};
        // Lists the targets in the column order of writeRow, for fields 6 to 9.
        uint64_t* counts[] = {&row.m_Counts.m_Reported, &row.m_Counts.m_Counted,
                              &row.m_Counts.m_Correct, &row.m_Counts.m_Truth};
        for (int i = 0; i < 4; ++i) {
            const std::string& field = fields[6 + i];
            std::size_t used = 0;
            try {
                *counts[i] = std::stoull(field, &used);
            } catch (const std::logic_error&) {
                // Covers text that is no number and values too large for 64 bits; the length check
                // below then rejects the field.
                used = 0;
            }
            // "12x" fails because only two of its three characters are used. The minus sign needs
            // its own test, since stoull accepts "-1" and wraps it to a huge value.
            if (field.empty() || used != field.size() || field[0] == '-') {
                throw std::runtime_error(where + "count '" + field + "' is not a number");
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

void writeAccuracyMarkdown(std::ostream& out, const std::vector<AccuracyRow>& rows) {
    std::vector<std::string> labels;
    std::vector<std::string> kinds;
    for (const AccuracyRow& row : rows) {
        // Notes and configured steps have an empty kind, which would otherwise become a row of the
        // summary. A label that has only such rows gets no columns or tables.
        if (row.m_Section != "run" && row.m_Section != "config") {
            remember(labels, row.m_Label);
            remember(kinds, row.m_Kind);
        }
    }
    bool anyRun = false;
    for (const AccuracyRow& row : rows) {
        if (row.m_Section == "run") {
            // The heading goes out with the first note, so it is absent when there are none.
            out << (anyRun ? "" : "## Runs\n\n") << "- \"" << row.m_Label << "\": " << row.m_Key
                << '\n';
            anyRun = true;
        }
    }
    if (anyRun) {
        out << '\n';
    }
    out << "## Summary (function matches, counts summed over the pairs of a row)\n\n"
        << "Precision, recall and F1 per configuration.\n\n| pairs | group |";
    for (const std::string& label : labels) {
        out << ' ' << label << " P | " << label << " R | " << label << " F1 |";
    }
    out << "\n|---|---|";
    for (std::size_t i = 0; i < labels.size(); ++i) {
        out << "---:|---:|---:|";
    }
    out << '\n';
    // Added last as a pseudo kind that accepts every row, so each group ends with its overall
    // sums.
    kinds.push_back("all pairs");
    for (const char* group : GROUPS) {
        for (const std::string& kind : kinds) {
            // One sum per label, at the same index as its columns in the heading. A label without
            // rows for this kind shows 0.000.
            std::vector<AccuracyCounts> sums(labels.size());
            bool any = false;
            for (const AccuracyRow& row : rows) {
                if (row.m_Group == group && row.m_Section == "all" &&
                    (kind == "all pairs" || row.m_Kind == kind)) {
                    // The search succeeds because each "all" row passed the filter at the top,
                    // which recorded its label.
                    auto label = std::find(labels.begin(), labels.end(), row.m_Label);
                    sums[label - labels.begin()] += row.m_Counts;
                    any = true;
                }
            }
            // A kind that occurs only in the other group gets no row here.
            if (!any) {
                continue;
            }
            out << "| " << kind << " | " << group << " |";
            for (const AccuracyCounts& sum : sums) {
                out << ' ' << rates(sum) << " |";
            }
            out << '\n';
        }
    }
    for (const std::string& label : labels) {
        writeLabel(out, label, rows);
    }
}
