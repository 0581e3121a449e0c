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
// A list over services one per process is set against its floors from the
// same sandbox run (a static start, one round trip to each of as many
// echoing processes, each asleep since its last turn, and as many spinning
// round trips), and against a list over the same services in one process.
// Those two lists cannot share a sandbox, which would list both sets: they
// run one after the other, each beside a static start, and the ratio
// between them spans the two runs.
//
//   tool_bench [REPS [SERVICES [SPREAD]]]   every scenario (default 200
//                         reps; lists over 1,000 and ten times as many
//                         services, and over 100 services one per process)
//   tool_bench --inner REPS ITEM...
//       ITEM: --exec LABEL CMD...  a command run as a whole process
//             --socket LABEL N     N socket round trips to an echoing child
//             --socket-spinning LABEL N   the same, the caller spinning first
//             --fanout LABEL N     one round trip to each of N echoing
//                                  children in turn, started once per run

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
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
    enum class Kind { kExec, kSocket, kSpinning, kFanout };
    Kind kind = Kind::kExec;
    std::string label;
    std::vector<std::string> argv;  // kExec: a whole process to run
    int count = 0;                  // round trips, or echo children to sweep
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

// One round trip to each child of the fan in turn. Each has slept in read
// since its last turn, so every trip pays a wake-up as well as the hops.
double timeFanout(const bench::EchoFan& fan) {
    const double start = nowUs();
    for (size_t i = 0; i < fan.size(); ++i)
        if (!bench::roundTrip(fan.fd(i))) return -1;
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
    // After the peer, so that they go before it: their children hold a copy
    // of the peer's socket, which its child's end-of-file waits for.
    std::vector<std::unique_ptr<bench::EchoFan>> fans(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i].kind != Item::Kind::kFanout) continue;
        fans[i] = std::make_unique<bench::EchoFan>();
        if (!fans[i]->start(static_cast<size_t>(items[i].count))) {
            std::fprintf(stderr, "tool_bench: %s: not every echo child started\n", items[i].label.c_str());
            return 1;
        }
    }
    for (int rep = -3; rep < reps; ++rep) {  // three warm-up rounds
        for (size_t i = 0; i < items.size(); ++i) {
            const Item& item = items[i];
            double us = -1;
            switch (item.kind) {
            case Item::Kind::kExec: us = timeProcess(item.argv, devnull.get()); break;
            case Item::Kind::kSocket: us = timeSocketTrips(peer, item.count, false); break;
            case Item::Kind::kSpinning: us = timeSocketTrips(peer, item.count, true); break;
            case Item::Kind::kFanout: us = timeFanout(*fans[i]); break;
            }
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
    static const std::pair<const char*, Item::Kind> kCounted[] = {
        {"--socket", Item::Kind::kSocket},
        {"--socket-spinning", Item::Kind::kSpinning},
        {"--fanout", Item::Kind::kFanout},
    };
    for (int i = first; i < argc; ++i) {
        const auto counted = std::find_if(std::begin(kCounted), std::end(kCounted),
                                          [&](const auto& option) { return std::strcmp(argv[i], option.first) == 0; });
        if (counted != std::end(kCounted) && i + 2 < argc) {
            items->push_back({counted->second, argv[i + 1], {}, std::atoi(argv[i + 2])});
            if (items->back().count <= 0) return false;
            i += 2;
        } else if (std::strcmp(argv[i], "--exec") == 0 && i + 1 < argc) {
            items->push_back({Item::Kind::kExec, argv[++i], {}, 0});
        } else if (!items->empty() && items->back().kind == Item::Kind::kExec) {
            items->back().argv.push_back(argv[i]);
        } else {
            return false;
        }
    }
    return !items->empty() && std::none_of(items->begin(), items->end(), [](const Item& item) {
        return item.kind == Item::Kind::kExec && item.argv.empty();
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

// Runs one scenario in a fresh sandbox holding the given fixtures; true when
// every item ran and reported its median.
bool runScenario(const std::string& title, const std::vector<std::string>& fixtures,
                 const std::vector<std::string>& innerArgs, size_t itemCount, Medians* medians) {
    std::printf("\n== %s\n", title.c_str());
    std::fflush(stdout);
    const std::string self = selfPath();
    std::vector<std::string> argv = {self.substr(0, self.rfind('/')) + "/binq-sandbox"};
    for (const std::string& fixture : fixtures) argv.insert(argv.end(), {"--fixture", fixture});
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
    if (over > 0 && under > 0) std::printf("ratio %-76s: %6.2f%s\n", label.c_str(), over / under, target);
}

}  // namespace

namespace {

struct Results {
    int services = 0;
    int spread = 0;
    Medians startUp, listSmall, listLarge, listSpread, listOneProcess;
};

// Every fixture host serves on one pool thread: a hundred of them stay
// light, and the host of the one-process list is set up alike.
constexpr char kFixtureHost[] = "fixture-host --threads 1";

std::string spreadLabel(int services) { return "binq list (" + std::to_string(services) + " spread)"; }
std::string oneProcessLabel(int services) { return "binq list (" + std::to_string(services) + " one process)"; }
std::string fanoutLabel(int services) { return "cold fan-out x" + std::to_string(services); }
std::string spinningLabel(int trips) { return "spinning RT x" + std::to_string(trips); }

void printRows(const char* scenario, const Medians& medians) {
    for (const auto& [label, us] : medians) std::printf("%-12s %-28s median %10.1f us\n", scenario, label.c_str(), us);
}

// One list set against its floors: what the list costs beyond starting a
// process, per two socket round trips per service.
void printListRatio(const Medians& medians, int services, const char* spinningTarget) {
    const std::string n = std::to_string(services);
    const std::string trips = std::to_string(2 * services);
    const double list = find(medians, "binq list (" + n + ")");
    const double floor = find(medians, "static minimal C");
    printRatio("(binq list " + n + " - static C) / " + trips + " socket RT", list - floor,
               find(medians, "socket RT x" + trips), "   (target <= 1.6)");
    printRatio("(binq list " + n + " - static C) / " + trips + " spinning RT", list - floor,
               find(medians, spinningLabel(2 * services)), spinningTarget);
}

// The spread list against the one-process list, from two sandbox runs, and
// against its own floors: per service, one wake of a process asleep since
// its last turn (the service) and one round trip to a process already
// awake (the manager), the caller spinning as the platform's callers do.
void printSpreadRatios(const Results& r) {
    const std::string n = std::to_string(r.spread);
    const double spread = find(r.listSpread, spreadLabel(r.spread));
    printRatio("binq list " + n + " spread / binq list " + n + " one process", spread,
               find(r.listOneProcess, oneProcessLabel(r.spread)), "   (target <= 1.3)");
    const double fanout = find(r.listSpread, fanoutLabel(r.spread));
    const double spinning = find(r.listSpread, spinningLabel(r.spread));
    if (fanout > 0 && spinning > 0)
        printRatio("(binq list " + n + " spread - static C) / (cold fan-out x" + n + " + spinning RT x" + n + ")",
                   spread - find(r.listSpread, "static minimal C"), fanout + spinning, "   (target <= 1.6)");
}

void printSummary(const Results& r) {
    std::printf("\n== summary: medians and their ratios, all from this run\n");
    printRows("start-up", r.startUp);
    printRows("list small", r.listSmall);
    printRows("list large", r.listLarge);
    printRows("spread", r.listSpread);
    printRows("one process", r.listOneProcess);
    printRatio("binq check / static minimal C", find(r.startUp, "binq check"), find(r.startUp, "static minimal C"),
               "   (target <= 1.2)");
    printRatio("binq call / binq check", find(r.startUp, "binq call"), find(r.startUp, "binq check"), "");
    printListRatio(r.listSmall, r.services, "   (target <= 1.5)");
    printListRatio(r.listLarge, 10 * r.services, "");
    const std::string small = std::to_string(r.services), large = std::to_string(10 * r.services);
    printRatio("binq list " + large + " / binq list " + small, find(r.listLarge, "binq list (" + large + ")"),
               find(r.listSmall, "binq list (" + small + ")"), "   (linear: 10)");
    printSpreadRatios(r);
}

// A list over services, beside a static start and socket round trips, two
// per service (plain and spinning), in one sandbox.
bool runList(int reps, int services, Medians* medians) {
    const std::string n = std::to_string(services);
    const std::string trips = std::to_string(2 * services);
    return runScenario("list over " + n + " services", {"fixture-host --generate " + n + " svc."},
                       {std::to_string(reps), "--exec", "static minimal C", "minimal", "--socket",
                        "socket RT x" + trips, trips, "--socket-spinning", spinningLabel(2 * services), trips,
                        "--exec", "binq list (" + n + ")", "binq", "list"},
                       4, medians);
}

// A list over services each in a process of its own, named as --generate
// names them, beside its floors: a static start, a sweep over as many
// echoing processes as there are services, and as many spinning round trips.
bool runSpreadList(int reps, int services, Medians* medians) {
    const std::string n = std::to_string(services);
    std::vector<std::string> fixtures;
    for (int k = 0; k < services; ++k)
        fixtures.push_back(std::string(kFixtureHost) + " --service svc." + std::to_string(k));
    return runScenario("list over " + n + " services, one per process", fixtures,
                       {std::to_string(reps), "--exec", "static minimal C", "minimal", "--fanout",
                        fanoutLabel(services), n, "--socket-spinning", spinningLabel(services), n, "--exec",
                        spreadLabel(services), "binq", "list"},
                       4, medians);
}

// The same services in one process, to set the spread list against.
bool runOneProcessList(int reps, int services, Medians* medians) {
    const std::string n = std::to_string(services);
    return runScenario("list over " + n + " services in one process",
                       {std::string(kFixtureHost) + " --generate " + n + " svc."},
                       {std::to_string(reps), "--exec", "static minimal C", "minimal", "--exec",
                        oneProcessLabel(services), "binq", "list"},
                       2, medians);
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
    results.spread = argc >= 4 ? std::max(1, std::atoi(argv[3])) : 100;
    bool ok = runScenario("start-up: one check and one call beside a static C program",
                          {"fixture-host --service bench.echo --interface bench.IEcho"},
                          {std::to_string(reps), "--exec", "static minimal C", "minimal", "--exec", "binq check",
                           "binq", "check", "bench.echo", "--exec", "binq call", "binq", "call", "bench.echo", "1",
                           "i32", "5", "s16", "hello"},
                          3, &results.startUp);
    ok = runList(reps, results.services, &results.listSmall) && ok;
    ok = runList(few, 10 * results.services, &results.listLarge) && ok;
    // One after the other, so that the two runs their ratio spans are near
    // in time.
    ok = runSpreadList(reps, results.spread, &results.listSpread) && ok;
    ok = runOneProcessList(reps, results.spread, &results.listOneProcess) && ok;
    printSummary(results);
    return ok ? 0 : 1;
}
