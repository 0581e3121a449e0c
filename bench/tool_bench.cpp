// Whole-process cost of binq commands, measured from outside the process:
// fork, exec, run, exit, reap. Each scenario runs in its own sandbox so the
// registry holds exactly the services it names; within a scenario the items
// are timed round-robin so machine noise hits them alike. A list is set
// against the floors measured in the same sandbox run: a static C program
// that does nothing, and twice as many plain Unix socket round trips between
// two processes as there are services, also with the caller spinning before
// it sleeps, as the platform's callers do. Reports medians and the ratios of
// medians of one run.
//
//   tool_bench [REPS [SERVICES]]   every scenario (default 200 reps; lists
//                                  over 1,000 and ten times as many services)
//   tool_bench --inner REPS ITEM...
//       ITEM: --exec LABEL CMD...  a command run as a whole process
//             --socket LABEL N     N socket round trips to an echoing child
//             --socket-spinning LABEL N   the same, the caller spinning first

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/ChildProcess.h"
#include "base/UniqueFd.h"
#include "bench/SocketEcho.h"

namespace {

using namespace binq;

// What the inner run hands the outer one, one line per item, among the lines
// people read: the marker, the label and the median in microseconds.
constexpr char kMedianMarker[] = "@median\t";

struct Item {
    std::string label;
    std::vector<std::string> argv;  // a whole process to run, or
    int socketTrips = 0;            // round trips to time in this one
    bool spinning = false;          // waiting for each echo as callers do
};

// Medians in microseconds, in the order the items were given.
using Medians = std::vector<std::pair<std::string, double>>;

double nowUs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

// Runs argv with stdout and stderr on /dev/null; returns microseconds, or -1
// if it did not exit with status 0.
double timeProcess(const std::vector<std::string>& argv, int devnull) {
    SpawnOptions options;
    options.stdoutFd = devnull;
    options.stderrFd = devnull;
    ChildProcess child;
    const double start = nowUs();
    if (child.spawn(argv, options) != 0) return -1;
    const int status = child.wait();
    const double elapsed = nowUs() - start;
    return exitCodeOf(status) == 0 ? elapsed : -1;
}

// The echo child lives through the whole inner run: only the round trips
// are timed, not its fork.
double timeSocketTrips(const bench::EchoPeer& peer, int trips, bool spinning) {
    const double start = nowUs();
    for (int i = 0; i < trips; ++i)
        if (!bench::roundTrip(peer.fd(), spinning)) return -1;
    return nowUs() - start;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

int inner(int reps, const std::vector<Item>& items) {
    std::vector<std::vector<double>> samples(items.size());
    const UniqueFd devnull(open("/dev/null", O_WRONLY | O_CLOEXEC));
    bench::EchoPeer peer;
    if (!peer.start()) {
        std::fprintf(stderr, "tool_bench: no echo child\n");
        return 1;
    }
    for (int rep = -3; rep < reps; ++rep) {  // three warm-up rounds
        for (size_t i = 0; i < items.size(); ++i) {
            const Item& item = items[i];
            const double us = item.socketTrips > 0 ? timeSocketTrips(peer, item.socketTrips, item.spinning)
                                                   : timeProcess(item.argv, devnull.get());
            if (us < 0) {
                std::fprintf(stderr, "tool_bench: %s failed\n", item.label.c_str());
                return 1;
            }
            if (rep >= 0) samples[i].push_back(us);
        }
    }
    for (size_t i = 0; i < items.size(); ++i) {
        std::vector<double>& v = samples[i];
        std::sort(v.begin(), v.end());
        std::printf("%-28s median %10.1f us   p10 %10.1f   p90 %10.1f   (n=%zu)\n", items[i].label.c_str(),
                    median(v), v[v.size() / 10], v[v.size() * 9 / 10], v.size());
        std::printf("%s%s\t%.3f\n", kMedianMarker, items[i].label.c_str(), median(v));
    }
    return 0;
}

// Reads the items of an inner run from argv[first] on.
bool parseItems(int argc, char** argv, int first, std::vector<Item>* items) {
    for (int i = first; i < argc; ++i) {
        const bool spinning = std::strcmp(argv[i], "--socket-spinning") == 0;
        if ((spinning || std::strcmp(argv[i], "--socket") == 0) && i + 2 < argc) {
            items->push_back({argv[i + 1], {}, std::atoi(argv[i + 2]), spinning});
            if (items->back().socketTrips <= 0) return false;
            i += 2;
        } else if (std::strcmp(argv[i], "--exec") == 0 && i + 1 < argc) {
            items->push_back({argv[++i], {}, 0, false});
        } else if (!items->empty() && items->back().socketTrips == 0) {
            items->back().argv.push_back(argv[i]);
        } else {
            return false;
        }
    }
    return !items->empty() && std::none_of(items->begin(), items->end(), [](const Item& item) {
        return item.socketTrips == 0 && item.argv.empty();
    });
}

std::string selfPath() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    path[n > 0 ? n : 0] = '\0';
    return path;
}

// Keeps the median of a marked line; false for any other line.
bool takeMedian(const std::string& line, Medians* medians) {
    constexpr size_t kFrom = sizeof kMedianMarker - 1;
    if (line.compare(0, kFrom, kMedianMarker) != 0) return false;
    const size_t tab = line.rfind('\t');
    if (tab <= kFrom) return false;
    medians->emplace_back(line.substr(kFrom, tab - kFrom), std::strtod(line.c_str() + tab + 1, nullptr));
    return true;
}

// Passes the inner run's output on, keeping the medians it marks.
void forwardOutput(int fd, Medians* medians) {
    std::string pending;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
        pending.append(buffer, static_cast<size_t>(n));
        for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
            const std::string line = pending.substr(0, end);
            if (!takeMedian(line, medians)) std::printf("%s\n", line.c_str());
        }
        std::fflush(stdout);
    }
}

