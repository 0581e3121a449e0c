// What an inner run of tool_bench, inside a sandbox, hands the outer one:
// one marked line per item among the lines people read.
#pragma once

#include <string>
#include <vector>

namespace binq::bench {

struct Median {
    std::string label;
    double wallUs = 0;
    // The CPU time of the whole instance per repetition, and of it what the
    // timed process spent; negative when the item does not measure it.
    double cpuUs = -1;
    double processCpuUs = -1;
};

using Medians = std::vector<Median>;

std::string markedLine(const Median& median);

// Keeps the median of a marked line; false for any other line.
bool takeMarkedLine(const std::string& line, Medians* medians);

// The median under label; one of zeros when there is none, which no ratio
// is printed for.
Median find(const Medians& medians, const std::string& label);

}  // namespace binq::bench
