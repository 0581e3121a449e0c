// The driver's routing core, driven frame by frame without sockets.
#include "driver/Driver.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <array>

#include "tests/support/DriverFrames.h"

namespace binq::driver {
namespace {

using namespace protocol;

class DriverTest : public testing::Test {
protected:
    static constexpr ClientId kManager = 1, kService = 2, kClient = 3;

    void SetUp() override {
        driver.onConnect(kManager, 100, 0);
        EXPECT_EQ(codeOf(sink.next(kManager)), kRetHello);
        ASSERT_TRUE(driver.onFrame(kManager, Frame().put(kCmdBecomeContextManager).put(uint64_t{50}).bytes));
        EXPECT_EQ(codeOf(sink.next(kManager)), kRetCommandStatus);
        driver.onConnect(kService, 200, 1000);
        driver.onConnect(kClient, 300, 2000);
        EXPECT_EQ(payloadOf<HelloRecord>(sink.next(kClient)).hasContextManager, 1u);
        sink.next(kService);
    }

    // The service hands its object 7 to the manager; returns the manager's handle.
    uint32_t publishServiceObject() {
        const ObjectRecord local{kObjectBinder, 0, 7, 7};
        EXPECT_TRUE(driver.onFrame(kService, Frame().transaction(kCmdTransaction, 0, 2, {local}).bytes));
        const auto delivered = sink.next(kManager);
        EXPECT_EQ(codeOf(delivered), kRetTransaction);
        const ObjectRecord seen = objectAt(delivered, 4);
        EXPECT_EQ(seen.type, kObjectHandle);
        EXPECT_TRUE(driver.onFrame(kManager, Frame().transaction(kCmdReply, 0, 0).bytes));
        EXPECT_EQ(codeOf(sink.next(kService)), kRetReply);
        return static_cast<uint32_t>(seen.value);
    }

