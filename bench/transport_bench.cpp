// Round trip of one small two-way call through the platform, beside the
// floors: the same bytes echoed over a plain Unix socket between two
// processes (also with the caller spinning before it sleeps, as the
// platform's callers do), and through a bare relay process (the floor of any
// user-space driver). Two calls are timed: an ordinary one, whose data holds no object
// record and so may travel on a direct path between the two processes, and
// the same call carrying a null object record, which the driver must see to
// translate. Also the cost of looking up and querying 10,000 registered
// services. Run it inside binq-sandbox; it starts its own fixture services.
//
// Repetitions are interleaved at random unless told otherwise, so that the
// noise of a shared machine falls on every benchmark alike and the ratios of
// medians printed at the end stay meaningful.

#include <sys/epoll.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/ChildProcess.h"
#include "base/UniqueFd.h"
#include "bench/Instance.h"
#include "bench/SocketEcho.h"
#include "platform/IServiceManager.h"
#include "platform/Parcel.h"
#include "tests/support/FixtureProcess.h"

namespace {

using namespace binq;
using namespace binq::bench;

// Moves bytes both ways between two sockets until either closes.
int relay(const UniqueFd& a, const UniqueFd& b) {
    const UniqueFd poller(epoll_create1(EPOLL_CLOEXEC));
    for (const UniqueFd* fd : {&a, &b}) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = fd->get();
        epoll_ctl(poller.get(), EPOLL_CTL_ADD, fd->get(), &event);
    }
    char buffer[4096];
    for (;;) {
        epoll_event events[2];
        const int n = epoll_wait(poller.get(), events, 2, -1);
        for (int i = 0; i < n; ++i) {
            const int from = events[i].data.fd;
            const ssize_t got = read(from, buffer, sizeof buffer);
            if (got <= 0) return 0;
            if (write(from == a.get() ? b.get() : a.get(), buffer, static_cast<size_t>(got)) != got) return 0;
        }
    }
}

void pingPong(benchmark::State& state, int fd, bool spinFirst = false) {
    for (auto _ : state) {
        if (!roundTrip(fd, spinFirst)) {
            state.SkipWithError("echo went away");
            break;
        }
    }
}

// Two process hops over one socket pair: the floor the platform's ordinary
// call is held to.
void BM_UnixSocketRoundTrip(benchmark::State& state) {
    EchoPeer peer;
    if (!peer.start()) {
        state.SkipWithError("socketpair");
        return;
    }
    pingPong(state, peer.fd());
}

// The same, with the caller waiting for the echo as the platform's callers
// wait for a reply: the floor for a caller that spins before it sleeps.
void BM_UnixSocketRoundTripSpinning(benchmark::State& state) {
    EchoPeer peer;
    if (!peer.start()) {
        state.SkipWithError("socketpair");
        return;
    }
    pingPong(state, peer.fd(), true);
}

// The floor of any user-space driver: the same bytes through a relay process
// that does nothing but epoll, read and write. Four socket hops, as through
// the driver, against the two of the plain round trip.
void BM_BareRelayRoundTrip(benchmark::State& state) {
    UniqueFd nearOurs, nearRelay, farRelay, farEcho;
    ChildProcess echo, relayer;
    if (!makeSocketPair(&nearOurs, &nearRelay) || !makeSocketPair(&farRelay, &farEcho) ||
        startEcho(&echo, farEcho, {&nearOurs, &nearRelay, &farRelay}) != 0) {
        state.SkipWithError("socketpair");
        return;
    }
    farEcho.reset();
    if (relayer.fork([&] {
            nearOurs.reset();
            return relay(nearRelay, farRelay);
        }) != 0) {
        state.SkipWithError("fork");
        return;
    }
    nearRelay.reset();
    farRelay.reset();
    pingPong(state, nearOurs.get());
    nearOurs.reset();
    (void)relayer.wait();
    (void)echo.wait();
}

// One two-way call to a fixture that replies with nothing. withObjectRecord
// adds a null object record after the two words; the parcel is checked to
// hold exactly the records asked for, so that a change in how parcels are
// written cannot quietly turn one benchmark into the other.
void transactionRoundTrip(benchmark::State& state, const char* name, bool withObjectRecord) {
    test::FixtureProcess echo;
    if (!echo.start({"--service", name, "--reply", "empty"})) {
        state.SkipWithError("fixture did not start");
        return;
    }
    sp<IServiceManager> manager = defaultServiceManager();
    const sp<IBinder> service = manager == nullptr ? nullptr : manager->lookupService(String16(name));
    if (service == nullptr) {
        state.SkipWithError("no service");
        return;
    }
    Parcel data;
    if (data.writeInt32(1) != kOk || data.writeInt32(2) != kOk ||
        (withObjectRecord && data.writeStrongBinder(nullptr) != kOk) ||
        data.objectOffsets().size() != (withObjectRecord ? 1u : 0u)) {
        state.SkipWithError("parcel does not hold the records asked for");
        return;
    }
    Parcel reply;
    for (auto _ : state) {
        if (service->sendTransaction(1, data, &reply, 0) != kOk) {
            state.SkipWithError("call failed");
            break;
        }
    }
}

