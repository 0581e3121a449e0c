// The calls of a trace in figures: one row per service and code, with how
// many calls there were, how many failed, their median and 99th-percentile
// duration and the bytes they moved.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tracetool/TraceCall.h"

namespace binq::trace {

struct SummaryRow {
    std::string service;
    int64_t code = 0;
    size_t calls = 0;
    // Ended with a status other than 0, or never answered.
    size_t failed = 0;
    // Over the calls that ended; none when none did.
    std::optional<double> medianUs;
    std::optional<double> p99Us;
    int64_t bytes = 0;  // data sent and replies received
};

// The value at percentile p (0-100] of values, by nearest rank: the
// smallest value with at least p percent of them at or below it.
std::optional<double> percentile(std::vector<double> values, double p);

// Rows ordered by service, then code.
std::vector<SummaryRow> summarize(const std::vector<TraceCall>& calls);

// A table with a header line, tab-separated; or one JSON array of objects.
std::string summaryTable(const std::vector<SummaryRow>& rows);
std::string summaryJson(const std::vector<SummaryRow>& rows);

}  // namespace binq::trace