// Runs one scenario in a fresh sandbox; true when every item ran and
// reported its median.
bool runScenario(const std::string& title, const std::string& fixture, const std::vector<std::string>& innerArgs,
                 size_t itemCount, Medians* medians) {
    std::printf("\n== %s\n", title.c_str());
    std::fflush(stdout);
    const std::string self = selfPath();
    std::vector<std::string> argv = {self.substr(0, self.rfind('/')) + "/binq-sandbox"};
    if (!fixture.empty()) argv.insert(argv.end(), {"--fixture", fixture});
    argv.insert(argv.end(), {"--", self, "--inner"});
    argv.insert(argv.end(), innerArgs.begin(), innerArgs.end());
    UniqueFd readEnd, writeEnd;
    if (makePipe(&readEnd, &writeEnd) != 0) return false;
    ChildProcess sandbox;
    SpawnOptions options;
    options.nullStdin = false;
    options.stdoutFd = writeEnd.get();
    if (sandbox.spawn(argv, options) != 0) return false;
    writeEnd.reset();
    forwardOutput(readEnd.get(), medians);
    return exitCodeOf(sandbox.wait()) == 0 && medians->size() == itemCount;
}

double find(const Medians& medians, const std::string& label) {
    for (const auto& [name, us] : medians)
        if (name == label) return us;
    return 0;
}

void printRatio(const std::string& label, double over, double under, const char* target) {
    if (over > 0 && under > 0) std::printf("ratio %-52s: %6.2f%s\n", label.c_str(), over / under, target);
}

}  // namespace

namespace {

struct Results {
    int services = 0;
    Medians startUp, listSmall, listLarge;
};

void printRows(const char* scenario, const Medians& medians) {
    for (const auto& [label, us] : medians) std::printf("%-12s %-28s median %10.1f us\n", scenario, label.c_str(), us);
}

// One list set against its floors: what the list costs beyond starting a
// process, per two socket round trips per service.
void printListRatio(const Medians& medians, int services) {
    const std::string n = std::to_string(services);
    const std::string trips = std::to_string(2 * services);
    const double list = find(medians, "binq list (" + n + ")");
    const double floor = find(medians, "static minimal C");
    printRatio("(binq list " + n + " - static C) / " + trips + " socket RT", list - floor,
               find(medians, "socket RT x" + trips), "   (target <= 1.6)");
    printRatio("(binq list " + n + " - static C) / " + trips + " spinning RT", list - floor,
               find(medians, "spinning RT x" + trips), "");
}

void printSummary(const Results& r) {
    std::printf("\n== summary: medians and their ratios, all from this run\n");
    printRows("start-up", r.startUp);
    printRows("list small", r.listSmall);
    printRows("list large", r.listLarge);
    printRatio("binq check / static minimal C", find(r.startUp, "binq check"), find(r.startUp, "static minimal C"),
               "   (target <= 1.3)");
    printRatio("binq call / binq check", find(r.startUp, "binq call"), find(r.startUp, "binq check"), "");
    printListRatio(r.listSmall, r.services);
    printListRatio(r.listLarge, 10 * r.services);
    const std::string small = std::to_string(r.services), large = std::to_string(10 * r.services);
    printRatio("binq list " + large + " / binq list " + small, find(r.listLarge, "binq list (" + large + ")"),
               find(r.listSmall, "binq list (" + small + ")"), "   (linear: 10)");
}

// A list over services, beside a static start and socket round trips, two
// per service (plain and spinning), in one sandbox.
bool runList(int reps, int services, Medians* medians) {
    const std::string n = std::to_string(services);
    const std::string trips = std::to_string(2 * services);
    return runScenario("list over " + n + " services", "fixture-host --generate " + n + " svc.",
                       {std::to_string(reps), "--exec", "static minimal C", "minimal", "--socket",
                        "socket RT x" + trips, trips, "--socket-spinning", "spinning RT x" + trips, trips, "--exec",
                        "binq list (" + n + ")", "binq", "list"},
                       4, medians);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--inner") == 0) {
        std::vector<Item> items;
        if (argc < 4 || std::atoi(argv[2]) <= 0 || !parseItems(argc, argv, 3, &items)) return 2;
        return inner(std::atoi(argv[2]), items);
    }
    const int reps = argc >= 2 ? std::max(3, std::atoi(argv[1])) : 200;
    const int few = std::max(std::min(reps, 5), reps / 20);
    Results results;
    results.services = argc >= 3 ? std::max(1, std::atoi(argv[2])) : 1000;
    bool ok = runScenario("start-up: one check and one call beside a static C program",
                          "fixture-host --service bench.echo --interface bench.IEcho",
                          {std::to_string(reps), "--exec", "static minimal C", "minimal", "--exec", "binq check",
                           "binq", "check", "bench.echo", "--exec", "binq call", "binq", "call", "bench.echo", "1",
                           "i32", "5", "s16", "hello"},
                          3, &results.startUp);
    ok = runList(reps, results.services, &results.listSmall) && ok;
    ok = runList(few, 10 * results.services, &results.listLarge) && ok;
    printSummary(results);
    return ok ? 0 : 1;
}
