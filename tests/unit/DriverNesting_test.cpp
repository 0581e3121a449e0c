// Replies and dead replies reach a caller in the order of its own stack of
// calls, however the processes it waits on answer or die.
#include <gtest/gtest.h>

#include <vector>

#include "tests/support/DriverFrames.h"

namespace binq::driver {
namespace {

// A waits on B (t1); B calls back into A (t2); A, serving t2, calls C (t3).
class DriverNesting : public testing::Test {
protected:
    static constexpr ClientId kManager = 1, kA = 2, kB = 3, kC = 4;

    void SetUp() override {
        for (const ClientId c : {kManager, kA, kB, kC}) driver.onConnect(c, static_cast<pid_t>(c * 100), 0);
        ASSERT_TRUE(driver.onFrame(kManager, Frame().put(kCmdBecomeContextManager).put(uint64_t{50}).bytes));
        // B and C hand their objects to the manager: its handles 1 and 2.
        publish(kB, 10);
        publish(kC, 20);
        // The manager hands both on to A: A's handles 1 (B) and 2 (C).
        ASSERT_TRUE(driver.onFrame(kA, Frame().transaction(kCmdTransaction, 0, 8).bytes));
        const ObjectRecord toB{kObjectHandle, 0, 1, 0}, toC{kObjectHandle, 0, 2, 0};
        ASSERT_TRUE(driver.onFrame(kManager, Frame().transaction(kCmdReply, 0, 0, {toB, toC}).bytes));
        // t1 carries A's own object, so B gets a handle (1) to call back on.
        const ObjectRecord mine{kObjectBinder, 0, 30, 30};
        ASSERT_TRUE(driver.onFrame(kA, Frame().transaction(kCmdTransaction, 1, 100, {mine}).bytes));
        ASSERT_TRUE(driver.onFrame(kB, Frame().transaction(kCmdTransaction, 1, 200).bytes));
        ASSERT_TRUE(driver.onFrame(kA, Frame().transaction(kCmdTransaction, 2, 300).bytes));
        sink.frames.clear();
    }
    void publish(ClientId owner, uint64_t local) {
        const ObjectRecord object{kObjectBinder, 0, local, local};
        ASSERT_TRUE(driver.onFrame(owner, Frame().transaction(kCmdTransaction, 0, 7, {object}).bytes));
        ASSERT_TRUE(driver.onFrame(kManager, Frame().transaction(kCmdReply, 0, 0).bytes));
    }
    // A's returns from now on: the code of each, and the code of each reply.
    std::vector<uint32_t> returnsOfA() {
        std::vector<uint32_t> seen;
        while (!sink.idle(kA)) {
            const auto frame = sink.next(kA);
            seen.push_back(codeOf(frame));
            if (codeOf(frame) == kRetReply) seen.push_back(recordOf(frame).code);
        }
        return seen;
    }