    RecordingSink sink;
    Driver driver{sink};
};

TEST_F(DriverTest, TransactionIsStampedWithKernelCredentialsAndReplyRoutedBack) {
    ASSERT_TRUE(driver.onFrame(kClient, Frame().transaction(kCmdTransaction, 0, 42).bytes));
    const auto delivered = sink.next(kManager);
    ASSERT_EQ(codeOf(delivered), kRetTransaction);
    const TransactionRecord r = recordOf(delivered);
    EXPECT_EQ(r.code, 42u);
    EXPECT_EQ(r.node, 50u);
    EXPECT_EQ(r.senderPid, 300);
    EXPECT_EQ(r.senderEuid, 2000u);
    // Until the manager reads it, the call is the client's to pay for.
    EXPECT_EQ(sink.callSenders[kManager], std::vector<ClientId>{kClient});
    ASSERT_TRUE(driver.onFrame(kManager, Frame().transaction(kCmdReply, 0, 0).bytes));
    const auto reply = sink.next(kClient);
    ASSERT_EQ(codeOf(reply), kRetReply);
    EXPECT_EQ(recordOf(reply).dataSize, 4u);
    EXPECT_EQ(driver.pendingCount(kClient), 1u);  // only the delivered buffer, until freed
    ASSERT_TRUE(driver.onFrame(kClient, Frame().put(kCmdFreeBuffer).put(recordOf(reply).buffer).bytes));
    EXPECT_EQ(driver.pendingCount(kClient), 0u);
}

TEST_F(DriverTest, EveryFlagOfACallReachesTheServiceAsTheCallerSetIt) {
    // The driver acts on one-way alone; what the other bits mean is the
    // service's business, so it must see them all.
    constexpr uint32_t kTwoWay = 0x10, kOneway = kFlagOneway | 0x80000000u;
    ASSERT_TRUE(driver.onFrame(kClient, Frame().transaction(kCmdTransaction, 0, 1, {}, kTwoWay).bytes));
    EXPECT_EQ(recordOf(sink.next(kManager)).flags, kTwoWay);
    ASSERT_TRUE(driver.onFrame(kManager, Frame().transaction(kCmdReply, 0, 0).bytes));
    EXPECT_EQ(codeOf(sink.next(kClient)), kRetReply);
    ASSERT_TRUE(driver.onFrame(kClient, Frame().transaction(kCmdTransaction, 0, 2, {}, kOneway).bytes));
    EXPECT_EQ(recordOf(sink.next(kManager)).flags, kOneway);
    // One-way still means no answer, and nothing waiting for one.
    EXPECT_TRUE(sink.idle(kClient));
    EXPECT_EQ(driver.pendingCount(kClient), 1u);  // the reply's buffer only
}

TEST_F(DriverTest, RepliesNamingTheirCallsBufferMayComeInAnyOrder) {
    // Two callers wait on the manager at once, as a pool of threads serves
    // them: each reply names the call it answers, and reaches that caller.
    ASSERT_TRUE(driver.onFrame(kClient, Frame().transaction(kCmdTransaction, 0, 41).bytes));
    ASSERT_TRUE(driver.onFrame(kService, Frame().transaction(kCmdTransaction, 0, 42).bytes));
    const uint64_t first = recordOf(sink.next(kManager)).buffer;
    const uint64_t second = recordOf(sink.next(kManager)).buffer;
    ASSERT_NE(first, second);
    TransactionRecord reply{};
    reply.code = 1041;
    reply.buffer = first;
    ASSERT_TRUE(driver.onFrame(kManager, Frame().transaction(kCmdReply, reply, {}).bytes));
    EXPECT_EQ(recordOf(sink.next(kClient)).code, 1041u);
    EXPECT_TRUE(sink.idle(kService));
    // A reply naming a call that was never made, or was answered already,
    // answers nothing.
    ASSERT_TRUE(driver.onFrame(kManager, Frame().transaction(kCmdReply, reply, {}).bytes));
    reply.buffer = second + 100;
    ASSERT_TRUE(driver.onFrame(kManager, Frame().transaction(kCmdReply, reply, {}).bytes));
    EXPECT_TRUE(sink.idle(kService));
    EXPECT_TRUE(sink.idle(kClient));
    reply.code = 1042;
    reply.buffer = second;
    ASSERT_TRUE(driver.onFrame(kManager, Frame().transaction(kCmdReply, reply, {}).bytes));
    EXPECT_EQ(recordOf(sink.next(kService)).code, 1042u);
}

TEST_F(DriverTest, ObjectsAreTranslatedBetweenProcesses) {
    const uint32_t managerHandle = publishServiceObject();
    // The manager passes its handle on to the client: a new handle there.
    ASSERT_TRUE(driver.onFrame(kClient, Frame().transaction(kCmdTransaction, 0, 1).bytes));
    sink.next(kManager);
    const ObjectRecord asHandle{kObjectHandle, 0, managerHandle, 0};
    const ObjectRecord null{kObjectBinder, 0, 0, 0};
    ASSERT_TRUE(driver.onFrame(kManager, Frame().transaction(kCmdReply, 0, 0, {asHandle, null}).bytes));
    const auto reply = sink.next(kClient);
    const ObjectRecord clientSees = objectAt(reply, 4);
    EXPECT_EQ(clientSees.type, kObjectHandle);
    EXPECT_EQ(objectAt(reply, 28).type, kObjectBinder);  // null stays null
    EXPECT_EQ(objectAt(reply, 28).value, 0u);
    // Handed back to its owner, the reference is the owner's object again.
    ASSERT_TRUE(driver.onFrame(kClient, Frame().transaction(kCmdTransaction, static_cast<uint32_t>(clientSees.value), 9,
                                                            {clientSees}).bytes));
    const auto atOwner = sink.next(kService);
    EXPECT_EQ(recordOf(atOwner).node, 7u);
    const ObjectRecord ownerSees = objectAt(atOwner, 4);
    EXPECT_EQ(ownerSees.type, kObjectBinder);
    EXPECT_EQ(ownerSees.value, 7u);
}

TEST_F(DriverTest, ForgedHandlesAndBadObjectsFailTheCallNotTheDriver) {
    // A handle the client was never given.
    ASSERT_TRUE(driver.onFrame(kClient, Frame().transaction(kCmdTransaction, 77, 1).bytes));
    EXPECT_EQ(codeOf(sink.next(kClient)), kRetDeadReply);
    const ObjectRecord forged{kObjectHandle, 0, 55, 0};
    ASSERT_TRUE(driver.onFrame(kClient, Frame().transaction(kCmdTransaction, 0, 1, {forged}).bytes));
    EXPECT_EQ(codeOf(sink.next(kClient)), kRetDeadReply);
    const ObjectRecord badType{0x1234, 0, 1, 0};
    ASSERT_TRUE(driver.onFrame(kClient, Frame().transaction(kCmdTransaction, 0, 1, {badType}).bytes));
    EXPECT_EQ(codeOf(sink.next(kClient)), kRetFailedReply);
    // An offset pointing past the data.
    Frame f;
    TransactionRecord r{};
    r.dataSize = 8;
    r.objectCount = 1;
    f.put(kCmdTransaction).put(r).put(uint64_t{0}).put(uint32_t{4});
    ASSERT_TRUE(driver.onFrame(kClient, f.bytes));
    EXPECT_EQ(codeOf(sink.next(kClient)), kRetFailedReply);
    EXPECT_TRUE(sink.idle(kManager));  // nothing reached the target
}

TEST_F(DriverTest, MalformedFramesAreProtocolErrors) {
    EXPECT_FALSE(driver.onFrame(kClient, Frame().put(uint32_t{0xDEAD}).bytes));  // unknown command
    EXPECT_FALSE(driver.onFrame(kClient, Frame().put(kCmdAcquire).bytes));       // truncated payload
    TransactionRecord big{};
    big.dataSize = kMaxDataSize + 1;
    EXPECT_FALSE(driver.onFrame(kClient, Frame().put(kCmdTransaction).put(big).bytes));
    TransactionRecord shortData{};
    shortData.dataSize = 100;
    EXPECT_FALSE(driver.onFrame(kClient, Frame().put(kCmdTransaction).put(shortData).put(uint32_t{1}).bytes));
    EXPECT_FALSE(driver.onFrame(99, Frame().put(kCmdRelease).put(uint32_t{1}).bytes));  // unknown client
    EXPECT_TRUE(driver.onFrame(kClient, {}));  // an empty write buffer is fine
}

TEST_F(DriverTest, DeathFailsPendingCallersAndNotifiesWatchers) {
    const uint32_t handle = publishServiceObject();
    ASSERT_TRUE(driver.onFrame(kManager, Frame().put(kCmdRequestDeath).put(DeathRecord{handle, 0, 0x77}).bytes));
    // The client calls the manager, the manager calls the service; both wait.
    ASSERT_TRUE(driver.onFrame(kClient, Frame().transaction(kCmdTransaction, 0, 1).bytes));
    sink.next(kManager);
    ASSERT_TRUE(driver.onFrame(kManager, Frame().transaction(kCmdTransaction, handle, 5).bytes));
    sink.next(kService);
    driver.onDisconnect(kService);
    // The manager's nested call fails at once, and it learns of the death.
    EXPECT_EQ(codeOf(sink.next(kManager)), kRetDeadReply);
    const auto notice = sink.next(kManager);
    ASSERT_EQ(codeOf(notice), kRetDeadBinder);
    EXPECT_EQ(payloadOf<uint64_t>(notice), 0x77u);
    // The outer call is unaffected and still answered.
    ASSERT_TRUE(driver.onFrame(kManager, Frame().transaction(kCmdReply, 0, 0).bytes));
    EXPECT_EQ(codeOf(sink.next(kClient)), kRetReply);
    // Calls to the dead object fail; a late death request is answered at once.
    ASSERT_TRUE(driver.onFrame(kManager, Frame().transaction(kCmdTransaction, handle, 5).bytes));
    EXPECT_EQ(codeOf(sink.next(kManager)), kRetDeadReply);
    ASSERT_TRUE(driver.onFrame(kManager, Frame().put(kCmdRequestDeath).put(DeathRecord{handle, 0, 0x78}).bytes));
    EXPECT_EQ(codeOf(sink.next(kManager)), kRetDeadBinder);
    EXPECT_EQ(driver.clientCount(), 2u);
}

TEST_F(DriverTest, ContextManagerDeathAndDeadCallers) {
    // A caller that dies before the reply: the reply is dropped quietly.
    ASSERT_TRUE(driver.onFrame(kClient, Frame().transaction(kCmdTransaction, 0, 1).bytes));
    sink.next(kManager);
    driver.onDisconnect(kClient);
    ASSERT_TRUE(driver.onFrame(kManager, Frame().transaction(kCmdReply, 0, 0).bytes));
    EXPECT_TRUE(driver.onFrame(kManager, Frame().transaction(kCmdReply, 0, 0).bytes));  // reply to nothing
    // Without a context manager, handle 0 is dead and newcomers are told.
    ASSERT_TRUE(driver.onFrame(kService, Frame().transaction(kCmdTransaction, 0, 1).bytes));
    sink.next(kManager);
    driver.onDisconnect(kManager);
    EXPECT_EQ(codeOf(sink.next(kService)), kRetDeadReply);
    ASSERT_TRUE(driver.onFrame(kService, Frame().transaction(kCmdTransaction, 0, 1).bytes));
    EXPECT_EQ(codeOf(sink.next(kService)), kRetDeadReply);
    driver.onConnect(4, 400, 0);
    EXPECT_EQ(payloadOf<HelloRecord>(sink.next(4)).hasContextManager, 0u);
    EXPECT_EQ(driver.nodeCount(), 0u);
}

TEST_F(DriverTest, OnlyOneContextManager) {
    ASSERT_TRUE(driver.onFrame(kClient, Frame().put(kCmdBecomeContextManager).put(uint64_t{9}).bytes));
    const auto status = payloadOf<std::array<int32_t, 2>>(sink.next(kClient));
    EXPECT_EQ(status[1], kPermissionDenied);
}

TEST_F(DriverTest, HandlesAreReleasedWithTheirBuffers) {
    const uint32_t handle = publishServiceObject();
    EXPECT_EQ(driver.handleCount(kManager), 1u);
    // The manager's buffer that carried the object still holds the handle;
    // an explicit acquire keeps it after the buffer is freed.
    ASSERT_TRUE(driver.onFrame(kManager, Frame().put(kCmdAcquire).put(handle).put(kCmdFreeBuffer).put(uint64_t{1}).bytes));
    EXPECT_EQ(driver.handleCount(kManager), 1u);
    ASSERT_TRUE(driver.onFrame(kManager, Frame().put(kCmdRelease).put(handle).bytes));
    EXPECT_EQ(driver.handleCount(kManager), 0u);
}

// A client and the manager that hands it its own objects, under a driver
// that gives each process only a few handle numbers.
class DriverHandles : public testing::Test {
protected:
    static constexpr ClientId kManager = 1, kClient = 2;

