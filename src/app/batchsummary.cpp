// The summary file of one shard; see batchsummary.h.
#include "batchsummary.h"

#include "jsontext.h"
#include "outputfile.h"

#include <ctime>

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

std::string shardSummaryFileName(const CShard& shard) {
    return "batch-summary-" + shard.label() + ".json";
}

std::string shardSummaryJson(const CShardSummary& summary) {
    std::string out = "{";
    // Ends with a comma, so it suits only members that have another one after them.
    const auto count = [&out](const char* key, std::size_t value) {
        appendSummaryKey(out, key);
        out += std::to_string(value) + ",";
    };
    count("shard", summary.m_Shard.m_Number);
    count("shards", summary.m_Shard.m_Count);
    count("pairs", summary.m_Pairs);
    count("diffed", summary.m_Diffed);
    count("resumed", summary.m_Resumed);
    count("failed", summary.m_Failed);
    appendSummaryKey(out, "failures");
    appendFailures(out, summary.m_Failures);
    out += ",";
    appendSummaryKey(out, "exportSeconds");
    appendJsonNumber(out, summary.m_ExportSeconds);
    out += ",";
    appendSummaryKey(out, "diffSeconds");
    appendJsonNumber(out, summary.m_DiffSeconds);
    out += ",";
    appendSummaryKey(out, "started");
    appendJsonString(out, summary.m_Started);
    out += ",";
    appendSummaryKey(out, "finished");
    appendJsonString(out, summary.m_Finished);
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
