// The processes of a platform instance as one of them sees them: inside the
// sandbox's pid namespace its private /proc lists the instance and nothing
// else. For the benchmarks, which run inside: the CPU time the whole
// instance spends on what they time, and the CPUs it may run on.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace binq::bench {

// Every process /proc lists, the caller included.
std::vector<pid_t> instancePids();

// The CPU time (user and system) every process of the instance spends
// between start() and stop(): each process's own CPU clock, which counts
// its threads, the live and the ended alike, to the nanosecond, and for
// the caller's children reaped in between their whole lives, from the
// caller's rusage of its children. The caller itself is left out: it is
// the one timing, not the timed.
class InstanceCpu {
public:
    void start();
    // Microseconds, split in what the caller's reaped children spent and
    // what every other process did. *lost counts processes seen at start()
    // that had gone by stop() without the caller reaping them: what they
    // spent in between is missing from the sum.
    struct Spent {
        double childrenUs = 0;
        double othersUs = 0;
        int lost = 0;
    };
    Spent stop() const;

private:
    // (pid, nanoseconds), by pid.
    using Clocks = std::vector<std::pair<pid_t, long long>>;
    static Clocks readClocks();
    static double childrenUs();

    Clocks mBefore;
    double mChildrenBefore = 0;
};

// The CPUs every thread of every process of the instance may run on, as
// a list ("0", "0-1"), when they all agree; "mixed" when they do not.
// *processes gets how many processes were looked at.
std::string instanceAffinity(size_t* processes);

}  // namespace binq::bench
