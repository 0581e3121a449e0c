// The fixture host's transaction log, driven through the library from inside
// a sandbox: every call is logged as it arrived, the descriptor query and the
// ping (both answered without reaching the service's own handler) included.
#include <time.h>

#include <gtest/gtest.h>

#include "platform/IServiceManager.h"
#include "platform/LocalBinder.h"
#include "platform/Parcel.h"
#include "tests/e2e/BinqRun.h"
#include "tests/support/FixtureProcess.h"

namespace binq::test {
namespace {

// The log lines, once there are at least count of them, or whatever is
// there after ten seconds: one-way calls are logged after their send returns.
std::vector<std::map<std::string, std::string>> awaitLog(const std::string& path, size_t count) {
    const timespec pause{0, 10 * 1000 * 1000};
    for (int i = 0; i < 1000; ++i) {
        if (readLines(path).size() >= count) break;
        nanosleep(&pause, nullptr);
    }
    return readLog(path);
}

// Starts a fixture host logging to log with one service, and looks it up.
sp<IBinder> startLogged(FixtureProcess& fixture, const std::string& log, const char* name) {
    if (!fixture.start({"--log", log, "--service", name})) return nullptr;
    const sp<IServiceManager> manager = defaultServiceManager();
    return manager == nullptr ? nullptr : manager->lookupService(String16(name));
}

TEST(FixtureLog, DescriptorQueryAndPingAreLoggedAsTheyArrived) {
    TempDir dir;
    FixtureProcess fixture;
    const sp<IBinder> service = startLogged(fixture, dir.file("log"), "logged");
    ASSERT_NE(service, nullptr) << "run this inside tools/sandbox";

    Parcel query;
    ASSERT_EQ(query.writeInt32(0x04030201), kOk);
    ASSERT_EQ(query.writeInt32(-1), kOk);
    Parcel ignored;
    ASSERT_EQ(service->sendTransaction(IBinder::kDescriptorQuery, query, &ignored, IBinder::kFlagOneway), kOk);
    Parcel ping;
    ASSERT_EQ(ping.writeInt32(7), kOk);
    Parcel pingReply;
    ASSERT_EQ(service->sendTransaction(LocalBinder::kPing, ping, &pingReply, 0), kOk);
    EXPECT_EQ(pingReply.dataSize(), 0u);

    const auto log = awaitLog(dir.file("log"), 2);
    ASSERT_EQ(log.size(), 2u);
    std::map<std::string, std::map<std::string, std::string>> byCode;
    for (const auto& entry : log) byCode[entry.at("code")] = entry;
    ASSERT_EQ(byCode.count("0x5f4e5446"), 1u);
    EXPECT_EQ(byCode["0x5f4e5446"].at("data"), "01020304ffffffff");
    EXPECT_EQ(byCode["0x5f4e5446"].at("flags"), "0x00000001");
    ASSERT_EQ(byCode.count("0x5f504e47"), 1u);
    EXPECT_EQ(byCode["0x5f504e47"].at("data"), "07000000");
    EXPECT_EQ(byCode["0x5f504e47"].at("flags"), "0x00000000");
    EXPECT_EQ(byCode["0x5f504e47"].at("service"), "logged");
}

TEST(FixtureLog, EveryFlagOfACallReachesTheServiceAsSentThroughTheDriverAndOnAPath) {
    TempDir dir;
    FixtureProcess fixture;
    const sp<IBinder> service = startLogged(fixture, dir.file("log"), "flagged");
    ASSERT_NE(service, nullptr) << "run this inside tools/sandbox";
    // The first calls go through the driver, the later ones on the path it
    // opens on the third: flags no one knows of yet must pass both ways.
    const uint32_t flags[] = {0x10, 0x100, 0x80000000, 0x12, 0x7ffffff0, 0x20};
    for (const uint32_t sent : flags) {
        Parcel data;
        ASSERT_EQ(data.writeInt32(static_cast<int32_t>(sent)), kOk);
        Parcel reply;
        EXPECT_EQ(service->sendTransaction(5, data, &reply, sent), kOk);
    }
    // A one-way call among them keeps its other flags as well.
    Parcel data;
    ASSERT_EQ(data.writeInt32(1), kOk);
    Parcel none;
    ASSERT_EQ(service->sendTransaction(6, data, &none, IBinder::kFlagOneway | 0x40), kOk);
    const auto log = awaitLog(dir.file("log"), std::size(flags) + 1);
    ASSERT_EQ(log.size(), std::size(flags) + 1);
    char expected[16];
    for (size_t i = 0; i < std::size(flags); ++i) {
        std::snprintf(expected, sizeof expected, "0x%08x", flags[i]);
        EXPECT_EQ(log[i].at("flags"), expected) << "call " << i;
    }
    EXPECT_EQ(log.back().at("flags"), "0x00000041");
}

}  // namespace
}  // namespace binq::test