void BM_OrdinaryTransactionRoundTrip(benchmark::State& state) {
    transactionRoundTrip(state, "bench.ordinary", false);
}

void BM_ObjectRecordTransactionRoundTrip(benchmark::State& state) {
    transactionRoundTrip(state, "bench.objects", true);
}

void BM_LookupAndQuery10k(benchmark::State& state) {
    test::FixtureProcess many;
    if (!many.start({"--generate", "10000", "scale."})) {
        state.SkipWithError("fixture did not start");
        return;
    }
    sp<IServiceManager> manager = defaultServiceManager();
    std::vector<String16> names;
    for (int i = 0; i < 10000; ++i) names.emplace_back(("scale." + std::to_string(i)).c_str());
    for (auto _ : state) {
        for (const auto& name : names) {
            const sp<IBinder> service = manager->lookupService(name);
            Parcel data;
            Parcel reply;
            if (service == nullptr || service->sendTransaction(IBinder::kDescriptorQuery, data, &reply, 0) != kOk) {
                state.SkipWithError("lookup or query failed");
                return;
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}

BENCHMARK(BM_UnixSocketRoundTrip)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_UnixSocketRoundTripSpinning)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_BareRelayRoundTrip)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_OrdinaryTransactionRoundTrip)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ObjectRecordTransactionRoundTrip)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_LookupAndQuery10k)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3)->ReportAggregatesOnly(true);

// Keeps the medians, in seconds, so the summary can be printed at the end of
// the same run.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    // Colour only on a terminal: scripts/bench.sh output is often kept in a
    // file, where escape codes are noise.
    MedianReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.aggregate_name != "median" || run.error_occurred) continue;
            medians[run.run_name.function_name] = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
        }
    }
    // The median of a benchmark that did not run, or failed, is 0.
    double median(const std::string& name) const {
        const auto it = medians.find(name);
        return it == medians.end() ? 0 : it->second;
    }

private:
    std::map<std::string, double> medians;
};

void printRow(const char* label, double seconds, double scale, const char* unit) {
    if (seconds > 0) std::printf("%-34s median %10.1f %s\n", label, seconds * scale, unit);
}

void printRatio(const char* label, double over, double under, const char* target) {
    if (over > 0 && under > 0) std::printf("ratio %-44s: %6.2f%s\n", label, over / under, target);
}

// where: the CPUs the instance was allowed on when the run began; the
// fixtures and echo processes the benchmarks start inherit ours.
void printSummary(const MedianReporter& r, const std::string& where) {
    const double socket = r.median("BM_UnixSocketRoundTrip");
    const double spinning = r.median("BM_UnixSocketRoundTripSpinning");
    const double relay = r.median("BM_BareRelayRoundTrip");
    const double ordinary = r.median("BM_OrdinaryTransactionRoundTrip");
    const double objects = r.median("BM_ObjectRecordTransactionRoundTrip");
    std::printf("\n== summary: medians and their ratios, all from this run\n%s\n", where.c_str());
    printRow("socket RT", socket, 1e6, "us");
    printRow("socket RT, caller spinning", spinning, 1e6, "us");
    printRow("bare relay RT", relay, 1e6, "us");
    printRow("ordinary transaction RT", ordinary, 1e6, "us");
    printRow("object-record transaction RT", objects, 1e6, "us");
    printRow("lookup and query x10,000", r.median("BM_LookupAndQuery10k"), 1e3, "ms");
    printRatio("ordinary transaction / socket RT", ordinary, socket, "   (target <= 1.3)");
    printRatio("ordinary transaction / spinning socket RT", ordinary, spinning, "");
    printRatio("object-record transaction / socket RT", objects, socket, "");
    printRatio("object-record / ordinary transaction", objects, ordinary, "");
    printRatio("bare relay / socket RT", relay, socket, "");
    printRatio("ordinary transaction / bare relay", ordinary, relay, "");
    printRatio("object-record transaction / bare relay", objects, relay, "");
}

// The arguments with random interleaving switched on, unless they choose.
std::vector<char*> withInterleaving(int argc, char** argv) {
    static char on[] = "--benchmark_enable_random_interleaving=true";
    constexpr size_t kFlagLength = sizeof "--benchmark_enable_random_interleaving" - 1;
    std::vector<char*> args(argv, argv + argc);
    bool chosen = false;
    for (char* arg : args) chosen = chosen || std::strncmp(arg, on, kFlagLength) == 0;
    if (!chosen && !args.empty()) args.insert(args.begin() + 1, on);
    args.push_back(nullptr);
    return args;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> args = withInterleaving(argc, argv);
    int count = static_cast<int>(args.size()) - 1;
    benchmark::Initialize(&count, args.data());
    size_t processes = 0;
    const std::string cpus = instanceAffinity(&processes);
    const std::string where = "instance: " + std::to_string(processes) +
                              " processes at the start, every thread allowed on CPUs " + cpus;
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printSummary(reporter, where);
    benchmark::Shutdown();
    return 0;
}