    void start(uint32_t lastHandle) {
        driver.emplace(sink, std::nullopt, DriverLimits{.lastHandle = lastHandle});
        driver->onConnect(kManager, 100, 0);
        driver->onConnect(kClient, 200, 1000);
        ASSERT_TRUE(driver->onFrame(kManager, Frame().put(kCmdBecomeContextManager).put(uint64_t{50}).bytes));
        sink.frames.clear();
    }
    // The manager's reply to the client, handing it the manager's object local.
    std::vector<uint8_t> lookup(uint64_t local) {
        EXPECT_TRUE(driver->onFrame(kClient, Frame().transaction(kCmdTransaction, 0, 1).bytes));
        sink.next(kManager);
        const ObjectRecord object{kObjectBinder, 0, local, local};
        EXPECT_TRUE(driver->onFrame(kManager, Frame().transaction(kCmdReply, 0, 0, {object}).bytes));
        for (;;) {
            auto frame = sink.next(kClient);
            if (codeOf(frame) != kRetGrantToken) return frame;
        }
    }

    RecordingSink sink;
    std::optional<Driver> driver;
};

TEST_F(DriverHandles, AProcessGivenItsLastHandleNumberGetsNoMoreAndTheCallFails) {
    start(2);
    const auto first = lookup(60);
    ASSERT_TRUE(driver->onFrame(kClient, Frame().put(kCmdFreeBuffer).put(recordOf(first).buffer).bytes));
    ASSERT_EQ(driver->handleCount(kClient), 0u);
    EXPECT_EQ(objectAt(lookup(61), 4).value, 2u) << "a number let go of is not used again";
    const auto refused = lookup(62);
    ASSERT_EQ(codeOf(refused), kRetFailedReply);
    EXPECT_EQ(payloadOf<int32_t>(refused), kNoMemory);
    // What it holds still works, and so does its handle 0.
    EXPECT_EQ(objectAt(lookup(61), 4).value, 2u);
    ASSERT_TRUE(driver->onFrame(kClient, Frame().transaction(kCmdTransaction, 2, 3).bytes));
    EXPECT_EQ(recordOf(sink.next(kManager)).node, 61u);
}

TEST_F(DriverHandles, AProcessOutOfHandleNumbersLosesItsPathsAndGetsNoNewOnes) {
    start(1);
    ASSERT_TRUE(driver->onFrame(kManager, Frame().put(kCmdServePaths).put(uint32_t{0}).bytes));
    ASSERT_TRUE(driver->onFrame(kClient, Frame().put(kCmdOpenPath).put(uint64_t{0}).bytes));
    ASSERT_EQ(codeOf(sink.next(kClient)), kRetPath);
    const UniqueFd end = std::move(sink.lastFd);
    ASSERT_EQ(codeOf(sink.next(kManager)), kRetPathOpened);
    const UniqueFd managerEnd = std::move(sink.lastFd);
    sink.frames.clear();
    lookup(60);
    EXPECT_EQ(driver->pathCount(kClient), 1u);
    char byte;
    EXPECT_EQ(::recv(end.get(), &byte, 1, MSG_DONTWAIT), -1);
    EXPECT_EQ(codeOf(lookup(61)), kRetFailedReply);
    EXPECT_EQ(driver->pathCount(kClient), 0u);
    EXPECT_EQ(driver->pathCount(kManager), 0u);
    EXPECT_EQ(::recv(end.get(), &byte, 1, MSG_DONTWAIT), 0) << "the path is cut";
    sink.frames.clear();
    ASSERT_TRUE(driver->onFrame(kClient, Frame().put(kCmdOpenPath).put(uint64_t{0}).bytes));
    const PathRecord again = payloadOf<PathRecord>(sink.next(kClient));
    EXPECT_EQ(std::tie(again.status, again.flags), std::make_tuple(kNoMemory, 0u));
}

}  // namespace
}  // namespace binq::driver
