#include "bench/InnerRun.h"

#include <fcntl.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>

#include "base/ChildProcess.h"
#include "base/UniqueFd.h"
#include "bench/Instance.h"
#include "bench/MedianLine.h"
#include "bench/SocketEcho.h"

namespace binq::bench {

namespace {

using Kind = InnerItem::Kind;

double nowUs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

// One repetition of one item; negative wallUs when it failed.
struct Sample {
    double wallUs = -1;
    InstanceCpu::Spent cpu;
};

// Runs argv with stdout and stderr on /dev/null, timing it and counting
// what the whole instance spent meanwhile. Before the count ends the
// platform is given a moment to finish with the ended process (the driver
// noting its connection closed, say), so that this belongs to it rather
// than to the next item; that moment is not timed.
Sample timeProcess(const std::vector<std::string>& argv, int devnull) {
    SpawnOptions options;
    options.stdoutFd = devnull;
    options.stderrFd = devnull;
    ChildProcess child;
    InstanceCpu cpu;
    cpu.start();
    Sample sample;
    const double start = nowUs();
    if (child.spawn(argv, options) != 0) return sample;
    const int status = child.wait();
    const double elapsed = nowUs() - start;
    const timespec settle = {0, 1000000};
    nanosleep(&settle, nullptr);
    sample.cpu = cpu.stop();
    if (exitCodeOf(status) == 0) sample.wallUs = elapsed;
    return sample;
}

// The echo child lives through the whole inner run: only the round trips
// are timed, not its fork.
Sample timeSocketTrips(const EchoPeer& peer, int trips, bool spinning) {
    Sample sample;
    const double start = nowUs();
    for (int i = 0; i < trips; ++i)
        if (!roundTrip(peer.fd(), spinning)) return sample;
    sample.wallUs = nowUs() - start;
    return sample;
}

// One round trip to each child of the fan in turn. Each has slept in read
// since its last turn, so every trip pays a wake-up as well as the hops.
Sample timeFanout(const EchoFan& fan) {
    Sample sample;
    const double start = nowUs();
    for (size_t i = 0; i < fan.size(); ++i)
        if (!roundTrip(fan.fd(i))) return sample;
    sample.wallUs = nowUs() - start;
    return sample;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

struct Samples {
    std::vector<double> wall, cpu, processCpu, othersCpu;
    int lost = 0;
};

void report(const InnerItem& item, Samples& s) {
    std::vector<double>& v = s.wall;
    std::sort(v.begin(), v.end());
    std::printf("%-28s median %10.1f us   p10 %10.1f   p90 %10.1f   (n=%zu)\n", item.label.c_str(), median(v),
                v[v.size() / 10], v[v.size() * 9 / 10], v.size());
    Median m{item.label, median(v), -1, -1};
    if (item.kind == Kind::kExec) {
        m.cpuUs = median(s.cpu);
        m.processCpuUs = median(s.processCpu);
        std::printf("%-28s cpu    %10.1f us   (the process %.1f, the rest of the instance %.1f; medians)\n", "",
                    m.cpuUs, m.processCpuUs, median(s.othersCpu));
        if (s.lost > 0) std::printf("%-28s %d processes ended uncounted\n", "", s.lost);
    }
    std::printf("%s\n", markedLine(m).c_str());
}

// Says where the instance may run; false when it was to be confined to
// cpus and is not, every thread of every process looked at.
bool checkAffinity(const std::string& cpus, const char* when) {
    size_t processes = 0;
    const std::string found = instanceAffinity(&processes);
    std::printf("instance %s: %zu processes, every thread allowed on CPUs %s\n", when, processes, found.c_str());
    if (cpus.empty() || found == cpus) return true;
    std::fprintf(stderr, "tool_bench: the instance was to run on CPUs %s only\n", cpus.c_str());
    return false;
}

}  // namespace

bool parseInnerRun(int argc, char** argv, int first, InnerRun* run) {
    static const std::pair<const char*, Kind> kCounted[] = {
        {"--socket", Kind::kSocket},
        {"--socket-spinning", Kind::kSpinning},
        {"--fanout", Kind::kFanout},
    };
    if (first + 1 < argc && std::strcmp(argv[first], "--cpus") == 0) {
        run->cpus = argv[first + 1];
        first += 2;
    }
    if (first >= argc || (run->reps = std::atoi(argv[first])) <= 0) return false;
    std::vector<InnerItem>* items = &run->items;
    for (int i = first + 1; i < argc; ++i) {
        const auto counted = std::find_if(std::begin(kCounted), std::end(kCounted),
                                          [&](const auto& option) { return std::strcmp(argv[i], option.first) == 0; });
        if (counted != std::end(kCounted) && i + 2 < argc) {
            items->push_back({counted->second, argv[i + 1], {}, std::atoi(argv[i + 2])});
            if (items->back().count <= 0) return false;
            i += 2;
        } else if (std::strcmp(argv[i], "--exec") == 0 && i + 1 < argc) {
            items->push_back({Kind::kExec, argv[++i], {}, 0});
        } else if (!items->empty() && items->back().kind == Kind::kExec) {
            items->back().argv.push_back(argv[i]);
        } else {
            return false;
        }
    }
    return !items->empty() && std::none_of(items->begin(), items->end(), [](const InnerItem& item) {
        return item.kind == Kind::kExec && item.argv.empty();
    });
}

int runInner(const InnerRun& run) {
    const std::vector<InnerItem>& items = run.items;
    std::vector<Samples> samples(items.size());
    const UniqueFd devnull(open("/dev/null", O_WRONLY | O_CLOEXEC));
    EchoPeer peer;
    if (!peer.start()) {
        std::fprintf(stderr, "tool_bench: no echo child\n");
        return 1;
    }
    // After the peer, so that they go before it: their children hold a copy
    // of the peer's socket, which its child's end-of-file waits for.
    std::vector<std::unique_ptr<EchoFan>> fans(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i].kind != Kind::kFanout) continue;
        fans[i] = std::make_unique<EchoFan>();
        if (!fans[i]->start(static_cast<size_t>(items[i].count))) {
            std::fprintf(stderr, "tool_bench: %s: not every echo child started\n", items[i].label.c_str());
            return 1;
        }
    }
    // The timed processes are our children, and inherit what we may run on.
    if (!checkAffinity(run.cpus, "before")) return 1;
    for (int rep = -3; rep < run.reps; ++rep) {  // three warm-up rounds
        for (size_t i = 0; i < items.size(); ++i) {
            const InnerItem& item = items[i];
            Sample sample;
            switch (item.kind) {
            case Kind::kExec: sample = timeProcess(item.argv, devnull.get()); break;
            case Kind::kSocket: sample = timeSocketTrips(peer, item.count, false); break;
            case Kind::kSpinning: sample = timeSocketTrips(peer, item.count, true); break;
            case Kind::kFanout: sample = timeFanout(*fans[i]); break;
            }
            if (sample.wallUs < 0) {
                std::fprintf(stderr, "tool_bench: %s failed\n", item.label.c_str());
                return 1;
            }
            if (rep < 0) continue;
            Samples& s = samples[i];
            s.wall.push_back(sample.wallUs);
            s.cpu.push_back(sample.cpu.childrenUs + sample.cpu.othersUs);
            s.processCpu.push_back(sample.cpu.childrenUs);
            s.othersCpu.push_back(sample.cpu.othersUs);
            s.lost += sample.cpu.lost;
        }
    }
    // Also after: a process that moved itself during the run shows here.
    if (!checkAffinity(run.cpus, "after")) return 1;
    for (size_t i = 0; i < items.size(); ++i) report(items[i], samples[i]);
    return 0;
}

}  // namespace binq::bench
