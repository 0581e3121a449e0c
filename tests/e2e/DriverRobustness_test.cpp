// Hostile and careless clients talking to the driver over raw sockets: the
// driver must drop them, keep serving everyone else, and leak nothing.
#include <dirent.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>

#include "platform/IServiceManager.h"
#include "platform/Parcel.h"
#include "platform/internal/DriverSocket.h"
#include "platform/internal/Protocol.h"
#include "tests/support/FixtureProcess.h"

namespace binq {
namespace {

using namespace protocol;

// The driver's pid, from the kernel's view of our connection to it.
pid_t driverPid() {
    const int fd = connectToDriver();
    ucred cred{};
    socklen_t length = sizeof cred;
    getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length);
    close(fd);
    return cred.pid;
}

int openFds(pid_t pid) {
    int count = 0;
    DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (dir == nullptr) return -1;
    while (dirent* e = readdir(dir)) count += e->d_name[0] != '.';
    closedir(dir);
    return count;
}

bool managerAnswers() {
    sp<IServiceManager> sm = defaultServiceManager();
    if (sm == nullptr) return false;
    // A fresh list call goes through the driver to the service manager.
    const Vector<String16> names = sm->listServiceNames();
    return !names.empty() && sm->lookupService(String16("robust.echo")) != nullptr;
}

std::vector<uint8_t> transactionFrame(uint32_t handle, uint32_t code, uint32_t dataSize) {
    std::vector<uint8_t> frame(4 + sizeof(TransactionRecord) + dataSize);
    const uint32_t command = kCmdTransaction;
    TransactionRecord r{};
    r.target = handle;
    r.code = code;
    r.dataSize = dataSize;
    std::memcpy(frame.data(), &command, 4);
    std::memcpy(frame.data() + 4, &r, sizeof r);
    return frame;
}

// Closes reach the driver asynchronously: give it a bounded while to catch up.
// Earlier tests' processes may still be closing when we first count, so the
// count may end below where it started, never above.
int settledFds(pid_t pid, int expected) {
    int now = openFds(pid);
    for (int i = 0; i < 500 && now > expected; ++i) {
        usleep(10000);
        now = openFds(pid);
    }
    return now;
}

void sendRaw(int fd, const void* bytes, size_t size) { ASSERT_EQ(send(fd, bytes, size, MSG_NOSIGNAL), static_cast<ssize_t>(size)); }

class DriverRobustness : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(echo.start({"--service", "robust.echo", "--service", "robust.slow", "--reply", "hang:200"}));
        ASSERT_TRUE(managerAnswers());
    }
    test::FixtureProcess echo;
};

TEST_F(DriverRobustness, GarbageOversizeAndTruncatedFramesAreDropped) {
    const pid_t driver = driverPid();
    const int before = openFds(driver);
    ASSERT_GT(before, 0);
    for (int round = 0; round < 200; ++round) {
        const int fd = connectToDriver();
        ASSERT_GE(fd, 0);
        switch (round % 4) {
        case 0: {  // an unknown command
            const uint32_t frame[] = {4, 0xDEADBEEF};
            sendRaw(fd, frame, sizeof frame);
            break;
        }
        case 1: {  // a length far above the cap
            const uint32_t frame[] = {0xFFFFFFF0u, 1, 2};
            sendRaw(fd, frame, sizeof frame);
            break;
        }
        case 2: {  // a transaction whose data runs past the frame, then gone
            std::vector<uint8_t> body = transactionFrame(0, 1, 64);
            body.resize(body.size() - 32);
            const uint32_t size = static_cast<uint32_t>(body.size());
            sendRaw(fd, &size, 4);
            sendRaw(fd, body.data(), body.size());
            break;
        }
        case 3: {  // half a frame header, then silence
            sendRaw(fd, "\x10\x00", 2);
            break;
        }
        }
        close(fd);
    }
    EXPECT_TRUE(managerAnswers());
    EXPECT_LE(settledFds(driver, before), before);
}

TEST_F(DriverRobustness, StalledClientDoesNotBlockOthers) {
    // Promises a large frame, sends a sliver, and keeps the connection open.
    const int fd = connectToDriver();
    const uint32_t size = 100000;
    sendRaw(fd, &size, 4);
    sendRaw(fd, "abc", 3);
    EXPECT_TRUE(managerAnswers());
    close(fd);
}

TEST_F(DriverRobustness, CallerVanishingMidTransaction) {
    const sp<IBinder> slow = defaultServiceManager()->lookupService(String16("robust.slow"));
    ASSERT_NE(slow, nullptr);
    // Get a raw client its own handle to the slow service through a lookup,
    // call it, and leave before the reply.
    for (int i = 0; i < 3; ++i) {
        const int fd = connectToDriver();
        FrameReader reader;
        std::vector<uint8_t> hello;
        ASSERT_EQ(reader.next(fd, &hello, kMaxFrameSize, 2000), 0);
        // Lookup "robust.slow" on handle 0: name as a String16.
        Parcel name;
        ASSERT_EQ(name.writeString16(String16("robust.slow")), kOk);
        std::vector<uint8_t> lookup = transactionFrame(0, 1, static_cast<uint32_t>(name.dataSize()));
        std::memcpy(lookup.data() + 4 + sizeof(TransactionRecord), name.data(), name.dataSize());
        ASSERT_EQ(writeFrame(fd, lookup.data(), static_cast<uint32_t>(lookup.size())), 0);
        std::vector<uint8_t> reply;
        ASSERT_EQ(reader.next(fd, &reply, kMaxFrameSize, 2000), 0);
        TransactionRecord r;
        std::memcpy(&r, reply.data() + 4, sizeof r);
        uint32_t handle;
        std::memcpy(&handle, reply.data() + 4 + sizeof r + 8, 4);  // the object's value field
        std::vector<uint8_t> call = transactionFrame(handle, 9, 0);
        ASSERT_EQ(writeFrame(fd, call.data(), static_cast<uint32_t>(call.size())), 0);
        close(fd);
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
    std::vector<int> fds;
    for (int i = 0; i < 500; ++i) {
        const int fd = connectToDriver();
        ASSERT_GE(fd, 0);
        fds.push_back(fd);
    }
    EXPECT_TRUE(managerAnswers());
    for (const int fd : fds) close(fd);
    EXPECT_TRUE(managerAnswers());
    EXPECT_LE(settledFds(driver, before), before);
}

}  // namespace
}  // namespace binq
