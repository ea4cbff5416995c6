// The summary file of one shard; see batchsummary.h.
#include "batchsummary.h"

#include "jsontext.h"
#include "outputfile.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>
#include <stdexcept>

// Builds a shard's summary as JSON by appending to a single string, then writes that string
// through an output file that is committed last. The key helper starts a new line but writes no
// comma, so whoever appends a value also has to write the comma after it, except after the last
// member. Names, reasons and times pass through the JSON string writer, while keys are inserted as
// they are and must need no escaping.
void appendSummaryKey(std::string& out, const char* key) {
    out += "\n  \"";
    out += key;
    out += "\": ";
}

namespace {

// The failures as a JSON array of {"primary", "secondary", "reason"}.
void appendFailures(std::string& out, const std::vector<CPairFailure>& failures) {
    out += "[";
    for (const CPairFailure& failure : failures) {
        // Comparing addresses finds the first element without a counter; it works because the loop
        // variable is a reference into the vector. Later elements put the comma in front.
        out += &failure == failures.data() ? "\n    {\"primary\": " : ",\n    {\"primary\": ";
        appendJsonString(out, failure.m_Primary);
        out += ", \"secondary\": ";
        appendJsonString(out, failure.m_Secondary);
        out += ", \"reason\": ";
        appendJsonString(out, failure.m_Reason);
        out += "}";
    }
    // An empty list closes on the same line, giving "[]".
    out += failures.empty() ? "]" : "\n  ]";
}

void appendCount(std::string& out, const char* key, std::size_t value) {
    appendSummaryKey(out, key);
    out += std::to_string(value) + ",";
}

} // namespace

void CBatchTotals::add(const CBatchTotals& other) {
    const auto count = [](std::size_t& sum, std::size_t value, const char* key) {
        if (__builtin_add_overflow(sum, value, &sum)) {
            throw std::overflow_error(std::string("the \"") + key +
                                      "\" counts add up to more than " +
                                      std::to_string(std::numeric_limits<std::size_t>::max()));
        }
    };
    const auto seconds = [](double& sum, double value, const char* key) {
        sum += value;
        if (!std::isfinite(sum)) {
            throw std::overflow_error(std::string("the \"") + key +
                                      "\" add up to more than the largest number stated (about "
                                      "1.8e308)");
        }
    };
    count(m_Pairs, other.m_Pairs, "pairs");
    count(m_Diffed, other.m_Diffed, "diffed");
    count(m_Resumed, other.m_Resumed, "resumed");
    count(m_Failed, other.m_Failed, "failed");
    seconds(m_ExportSeconds, other.m_ExportSeconds, "exportSeconds");
    seconds(m_DiffSeconds, other.m_DiffSeconds, "diffSeconds");
    m_Failures.insert(m_Failures.end(), other.m_Failures.begin(), other.m_Failures.end());
    if (m_Started.empty() || other.m_Started < m_Started) {
        m_Started = other.m_Started;
    }
    m_Finished = std::max(m_Finished, other.m_Finished);
}

void appendBatchTotals(std::string& out, const CBatchTotals& totals) {
    appendCount(out, "pairs", totals.m_Pairs);
    appendCount(out, "diffed", totals.m_Diffed);
    appendCount(out, "resumed", totals.m_Resumed);
    appendCount(out, "failed", totals.m_Failed);
    appendSummaryKey(out, "failures");
    appendFailures(out, totals.m_Failures);
    const auto number = [&out](const char* key, double value) {
        out += ",";
        appendSummaryKey(out, key);
        appendJsonNumber(out, value);
    };
    const auto text = [&out](const char* key, const std::string& value) {
        out += ",";
        appendSummaryKey(out, key);
        appendJsonString(out, value);
    };
    number("exportSeconds", totals.m_ExportSeconds);
    number("diffSeconds", totals.m_DiffSeconds);
    text("started", totals.m_Started);
    text("finished", totals.m_Finished);
}

std::string shardSummaryFileName(const CShard& shard) {
    return "batch-summary-" + shard.label() + ".json";
}

std::string shardSummaryJson(const CShardSummary& summary) {
    std::string out = "{";
    appendCount(out, "shard", summary.m_Shard.m_Number);
    appendCount(out, "shards", summary.m_Shard.m_Count);
    appendBatchTotals(out, summary);
    out += "\n}\n";
    return out;
}

void writeShardSummary(const std::string& directory, const CShardSummary& summary) {
    COutputFile file(directory + "/" + shardSummaryFileName(summary.m_Shard));
    file.stream() << shardSummaryJson(summary);
    // Comes after the whole text is in the stream, as the commit is what puts the new file in
    // place of an earlier one.
    file.commit();
}

std::string utcTimestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    // Fills the local structure, where plain gmtime would return a static one shared between
    // threads.
    gmtime_r(&now, &parts);
    char text[32] = {};
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}
