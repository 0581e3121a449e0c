/*
 * Turns parsed calls into per-service, per-code statistics and prints them. summarize groups calls
 * in an ordered map keyed by service label and code, so rows come out sorted by label, then code.
 * percentile supplies each row's median and 99th-percentile durations. summaryTable and
 * summaryJson only format the rows they are given.
 */
#include "tracetool/Summary.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "tracetool/Timeline.h"
#include "tracetool/TraceTexts.h"
#include "wire/JsonText.h"

namespace binq::trace {

namespace {

std::string micros(const std::optional<double>& value, const char* none) {
    // An absent figure prints as the caller's placeholder: a dash in the table, null in the JSON.
    if (!value) return none;
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", *value);
    return text;
}

}  // namespace

std::optional<double> percentile(std::vector<double> values, double p) {
    if (values.empty()) return std::nullopt;
    std::sort(values.begin(), values.end());
    // Nearest rank: 4 values at p 50 give ceil(2), rank 2, the second smallest; 10 values at p 99
    // give ceil(9.9), rank 10, the largest. A p of 0 gives rank 0, clamped to the first value, and
    // the min keeps a p above 100 on the last.
    const double rank = std::ceil(p / 100 * static_cast<double>(values.size()));
    const size_t at = rank < 1 ? 0 : static_cast<size_t>(rank) - 1;
    // values is taken by value, so the sort never reorders the caller's vector.
    return values[std::min(at, values.size() - 1)];
}

std::vector<SummaryRow> summarize(const std::vector<TraceCall>& calls) {
    struct Group {
        SummaryRow row;
        std::vector<double> durations;
    };
    std::map<std::pair<std::string, int64_t>, Group> groups;
    for (const TraceCall& c : calls) {
        Group& g = groups[{serviceLabel(c), c.code}];
        ++g.row.calls;
        // A call with no status was never answered and counts as failed.
        if (!c.status || *c.status != 0) ++g.row.failed;
        if (c.durationUs) g.durations.push_back(*c.durationUs);
        g.row.bytes += c.dataSize + c.replySize.value_or(0);
    }
    std::vector<SummaryRow> rows;
    for (auto& [key, g] : groups) {
        g.row.service = key.first;
        g.row.code = key.second;
        g.row.medianUs = percentile(g.durations, 50);
        g.row.p99Us = percentile(g.durations, 99);
        rows.push_back(std::move(g.row));
    }
    return rows;
}

std::string summaryTable(const std::vector<SummaryRow>& rows) {
    std::string out = texts::kSummaryHeader;
    for (const SummaryRow& r : rows) {
        out += r.service + "\t" + codeLabel(r.code) + "\t" + std::to_string(r.calls) + "\t" +
               std::to_string(r.failed) + "\t" + micros(r.medianUs, "-") + "\t" + micros(r.p99Us, "-") + "\t" +
               std::to_string(r.bytes) + "\n";
    }
    return out;
}

std::string summaryJson(const std::vector<SummaryRow>& rows) {
    std::string out = "[";
    for (const SummaryRow& r : rows) {
        // Only "[" written so far means this is the first object, which takes no leading comma.
        out += out.size() == 1 ? "{\"service\":" : ",{\"service\":";
        wire::appendJsonString(r.service, &out);
        out += ",\"code\":" + std::to_string(r.code) + ",\"calls\":" + std::to_string(r.calls) +
               ",\"failed\":" + std::to_string(r.failed) + ",\"median_us\":" + micros(r.medianUs, "null") +
               ",\"p99_us\":" + micros(r.p99Us, "null") + ",\"bytes\":" + std::to_string(r.bytes) + "}";
    }
    return out + "]\n";
}

}  // namespace binq::trace
