// tool_bench's summary: every median and ratio of the run, as the machine
// runs and with the whole instance on one CPU, side by side.
#pragma once

#include <string>

#include "bench/MedianLine.h"

namespace binq::bench {

// The medians of one pass over every scenario.
struct PassResults {
    Medians startUp, listSmall, listLarge;
    // Services one per process, and the same services in one process, at
    // the smaller and the larger count.
    Medians spread, oneProcess, spreadLarge, oneProcessLarge;
};

struct ToolResults {
    int services = 0;  // the smaller list; the larger has ten times as many
    int spread = 0;    // the smaller spread list; likewise
    std::string cpu;   // the CPU of the pinned pass
    PassResults machine, pinned;
};

// The labels the scenarios give their items and the summary looks up.
std::string listLabel(int services);
std::string spreadLabel(int services);
std::string oneProcessLabel(int services);
std::string fanoutLabel(int services);
std::string socketLabel(int trips);
std::string spinningLabel(int trips);
extern const char kStaticLabel[];

void printSummary(const ToolResults& results);

}  // namespace binq::bench
