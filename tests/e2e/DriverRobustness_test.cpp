// Hostile and careless clients talking to the driver over raw sockets: the
// driver must drop them, keep serving everyone else, and leak nothing.
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "platform/IServiceManager.h"
#include "platform/Parcel.h"
#include "base/UniqueFd.h"
#include "tests/support/FixtureProcess.h"
#include "tests/support/PlatformProbe.h"
#include "wire/DriverAddress.h"
#include "wire/Framing.h"
#include "wire/Records.h"

namespace binq {
namespace {

using namespace protocol;
using test::driverPid;
using test::openFds;
using test::settledFds;
using test::transactionFrame;
using wire::connectToDriver;

bool managerAnswers() {
    sp<IServiceManager> sm = defaultServiceManager();
    if (sm == nullptr) return false;
    // A fresh list call goes through the driver to the service manager.
    const Vector<String16> names = sm->listServiceNames();
    return !names.empty() && sm->lookupService(String16("robust.echo")) != nullptr;
}

void sendRaw(int fd, const void* bytes, size_t size) { ASSERT_EQ(send(fd, bytes, size, MSG_NOSIGNAL), static_cast<ssize_t>(size)); }

class DriverRobustness : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(echo.start({"--service", "robust.echo", "--service", "robust.slow", "--reply", "hang:200"}));
        // Twice: the third call to the manager opens our path to it, which
        // the driver holds a descriptor of, before any case counts them.
        ASSERT_TRUE(managerAnswers());
        ASSERT_TRUE(managerAnswers());
    }
    test::FixtureProcess echo;
};

TEST_F(DriverRobustness, GarbageOversizeAndTruncatedFramesAreDropped) {
    const pid_t driver = driverPid();
    const int before = openFds(driver);
    ASSERT_GT(before, 0);
    for (int round = 0; round < 200; ++round) {
        const UniqueFd fd = connectToDriver();
        ASSERT_TRUE(fd.valid());
        switch (round % 4) {
        case 0: {  // an unknown command
            const uint32_t frame[] = {4, 0xDEADBEEF};
            sendRaw(fd.get(), frame, sizeof frame);
            break;
        }
        case 1: {  // a length far above the cap
            const uint32_t frame[] = {0xFFFFFFF0u, 1, 2};
            sendRaw(fd.get(), frame, sizeof frame);
            break;
        }
        case 2: {  // a transaction whose data runs past the frame, then gone
            const std::vector<uint8_t> data(64);
            std::vector<uint8_t> frame = transactionFrame(0, 1, data);
            frame.resize(frame.size() - 32);
            const uint32_t size = static_cast<uint32_t>(frame.size() - 4);
            std::memcpy(frame.data(), &size, 4);
            sendRaw(fd.get(), frame.data(), frame.size());
            break;
        }
        case 3: {  // half a frame header, then silence
            sendRaw(fd.get(), "\x10\x00", 2);
            break;
        }
        }
    }
    EXPECT_TRUE(managerAnswers());
    EXPECT_LE(settledFds(driver, before), before);
}

TEST_F(DriverRobustness, StalledClientDoesNotBlockOthers) {
    // Promises a large frame, sends a sliver, and keeps the connection open.
    const UniqueFd fd = connectToDriver();
    const uint32_t size = 100000;
    sendRaw(fd.get(), &size, 4);
    sendRaw(fd.get(), "abc", 3);
    EXPECT_TRUE(managerAnswers());
}

TEST(DriverPartialFrames, AClientThatStopsHalfWayThroughAFrameIsDroppedAfterFiveSeconds) {
    // No library and no service: a raw client alone, so that the clock is
    // the only thing that can end it.
    wire::FrameReader reader(kMaxFrameSize);
    const UniqueFd fd = connectToDriver();
    ASSERT_TRUE(fd.valid());
    std::vector<uint8_t> hello;
    ASSERT_EQ(reader.next(fd.get(), &hello, 5000), 0);
    const auto start = std::chrono::steady_clock::now();
    const uint32_t size = 100000;
    sendRaw(fd.get(), &size, 4);
    sendRaw(fd.get(), "abc", 3);
    std::vector<uint8_t> frame;
    EXPECT_EQ(reader.next(fd.get(), &frame, 9000), -EPIPE) << "the driver must close on it";
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(4900));
    EXPECT_LE(waited, std::chrono::seconds(8));
}

TEST_F(DriverRobustness, CallerVanishingMidTransaction) {
    const sp<IBinder> slow = defaultServiceManager()->lookupService(String16("robust.slow"));
    ASSERT_NE(slow, nullptr);
    // Get a raw client its own handle to the slow service through a lookup,
    // call it, and leave before the reply.
    for (int i = 0; i < 3; ++i) {
        test::RawClient raw;
        ASSERT_TRUE(raw.valid());
        const uint32_t handle = raw.lookup("robust.slow");
        ASSERT_NE(handle, 0u);
        ASSERT_TRUE(raw.sendTransaction(handle, 9, {}));
    }
    // The service still answers us once it has worked through the orphans.
    Parcel data;
    Parcel reply;
    EXPECT_EQ(slow->sendTransaction(9, data, &reply, 0), kOk);
    EXPECT_TRUE(managerAnswers());
}

TEST_F(DriverRobustness, ManyClientsComeAndGoWithoutLeaks) {
    const pid_t driver = driverPid();
    const int before = openFds(driver);
    std::vector<UniqueFd> fds;
    for (int i = 0; i < 500; ++i) {
        fds.push_back(connectToDriver());
        ASSERT_TRUE(fds.back().valid());
    }
    EXPECT_TRUE(managerAnswers());
    fds.clear();
    EXPECT_TRUE(managerAnswers());
    EXPECT_LE(settledFds(driver, before), before);
}

// A new client's first frame from the driver: 0 for the greeting, or why not.
int greeting(const UniqueFd& fd, int timeoutMs) {
    wire::FrameReader reader(kMaxFrameSize);
    std::vector<uint8_t> hello;
    return reader.next(fd.get(), &hello, timeoutMs);
}

TEST_F(DriverRobustness, AtItsDescriptorLimitTheDriverTurnsClientsAwayAndRecovers) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to lower another process's limit";
    const pid_t driver = driverPid();
    const int open = openFds(driver);
    ASSERT_GT(open, 0);
    const rlimit low{static_cast<rlim_t>(open + 6), static_cast<rlim_t>(open + 6)};
    ASSERT_EQ(prlimit(driver, RLIMIT_NOFILE, &low, nullptr), 0);
    std::vector<UniqueFd> admitted;
    int turnedAway = 0;
    for (int i = 0; i < 12; ++i) {
        UniqueFd fd = connectToDriver();
        ASSERT_TRUE(fd.valid());
        // Turned away at once, never left waiting for a greeting.
        const int got = greeting(fd, 2000);
        ASSERT_NE(got, -ETIMEDOUT) << "client " << i << " was left waiting";
        if (got == 0) admitted.push_back(std::move(fd));
        else ++turnedAway;
    }
    EXPECT_GT(turnedAway, 0);
    ASSERT_GE(admitted.size(), 2u);
    // The clients it has are served on; a freed descriptor lets a new one in.
    EXPECT_TRUE(managerAnswers());
    admitted.resize(admitted.size() - 2);
    bool readmitted = false;
    for (int i = 0; i < 100 && !readmitted; ++i) {
        readmitted = greeting(connectToDriver(), 2000) == 0;
        if (!readmitted) usleep(10000);
    }
    EXPECT_TRUE(readmitted);
}

}  // namespace
}  // namespace binq
