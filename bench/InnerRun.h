// The part of tool_bench that runs inside a sandbox: times its items
// round-robin, so that machine noise hits them alike, and prints each
// one's medians, marked for the outer run (MedianLine.h).
#pragma once

#include <string>
#include <vector>

namespace binq::bench {

struct InnerItem {
    enum class Kind { kExec, kSocket, kSpinning, kFanout };
    Kind kind = Kind::kExec;
    std::string label;
    std::vector<std::string> argv;  // kExec: a whole process to run
    int count = 0;                  // round trips, or echo children to sweep
};

struct InnerRun {
    int reps = 0;
    // The CPUs every process of the instance must be confined to; empty
    // when it runs as the machine lets it.
    std::string cpus;
    std::vector<InnerItem> items;
};

// Reads "[--cpus LIST] REPS ITEM..." from argv[first] on; false when they
// do not make a run.
[[nodiscard]] bool parseInnerRun(int argc, char** argv, int first, InnerRun* run);

// Returns the exit status of the inner tool_bench.
int runInner(const InnerRun& run);

}  // namespace binq::bench
