// Who may take the context manager's seat.
#include <gtest/gtest.h>

#include <array>

#include "tests/support/DriverFrames.h"

namespace binq::driver {
namespace {

// The status a client gets back for asking to become the context manager.
int32_t seatAnswer(Driver& driver, RecordingSink& sink, ClientId client) {
    EXPECT_TRUE(driver.onFrame(client, Frame().put(kCmdBecomeContextManager).put(uint64_t{9}).bytes));
    return payloadOf<std::array<int32_t, 2>>(sink.next(client))[1];
}

TEST(DriverSeat, FreeSeatGoesOnlyToRootOrTheManagerUid) {
    RecordingSink sink;
    Driver driver(sink, uid_t{1000});
    driver.onConnect(1, 100, 0);
    driver.onConnect(2, 200, 2000);
    driver.onConnect(3, 300, 1000);
    for (const ClientId c : {1, 2, 3}) sink.next(c);
    // The seat is free, and still a stranger may not take it.
    EXPECT_EQ(seatAnswer(driver, sink, 2), kPermissionDenied);
    EXPECT_EQ(seatAnswer(driver, sink, 3), kOk);
    // Once the service manager has gone, only its own may take over again.
    driver.onDisconnect(3);
    EXPECT_EQ(seatAnswer(driver, sink, 2), kPermissionDenied);
    EXPECT_EQ(seatAnswer(driver, sink, 1), kOk);
    // A stranger's call to handle 0 reaches the real manager.
    ASSERT_TRUE(driver.onFrame(2, Frame().transaction(kCmdTransaction, 0, 5).bytes));
    EXPECT_EQ(codeOf(sink.next(1)), kRetTransaction);
}

TEST(DriverSeat, WithoutAManagerUidOnlyRoot) {
    RecordingSink sink;
    Driver driver(sink);
    driver.onConnect(1, 100, 1000);
    driver.onConnect(2, 200, 0);
    sink.next(1);
    sink.next(2);
    EXPECT_EQ(seatAnswer(driver, sink, 1), kPermissionDenied);
    EXPECT_EQ(seatAnswer(driver, sink, 2), kOk);
}

}  // namespace
}  // namespace binq::driver
