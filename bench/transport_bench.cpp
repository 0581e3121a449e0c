// Round trip of one small transaction through the driver, beside the floor:
// the same bytes echoed over a plain Unix socket between two processes, and
// through a bare relay process (the floor of any user-space driver). Also
// the cost of looking up and querying 10,000 registered services. Run it
// inside tools/sandbox; it starts its own fixture services.

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <initializer_list>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "base/ChildProcess.h"
#include "base/UniqueFd.h"
#include "platform/IServiceManager.h"
#include "platform/Parcel.h"
#include "tests/support/FixtureProcess.h"

namespace {

using namespace binq;

// Forks a child that echoes what it reads on fd until end-of-file. The
// child lets go of the descriptors in others first, so that the end-of-file
// can come.
int startEcho(ChildProcess* echo, const UniqueFd& fd, std::initializer_list<UniqueFd*> others) {
    return echo->fork([&] {
        for (UniqueFd* other : others) other->reset();
        char buffer[4096];
        for (ssize_t n; (n = read(fd.get(), buffer, sizeof buffer)) > 0;) {
            if (write(fd.get(), buffer, static_cast<size_t>(n)) != n) break;
        }
        return 0;
    });
}

bool makeSocketPair(UniqueFd* a, UniqueFd* b) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
    a->reset(fds[0]);
    b->reset(fds[1]);
    return true;
}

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

// Sends a message the size of a small transaction frame (length, header and
// a few words) and reads it back, once per iteration.
void pingPong(benchmark::State& state, int fd) {
    std::vector<char> message(4 + 4 + 48 + 16, 'x');
    std::vector<char> back(message.size());
    for (auto _ : state) {
        if (write(fd, message.data(), message.size()) != static_cast<ssize_t>(message.size())) break;
        size_t got = 0;
        while (got < back.size()) {
            const ssize_t n = read(fd, back.data() + got, back.size() - got);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
    }
}

// A Unix stream socket pair with an echoing child: the same framing as the
// driver's and two process hops.
void BM_UnixSocketRoundTrip(benchmark::State& state) {
    UniqueFd near, far;
    ChildProcess echo;
    if (!makeSocketPair(&near, &far) || startEcho(&echo, far, {&near}) != 0) {
        state.SkipWithError("socketpair");
        return;
    }
    far.reset();
    pingPong(state, near.get());
    near.reset();
    (void)echo.wait();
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

void BM_BinderRoundTrip(benchmark::State& state) {
    test::FixtureProcess echo;
    if (!echo.start({"--service", "bench.rt", "--reply", "empty"})) {
        state.SkipWithError("fixture did not start");
        return;
    }
    sp<IServiceManager> manager = defaultServiceManager();
    const sp<IBinder> service = manager == nullptr ? nullptr : manager->lookupService(String16("bench.rt"));
    if (service == nullptr) {
        state.SkipWithError("no service");
        return;
    }
    Parcel data;
    (void)data.writeInt32(1);
    (void)data.writeInt32(2);
    Parcel reply;
    for (auto _ : state) {
        if (service->sendTransaction(1, data, &reply, 0) != kOk) {
            state.SkipWithError("call failed");
            break;
        }
    }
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
BENCHMARK(BM_BareRelayRoundTrip)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_BinderRoundTrip)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_LookupAndQuery10k)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3)->ReportAggregatesOnly(true);

// Keeps the medians so the ratio can be printed at the end of the same run.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (run.aggregate_name == "median") medians[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
    std::map<std::string, double> medians;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double unix = reporter.medians["BM_UnixSocketRoundTrip"];
    const double binder = reporter.medians["BM_BinderRoundTrip"];
    const double relay = reporter.medians["BM_BareRelayRoundTrip"];
    if (unix > 0 && binder > 0)
        std::printf("\nratio driver round trip / plain Unix socket round trip (medians): %.2f\n", binder / unix);
    if (unix > 0 && relay > 0)
        std::printf("ratio bare relay round trip / plain Unix socket round trip (medians): %.2f\n", relay / unix);
    if (relay > 0 && binder > 0)
        std::printf("ratio driver round trip / bare relay round trip (medians): %.2f\n", binder / relay);
    benchmark::Shutdown();
    return 0;
}
