// Serving processes under concurrent use, from a test process inside a
// sandbox: proxies dropped on one thread while another hands them out, handle
// numbers reused while a server has yet to read a revoke, one-way calls, and
// a stop signal that must reach the loop however many threads serve.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/ChildProcess.h"
#include "platform/IServiceManager.h"
#include "platform/LocalBinder.h"
#include "platform/Parcel.h"
#include "tests/e2e/BinqRun.h"
#include "tests/support/FixtureProcess.h"
#include "tests/support/PlatformProbe.h"
#include "wire/Records.h"

namespace binq::test {
namespace {

std::string interfaceOf(const sp<IBinder>& service) {
    Parcel data;
    Parcel reply;
    std::optional<String16> text;
    if (service == nullptr || service->sendTransaction(IBinder::kDescriptorQuery, data, &reply, 0) != kOk ||
        reply.readString16(&text) != kOk || !text)
        return "?";
    std::string out;
    for (const char16_t unit : text->units()) out.push_back(static_cast<char>(unit));
    return out;
}

// A one-way call that carries an object record, so it goes through the
// driver and is answered by the server's reader itself.
void onewayThroughDriver(const sp<IBinder>& service) {
    Parcel data;
    Parcel reply;
    ASSERT_EQ(data.writeStrongBinder(nullptr), kOk);
    ASSERT_EQ(service->sendTransaction(7, data, &reply, IBinder::kFlagOneway), kOk);
}

TEST(ServingThreads, AReleasedHandleNeverNamesAnotherObjectOnAPath) {
    FixtureProcess fixture;
    ASSERT_TRUE(fixture.start({"--service", "a", "--interface", "test.IA", "--service", "b", "--interface",
                               "test.IB", "--service", "c", "--reply", "hang:50"}));
    const sp<IBinder> slow = lookup("c");
    ASSERT_NE(slow, nullptr);
    for (int round = 0; round < 8; ++round) {
        sp<IBinder> a = lookup("a");
        EXPECT_EQ(interfaceOf(a), "test.IA") << round;
        // The server's reader sleeps in a one-way call while our release of
        // a, and so its revoke, queue behind it; then b is looked up, perhaps
        // under the number a had, and called on the path at once.
        onewayThroughDriver(slow);
        a = nullptr;
        onewayThroughDriver(slow);
        sp<IBinder> b = lookup("b");
        EXPECT_EQ(interfaceOf(b), "test.IB") << round;
        // b's number is free again before a is looked up anew.
        b = nullptr;
        onewayThroughDriver(slow);
    }
}

TEST(ServingThreads, ProxiesDroppedWhileOthersLookThemUpStayWhole) {
    FixtureProcess fixture;
    ASSERT_TRUE(fixture.start({"--generate", "5", "svc."}));
    // Two processes take a name over from each other, each time dropping the
    // manager's proxy of the other's object, while we look names up.
    ChildProcess takers[2];
    for (ChildProcess& taker : takers) {
        ASSERT_EQ(taker.fork([] {
            const sp<IServiceManager> manager = defaultServiceManager();
            const sp<LocalBinder> mine = makeStrong<LocalBinder>(String16("test.ITaker"));
            for (int i = 0; i < 300; ++i)
                if (manager == nullptr || manager->addService(String16("t"), sp<IBinder>(mine), {}) != kOk) return 1;
            return 0;
        }), 0);
    }
    int failures = 0;
    for (int i = 0; i < 300; ++i) {
        (void)interfaceOf(lookup("t"));  // whichever holds it now, or none
        failures += interfaceOf(lookup("svc." + std::to_string(i % 5))) == "binq.test.IFixture" ? 0 : 1;
    }
    for (ChildProcess& taker : takers) EXPECT_EQ(exitCodeOf(taker.wait()), 0);
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(interfaceOf(lookup("svc.0")), "binq.test.IFixture") << "the service manager did not survive";
}

TEST(ServingThreads, OneWayCallsArriveOneWayAndInOrder) {
    TempDir dir;
    FixtureProcess fixture;
    ASSERT_TRUE(fixture.start({"--log", dir.file("log"), "--service", "ow"}));
    const sp<IBinder> service = lookup("ow");
    ASSERT_NE(service, nullptr);
    // Enough two-way calls for a path to be made and used first.
    for (int i = 0; i < 4; ++i) EXPECT_NE(interfaceOf(service), "?");
    for (int32_t i = 0; i < 20; ++i) {
        Parcel data;
        Parcel reply;
        ASSERT_EQ(data.writeInt32(i), kOk);
        ASSERT_EQ(service->sendTransaction(9, data, &reply, IBinder::kFlagOneway), kOk);
    }
    std::vector<std::map<std::string, std::string>> oneway;
    for (int wait = 0; wait < 1000 && oneway.size() < 20; ++wait, ::usleep(10 * 1000)) {
        oneway.clear();
        for (const auto& entry : readLog(dir.file("log")))
            if (entry.at("code") == "0x00000009") oneway.push_back(entry);
    }
    ASSERT_EQ(oneway.size(), 20u);
    for (size_t i = 0; i < oneway.size(); ++i) {
        EXPECT_EQ(oneway[i].at("flags"), "0x00000001");
        char expected[24];
        std::snprintf(expected, sizeof expected, "%02zx000000", i);
        EXPECT_EQ(oneway[i].at("data"), expected) << "out of order";
    }
}

TEST(ServingThreads, CallsReachingTheReaderTogetherEachFindAThread) {
    FixtureProcess fixture;
    ASSERT_TRUE(
        fixture.start({"--threads", "3", "--service", "quick", "--service", "stuck", "--reply", "hang:600000"}));
    RawClient hanging, answered;
    ASSERT_TRUE(hanging.valid() && answered.valid());
    const uint32_t stuck = hanging.lookup("stuck");
    const uint32_t quick = answered.lookup("quick");
    ASSERT_TRUE(stuck != 0 && quick != 0);
    // Both calls wait in the socket of a stopped process, so its reader
    // takes them in one read and posts them one right after the other.
    ASSERT_EQ(::kill(fixture.pid(), SIGSTOP), 0);
    const uint8_t data[4] = {};
    ASSERT_TRUE(hanging.sendTransaction(stuck, 1, data));
    ASSERT_TRUE(answered.sendTransaction(quick, 1, data));
    ::usleep(200 * 1000);
    ASSERT_EQ(::kill(fixture.pid(), SIGCONT), 0);
    // The thread that took the hanging call must not be the only one woken.
    std::vector<uint8_t> reply;
    ASSERT_EQ(answered.read(&reply, 5000), 0);
    uint32_t code = 0;
    EXPECT_TRUE(wire::ByteReader(reply).take(&code) && code == protocol::kRetReply);
}

// A raw client with a path to service's process.
struct RawPath {
    RawClient client;
    uint32_t handle = 0;
    UniqueFd path;
    bool open(const std::string& service) {
        protocol::PathRecord record{};
        handle = client.valid() ? client.lookup(service) : 0;
        if (handle == 0 || !client.openPath(handle, &record, &path) || !path.valid()) return false;
        // The first call carries the grant the driver gave us with the path.
        const auto grants = client.carried();
        PathCallParts parts;
        parts.grants = grants;
        return answerOnPath(path.get(), pathCallFrame(handle, 1, {}, parts)) == protocol::kRetReply;
    }
    // One call on the path and its answer's code; 0 when the path broke.
    uint32_t call() { return answerOnPath(path.get(), pathCallFrame(handle, 1, {})); }
};

TEST(ServingThreads, AMisbehavingCallerOnAPathHoldsNoThreadFromOthers) {
    FixtureProcess fixture;
    // One thread only: were it held, nobody else would be answered.
    ASSERT_TRUE(fixture.start({"--threads", "1", "--service", "held"}));
    RawPath stalling, oversized, honest;
    ASSERT_TRUE(stalling.open("held"));
    ASSERT_TRUE(oversized.open("held"));
    ASSERT_TRUE(honest.open("held"));
    // Half a call, then nothing.
    const std::vector<uint8_t> frame = pathCallFrame(stalling.handle, 1, std::vector<uint8_t>(64, 1));
    ASSERT_EQ(wire::writeAll(stalling.path.get(), std::span<const uint8_t>(frame).first(frame.size() / 2)), 0);
    EXPECT_EQ(honest.call(), protocol::kRetReply);
    // A frame announced past the cap closes that path, and only that one.
    const uint32_t huge = protocol::kMaxFrameSize + 1;
    ASSERT_EQ(wire::writeAll(oversized.path.get(), std::span<const uint8_t>(
                                                       reinterpret_cast<const uint8_t*>(&huge), sizeof huge)),
              0);
    EXPECT_EQ(oversized.call(), 0u);
    EXPECT_EQ(honest.call(), protocol::kRetReply);
}

TEST(ServingThreads, CallsSentAheadOnOnePathAreAllAnsweredOneAtATimeInOrder) {
    TempDir dir;
    FixtureProcess fixture;
    ASSERT_TRUE(
        fixture.start({"--threads", "3", "--log", dir.file("log"), "--service", "slow", "--reply", "hang:100"}));
    RawPath caller;
    ASSERT_TRUE(caller.open("slow"));
    // The second call arrives while the first is served, the third in two
    // pieces: each arrival must be read, by the thread serving the path and
    // by no other.
    const auto frameOf = [&](uint8_t value) { return pathCallFrame(caller.handle, 1, std::vector<uint8_t>{value}); };
    ASSERT_EQ(wire::writeAll(caller.path.get(), frameOf(1)), 0);
    ::usleep(30 * 1000);
    ASSERT_EQ(wire::writeAll(caller.path.get(), frameOf(2)), 0);
    const std::vector<uint8_t> third = frameOf(3);
    ASSERT_EQ(wire::writeAll(caller.path.get(), std::span<const uint8_t>(third).first(6)), 0);
    ::usleep(30 * 1000);
    ASSERT_EQ(wire::writeAll(caller.path.get(), std::span<const uint8_t>(third).subspan(6)), 0);
    wire::FrameReader reader(protocol::kMaxFrameSize);
    for (int i = 0; i < 3; ++i) {
        std::vector<uint8_t> answer;
        ASSERT_EQ(reader.next(caller.path.get(), &answer, 10000), 0) << "answer " << i;
        uint32_t code = 0;
        EXPECT_TRUE(wire::ByteReader(answer).take(&code) && code == protocol::kRetReply);
    }
    std::string order;
    for (const auto& entry : readLog(dir.file("log"))) order += entry.at("data");
    EXPECT_EQ(order, "010203");
}

TEST(ServingThreads, AStopSignalEndsAServingProcessThroughItsNormalExit) {
    for (const char* threads : {"0", "3"}) {
        TempDir dir;
        FixtureProcess fixture;
        ASSERT_TRUE(fixture.start({"--log", dir.file("log"), "--threads", threads, "--service", "stopping",
                                   "--reply", "hang:600000"}));
        // A call hangs, on the main thread or one of the pool's.
        ChildProcess caller;
        ASSERT_EQ(caller.fork([] {
            Parcel data;
            Parcel reply;
            const sp<IBinder> service = lookup("stopping");
            return service != nullptr && service->sendTransaction(1, data, &reply, 0) == kDeadObject ? 0 : 1;
        }), 0);
        for (int i = 0; i < 1000 && readLog(dir.file("log")).empty(); ++i) ::usleep(10 * 1000);
        ASSERT_EQ(::kill(fixture.pid(), SIGTERM), 0);
        // Not killed by the signal on some thread of the pool: the hung call
        // was cut short, the loop saw the stop and the host exited with 0.
        EXPECT_EQ(fixture.wait(), 0) << threads << " threads";
        EXPECT_EQ(exitCodeOf(caller.wait()), 0) << threads << " threads";
    }
}

}  // namespace
}  // namespace binq::test
