// Ordinary calls on direct paths between processes, and the pool of threads
// that answers them, from a test process inside a sandbox: who the caller is
// stays the driver's word, only granted objects can be reached, a death
// mid-call fails the caller at once, and a hanging call holds up no other.
// Each case needs a process of its own (as ctest runs them): the callers it
// forks must not inherit a connection an earlier case opened.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "base/ChildProcess.h"
#include "platform/IServiceManager.h"
#include "platform/LocalBinder.h"
#include "platform/Parcel.h"
#include "service/ServiceHost.h"
#include "tests/e2e/BinqRun.h"
#include "tests/support/FixtureProcess.h"
#include "tests/support/PlatformProbe.h"
#include "wire/Records.h"

namespace binq::test {
namespace {

using namespace protocol;

void pause10ms() { ::usleep(10 * 1000); }

// How many lines of the log name service, once there are at least count, or
// after ten seconds.
size_t awaitCalls(const std::string& log, const std::string& service, size_t count) {
    size_t seen = 0;
    for (int i = 0; i < 1000 && seen < count; ++i, pause10ms()) {
        const auto entries = readLog(log);
        seen = static_cast<size_t>(std::count_if(entries.begin(), entries.end(),
                                                 [&](const auto& e) { return e.at("service") == service; }));
    }
    return seen;
}

status_t callOnce(const sp<IBinder>& service) {
    Parcel data;
    Parcel reply;
    return data.writeInt32(1) == kOk ? service->sendTransaction(1, data, &reply, 0) : kNoMemory;
}

TEST(DirectPaths, TheLookupBringsOnePathWhichEveryCallTakesCarryingTheCallersIdentity) {
    TempDir dir;
    FixtureProcess fixture;
    ASSERT_TRUE(fixture.start({"--log", dir.file("log"), "--service", "dp.echo"}));
    ASSERT_NE(defaultServiceManager(), nullptr);
    const int before = openFds(getpid());
    const sp<IBinder> echo = lookup("dp.echo");
    ASSERT_NE(echo, nullptr);
    // The reply that gave us the handle brought the path to its process.
    EXPECT_EQ(openFds(getpid()), before + 1);
    for (int32_t i = 0; i < 6; ++i) ASSERT_TRUE(echoes(echo, i * 1000 + 7));
    // Every call took it: no socket more, here or in the serving process.
    EXPECT_EQ(openFds(getpid()), before + 1);
    ASSERT_EQ(awaitCalls(dir.file("log"), "dp.echo", 6), 6u);
    for (const auto& entry : readLog(dir.file("log"))) {
        EXPECT_EQ(entry.at("pid"), std::to_string(getpid()));
        EXPECT_EQ(entry.at("euid"), std::to_string(geteuid()));
    }
}

TEST(DirectPaths, SenderFieldsWrittenOnAPathAreIgnored) {
    TempDir dir;
    FixtureProcess fixture;
    ASSERT_TRUE(fixture.start({"--log", dir.file("log"), "--service", "dp.echo"}));
    RawClient raw;
    ASSERT_TRUE(raw.valid());
    const uint32_t handle = raw.lookup("dp.echo");
    ASSERT_NE(handle, 0u);
    PathRecord record{};
    UniqueFd path;
    ASSERT_TRUE(raw.openPath(handle, &record, &path));
    ASSERT_EQ(record.status, kOk);
    ASSERT_TRUE(path.valid());
    EXPECT_EQ(record.peerPid, fixture.pid());
    PathCallParts forged;
    forged.senderPid = 1;
    forged.senderEuid = 4242;
    const auto grants = raw.carried();
    forged.grants = grants;
    const uint8_t data[4] = {9, 8, 7, 6};
    EXPECT_EQ(answerOnPath(path.get(), pathCallFrame(handle, 1, data, forged)), kRetReply);
    ASSERT_EQ(awaitCalls(dir.file("log"), "dp.echo", 1), 1u);
    const auto entry = readLog(dir.file("log")).at(0);
    EXPECT_EQ(entry.at("data"), "09080706");
    EXPECT_EQ(entry.at("pid"), std::to_string(getpid()));
    EXPECT_EQ(entry.at("euid"), std::to_string(geteuid()));
}

TEST(DirectPaths, ADeathMidCallOnAPathFailsTheCallerAtOnce) {
    TempDir dir;
    FixtureProcess fixture;
    ASSERT_TRUE(fixture.start(
        {"--log", dir.file("log"), "--service", "dp.echo", "--service", "dp.hang", "--reply", "hang:600000"}));
    ASSERT_NE(defaultServiceManager(), nullptr);
    const int before = openFds(getpid());
    const sp<IBinder> echo = lookup("dp.echo");
    const sp<IBinder> hang = lookup("dp.hang");
    ASSERT_NE(echo, nullptr);
    ASSERT_NE(hang, nullptr);
    for (int32_t i = 0; i < 3; ++i) ASSERT_TRUE(echoes(echo, i));
    ASSERT_EQ(openFds(getpid()), before + 1) << "no path was made";
    const pid_t victim = fixture.pid();
    const std::string log = dir.file("log");
    ChildProcess killer;
    ASSERT_EQ(killer.fork([&] {
        if (awaitCalls(log, "dp.hang", 1) != 1) return 1;
        return ::kill(victim, SIGKILL) == 0 ? 0 : 1;
    }), 0);
    EXPECT_EQ(callOnce(hang), kDeadObject);
    EXPECT_EQ(exitCodeOf(killer.wait()), 0);
    // The path is gone with its process; later calls fail the same way.
    EXPECT_EQ(callOnce(echo), kDeadObject);
}

// Runs body in a child that has not touched the platform, killed by an
// alarm if it takes longer than seconds.
int startClient(ChildProcess* child, int seconds, const std::function<int()>& body) {
    return child->fork([=] {
        ::alarm(static_cast<unsigned>(seconds));
        return body();
    });
}

TEST(DirectPaths, AHangingCallHoldsUpNoOtherServiceOfItsProcess) {
    TempDir dir;
    FixtureProcess fixture;
    ASSERT_TRUE(fixture.start({"--log", dir.file("log"), "--threads", "3", "--service", "dp.echo", "--service",
                               "dp.hang", "--reply", "hang:600000"}));
    // One caller hangs through the driver (its first call), one on a path.
    ChildProcess viaDriver, viaPath, responsive;
    ASSERT_EQ(startClient(&viaDriver, 600, [] { return callOnce(lookup("dp.hang")) == kDeadObject ? 0 : 1; }), 0);
    ASSERT_EQ(startClient(&viaPath, 600, [] {
        const sp<IBinder> echo = lookup("dp.echo");
        for (int32_t i = 0; i < 3; ++i)
            if (echo == nullptr || !echoes(echo, i)) return 2;
        return callOnce(lookup("dp.hang")) == kDeadObject ? 0 : 1;
    }), 0);
    ASSERT_EQ(awaitCalls(dir.file("log"), "dp.hang", 2), 2u);
    // Both hang; a third caller is answered, through the driver and on a path.
    ASSERT_EQ(startClient(&responsive, 30, [] {
        const sp<IBinder> echo = lookup("dp.echo");
        for (int32_t i = 0; i < 5; ++i)
            if (echo == nullptr || !echoes(echo, i)) return 1;
        return 0;
    }), 0);
    EXPECT_EQ(exitCodeOf(responsive.wait()), 0);
    fixture.kill();
    EXPECT_EQ(exitCodeOf(viaDriver.wait()), 0);
    EXPECT_EQ(exitCodeOf(viaPath.wait()), 0);
}

TEST(DirectPaths, ConcurrentCallersEachGetTheirOwnAnswers) {
    TempDir dir;
    FixtureProcess fixture;
    ASSERT_TRUE(fixture.start({"--log", dir.file("log"), "--service", "dp.echo"}));
    constexpr int kCallers = 4;
    constexpr int32_t kCalls = 100;
    ChildProcess callers[kCallers];
    for (int c = 0; c < kCallers; ++c) {
        ASSERT_EQ(startClient(&callers[c], 60, [c] {
            const sp<IBinder> echo = lookup("dp.echo");
            for (int32_t i = 0; i < kCalls; ++i)
                if (echo == nullptr || !echoes(echo, c * 100000 + i)) return 1;
            return 0;
        }), 0);
    }
    std::map<std::string, int> callsByPid;
    for (ChildProcess& caller : callers) {
        callsByPid[std::to_string(caller.pid())] = 0;
        EXPECT_EQ(exitCodeOf(caller.wait()), 0);
    }
    ASSERT_EQ(awaitCalls(dir.file("log"), "dp.echo", kCallers * kCalls), static_cast<size_t>(kCallers * kCalls));
    for (const auto& entry : readLog(dir.file("log"))) ++callsByPid[entry.at("pid")];
    for (const auto& [pid, calls] : callsByPid) EXPECT_EQ(calls, kCalls) << "caller " << pid;
}

// Answers each call by calling dp.echo with the same value, from whichever
// thread of the pool the call came to.
class Relay : public LocalBinder {
public:
    Relay() : LocalBinder(String16("test.IRelay")) {}

protected:
    status_t onTransaction(uint32_t, const Parcel& data, Parcel* reply, uint32_t, const CallerInfo&) override {
        int32_t value = 0;
        if (data.readInt32(&value) != kOk) return kBadValue;
        const sp<IBinder> echo = lookup("dp.echo");
        return echo != nullptr && echoes(echo, value) ? reply->writeInt32(value) : kFailedTransaction;
    }
};

TEST(DirectPaths, ServicesMayCallOutFromThePoolsThreads) {
    FixtureProcess fixture;
    ASSERT_TRUE(fixture.start({"--service", "dp.echo"}));
    ChildProcess relay;
    ASSERT_EQ(relay.fork([] {
        if (ServiceHost::addService(String16("dp.relay"), makeStrong<Relay>()) != kOk) return 1;
        return ServiceHost::joinLoop(2) == kOk ? 0 : 1;
    }), 0);
    sp<IBinder> service;
    for (int i = 0; i < 500 && service == nullptr; ++i, pause10ms()) service = lookup("dp.relay");
    ASSERT_NE(service, nullptr);
    // The first calls come through the driver and the rest on a path; all
    // are answered on the pool, and each there makes a call of its own.
    for (int32_t i = 0; i < 6; ++i) EXPECT_TRUE(echoes(service, 500 + i)) << i;
    EXPECT_EQ(exitCodeOf(relay.stop(5000)), 0);
}

TEST(DirectPaths, RepliesCarryingObjectsComeThroughTheDriver) {
    FixtureProcess fixture;
    ASSERT_TRUE(fixture.start({"--service", "dp.a", "--interface", "test.IA", "--service", "dp.b", "--interface",
                               "test.IB", "--service", "dp.c", "--interface", "test.IC", "--service", "dp.d",
                               "--interface", "test.ID"}));
    // Connected, and one lookup made through the driver.
    EXPECT_EQ(lookup("dp.none"), nullptr);
    const int before = openFds(getpid());
    // The third call to the service manager asks for a path to it; the ones
    // after travel on it, and their replies, holding a reference, come by
    // the driver. The queries to the fixture go on the path that came with
    // the first handle to it.
    for (const auto& [name, interface] :
         {std::pair{"dp.a", "test.IA"}, {"dp.b", "test.IB"}, {"dp.c", "test.IC"}, {"dp.d", "test.ID"}}) {
        const sp<IBinder> service = lookup(name);
        ASSERT_NE(service, nullptr) << name;
        Parcel data;
        Parcel reply;
        ASSERT_EQ(service->sendTransaction(IBinder::kDescriptorQuery, data, &reply, 0), kOk);
        EXPECT_EQ(reply.readString16(), String16(interface));
    }
    EXPECT_EQ(openFds(getpid()), before + 2) << "a path to the manager and one to the fixture";
    EXPECT_EQ(lookup("dp.none"), nullptr);
}

TEST(DirectPaths, ACallerThatTakesPathsIsHandedOneWithItsFirstHandleThereAndCallsOnItAtOnce) {
    TempDir dir;
    FixtureProcess first;
    FixtureProcess second;
    FixtureProcess third;
    ASSERT_TRUE(first.start({"--service", "dp.first"}));
    ASSERT_TRUE(second.start({"--log", dir.file("log"), "--service", "dp.second"}));
    ASSERT_TRUE(third.start({"--service", "dp.third"}));
    RawClient raw;
    ASSERT_TRUE(raw.valid());
    // Only a process that says it takes them is handed paths.
    ASSERT_NE(raw.lookup("dp.first"), 0u);
    EXPECT_TRUE(raw.offered().empty());
    ASSERT_TRUE(raw.sendCommand(kCmdTakePaths, uint32_t{1}));
    const uint32_t handle = raw.lookup("dp.second");
    ASSERT_NE(handle, 0u);
    ASSERT_EQ(raw.offered().size(), 1u);
    const RawClient::OfferedPath& path = raw.offered().front();
    EXPECT_EQ(path.record.status, kOk);
    EXPECT_EQ(path.record.handle, handle);
    EXPECT_EQ(path.record.peerPid, second.pid());
    ASSERT_TRUE(path.socket.valid());
    // Its grant came with it: the first call there goes on the path.
    PathCallParts parts;
    const auto grants = raw.carried();
    parts.grants = grants;
    const uint8_t data[4] = {1, 2, 3, 4};
    EXPECT_EQ(answerOnPath(path.socket.get(), pathCallFrame(handle, 1, data, parts)), kRetReply);
    ASSERT_EQ(awaitCalls(dir.file("log"), "dp.second", 1), 1u);
    EXPECT_EQ(readLog(dir.file("log")).at(0).at("pid"), std::to_string(getpid()));
    // One path per process: another handle there brings none.
    ASSERT_NE(raw.lookup("dp.second"), 0u);
    EXPECT_EQ(raw.offered().size(), 1u);
    // Once it says it takes no more, it is given none.
    ASSERT_TRUE(raw.sendCommand(kCmdTakePaths, uint32_t{0}));
    ASSERT_NE(raw.lookup("dp.third"), 0u);
    EXPECT_EQ(raw.offered().size(), 1u);
}

TEST(DirectPaths, ACallerOfManyProcessesKeepsABoundedNumberOfPathsAndTheRestAreClosedEverywhere) {
    // More processes than the caller keeps paths to, and than the driver
    // would give it: each is called once, as a listing does.
    constexpr size_t kProcesses = 70;
    std::vector<FixtureProcess> fixtures(kProcesses);
    for (size_t i = 0; i < kProcesses; ++i)
        ASSERT_TRUE(fixtures[i].start({"--service", "dp.many." + std::to_string(i)})) << i;
    ASSERT_NE(defaultServiceManager(), nullptr);
    const int before = openFds(getpid());
    std::vector<int> fixtureFds(kProcesses);
    for (size_t i = 0; i < kProcesses; ++i) fixtureFds[i] = openFds(fixtures[i].pid());
    int most = before;
    for (size_t i = 0; i < kProcesses; ++i) {
        const sp<IBinder> service = lookup("dp.many." + std::to_string(i));
        ASSERT_NE(service, nullptr) << i;
        EXPECT_TRUE(echoes(service, static_cast<int32_t>(i))) << i;
        most = std::max(most, openFds(getpid()));
        // Past the bound (32 paths, the manager's among them), a path
        // handed over with the object is let go of as soon as its call is
        // answered, and its server closes its end.
        const int expected = fixtureFds[i] + (i < 31 ? 1 : 0);
        EXPECT_EQ(settledFds(fixtures[i].pid(), expected), expected) << i;
    }
    // A path to the manager, and at most 32 to the fixtures.
    EXPECT_LE(most, before + 1 + 32);
    EXPECT_GE(most, before + 32) << "calls to new processes should have taken paths";
    // The paths kept are those of the first processes, still open there.
    EXPECT_EQ(openFds(fixtures[0].pid()), fixtureFds[0] + 1);
    // A process whose path was let go of answers when called again.
    const sp<IBinder> last = lookup("dp.many." + std::to_string(kProcesses - 1));
    ASSERT_NE(last, nullptr);
    EXPECT_TRUE(echoes(last, 7));
}

}  // namespace
}  // namespace binq::test