    RecordingSink sink;
    // A has two calls out, t1 and t3: as many as it may have.
    Driver driver{sink, std::nullopt, DriverLimits{.callsOut = 2}};
};

TEST_F(DriverNesting, DeathOfAnOuterCalleeWaitsForTheInnerReply) {
    driver.onDisconnect(kB);
    EXPECT_TRUE(returnsOfA().empty()) << "A still waits on C: nothing may answer t3 but C";
    ASSERT_TRUE(driver.onFrame(kA, Frame().transaction(kCmdReply, 0, 200).bytes));  // to a caller now gone
    ASSERT_TRUE(driver.onFrame(kC, Frame().transaction(kCmdReply, 0, 300).bytes));
    EXPECT_EQ(returnsOfA(), (std::vector<uint32_t>{kRetReply, 300, kRetDeadReply}));
}

TEST_F(DriverNesting, AnswerToAnOuterCallWaitsForItsTurn) {
    // B answers t1 while A is still inside t2 and waiting on t3: sent now,
    // it would be taken for t3's answer, or for that of any call A makes
    // while it serves t2.
    ASSERT_TRUE(driver.onFrame(kB, Frame().transaction(kCmdReply, 0, 100).bytes));
    EXPECT_TRUE(returnsOfA().empty());
    EXPECT_GT(sink.held[kA], 0u) << "an answer held for A is charged to A";
    ASSERT_TRUE(driver.onFrame(kC, Frame().transaction(kCmdReply, 0, 300).bytes));
    EXPECT_EQ(returnsOfA(), (std::vector<uint32_t>{kRetReply, 300}));
    // A calls C again from inside t2: the answer it gets is C's.
    ASSERT_TRUE(driver.onFrame(kA, Frame().transaction(kCmdTransaction, 2, 301).bytes));
    ASSERT_TRUE(driver.onFrame(kC, Frame().transaction(kCmdReply, 0, 301).bytes));
    EXPECT_EQ(returnsOfA(), (std::vector<uint32_t>{kRetReply, 301}));
    // Only once A is done with t2 does B's answer to t1 reach it.
    ASSERT_TRUE(driver.onFrame(kA, Frame().transaction(kCmdReply, 0, 200).bytes));
    EXPECT_EQ(returnsOfA(), (std::vector<uint32_t>{kRetReply, 100}));
    EXPECT_EQ(sink.held[kA], 0u) << "sent, it is no longer held";
}

TEST_F(DriverNesting, ACallerOverItsBudgetOrItsCallsOutIsRefusedNotHeld) {
    // A has no room left for what it has not read: answers that must wait
    // for their turn fail, and what they would have given it goes back.
    sink.holdRoom = 0;
    const size_t handles = driver.handleCount(kA);
    const ObjectRecord bs{kObjectBinder, 0, 40, 40};
    ASSERT_TRUE(driver.onFrame(kB, Frame().transaction(kCmdReply, 0, 100, {bs}).bytes));
    EXPECT_EQ(driver.handleCount(kA), handles);
    // A third call out is refused at once, and reaches no one.
    ASSERT_TRUE(driver.onFrame(kA, Frame().transaction(kCmdTransaction, 2, 302).bytes));
    EXPECT_TRUE(sink.idle(kC));
    EXPECT_EQ(returnsOfA(), (std::vector<uint32_t>{kRetFailedReply}));
    // An answer whose turn has come is not held, and goes as any return.
    ASSERT_TRUE(driver.onFrame(kC, Frame().transaction(kCmdReply, 0, 300).bytes));
    ASSERT_TRUE(driver.onFrame(kA, Frame().transaction(kCmdReply, 0, 200).bytes));
    EXPECT_EQ(returnsOfA(), (std::vector<uint32_t>{kRetReply, 300, kRetFailedReply}));
    EXPECT_EQ(sink.held[kA], 0u);
}

TEST_F(DriverNesting, AnAnswerHeldBackKeepsWhatItCarriesUntilItArrives) {
    // B answers t1 with an object of its own: A gets a new handle for it,
    // but the answer waits until A is done with t2.
    const ObjectRecord bs{kObjectBinder, 0, 40, 40};
    ASSERT_TRUE(driver.onFrame(kB, Frame().transaction(kCmdReply, 0, 100, {bs}).bytes));
    // A, confused or hostile, frees buffers and lets go of handles it has not
    // been given: what the held answer carries is not yet A's to let go of.
    Frame guesses;
    for (uint64_t buffer = 1; buffer <= 16; ++buffer) guesses.put(kCmdFreeBuffer).put(buffer);
    for (uint32_t handle = 3; handle <= 8; ++handle) guesses.put(kCmdRelease).put(handle).put(kCmdRelease).put(handle);
    ASSERT_TRUE(driver.onFrame(kA, guesses.bytes));
    ASSERT_TRUE(driver.onFrame(kC, Frame().transaction(kCmdReply, 0, 300).bytes));
    ASSERT_TRUE(driver.onFrame(kA, Frame().transaction(kCmdReply, 0, 200).bytes));
    (void)sink.next(kA);  // C's answer to t3
    const auto answer = sink.next(kA);
    ASSERT_EQ(codeOf(answer), kRetReply);
    const ObjectRecord received = objectAt(answer, 4);
    ASSERT_EQ(received.type, kObjectHandle);
    EXPECT_TRUE(driver.holdsHandle(kA, static_cast<uint32_t>(received.value)));
    // Once it has arrived, freeing its buffer lets go of the handle.
    ASSERT_TRUE(driver.onFrame(kA, Frame().put(kCmdFreeBuffer).put(recordOf(answer).buffer).bytes));
    EXPECT_FALSE(driver.holdsHandle(kA, static_cast<uint32_t>(received.value)));
}

}  // namespace
}  // namespace binq::driver
