// The part of tool_bench that runs outside: one scenario in a fresh
// sandbox, as the machine runs or with the whole instance on chosen CPUs,
// its output passed on and the medians it marks kept.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "bench/MedianLine.h"

namespace binq::bench {

struct Scenario {
    Scenario(std::string title_, std::vector<std::string> fixtures_, int reps_)
        : title(std::move(title_)), fixtures(std::move(fixtures_)), reps(reps_) {}

    std::string title;
    std::vector<std::string> fixtures;  // one fixture host command each
    int reps = 0;
    // The inner run's items (InnerRun.h), as its arguments, and their count.
    std::vector<std::string> items;
    size_t itemCount = 0;

    // A whole process to run, and round trips to time beside it.
    Scenario& exec(const std::string& label, const std::vector<std::string>& argv);
    Scenario& socket(const std::string& label, int trips) { return counted("--socket", label, trips); }
    Scenario& spinning(const std::string& label, int trips) { return counted("--socket-spinning", label, trips); }
    Scenario& fanout(const std::string& label, int children) { return counted("--fanout", label, children); }

private:
    Scenario& counted(const char* option, const std::string& label, int count);
};

// Runs the scenario; with cpus not empty ("0"), the sandbox and so every
// process it starts, the timed ones included, is confined to those CPUs,
// and the inner run checks that it is. True when every item ran and
// reported its median.
[[nodiscard]] bool runScenario(const Scenario& scenario, const std::string& cpus, Medians* medians);

// The first CPU we may run on, as a list of one ("0").
std::string firstCpu();

}  // namespace binq::bench
