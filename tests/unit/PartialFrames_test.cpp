// Who the driver drops when clients hold half-sent frames too large or too long.
#include "driver/PartialFrames.h"

#include <gtest/gtest.h>

namespace binq::driver {
namespace {

using namespace std::chrono_literals;
using Clock = PartialFrames::Clock;

TEST(PartialFrames, PastTheTotalTheClientHoldingMostGoes) {
    PartialFrames partial(100, 5s);
    const Clock::time_point t0{};
    EXPECT_EQ(partial.hold(1, 40, false, t0), std::nullopt);
    EXPECT_EQ(partial.hold(2, 50, false, t0), std::nullopt);
    // The one whose frame tips the total is not the one to blame.
    EXPECT_EQ(partial.hold(3, 20, false, t0), ClientId{2});
    partial.forget(2);
    EXPECT_EQ(partial.total(), 60u);
    // A frame that grows is counted at its new size, not twice; one that
    // finishes leaves the budget.
    EXPECT_EQ(partial.hold(1, 70, false, t0), std::nullopt);
    EXPECT_EQ(partial.held(1), 70u);
    EXPECT_EQ(partial.hold(3, 0, true, t0), std::nullopt);
    EXPECT_EQ(partial.total(), 70u);
    EXPECT_EQ(partial.hold(1, 101, false, t0), ClientId{1}) << "alone past the total";

    // A client's frames stay charged to its own uid after one is finished,
    // not to one account that every other client shares.
    PartialFrames byUid(Budget::Caps{100, 60, 200}, 5s);
    byUid.enroll(1, 10, false);
    byUid.enroll(2, 20, false);
    for (const ClientId c : {1, 2}) {
        EXPECT_EQ(byUid.hold(c, 50, true, t0), std::nullopt);
        EXPECT_EQ(byUid.hold(c, 0, false, t0), std::nullopt);
    }
    EXPECT_EQ(byUid.hold(1, 50, true, t0), std::nullopt);
    EXPECT_EQ(byUid.hold(2, 50, true, t0), std::nullopt);
}

TEST(PartialFrames, AFrameNotFinishedWithinTheLimitDropsItsClient) {
    PartialFrames partial(1000, 5s);
    const Clock::time_point t0{};
    EXPECT_EQ(partial.msUntilOverdue(t0), -1) << "nothing held: no reason to wake";
    ASSERT_EQ(partial.hold(1, 10, false, t0), std::nullopt);
    ASSERT_EQ(partial.hold(2, 10, false, t0 + 2s), std::nullopt);
    // More bytes of the same frame do not restart its wait.
    ASSERT_EQ(partial.hold(1, 20, false, t0 + 4s), std::nullopt);
    EXPECT_EQ(partial.msUntilOverdue(t0 + 1s), 4000);
    EXPECT_TRUE(partial.overdue(t0 + 4999ms).empty());
    EXPECT_EQ(partial.overdue(t0 + 5s), std::vector<ClientId>{1});
    // A new frame begun as the last one finished waits anew.
    ASSERT_EQ(partial.hold(1, 5, true, t0 + 5s), std::nullopt);
    EXPECT_EQ(partial.overdue(t0 + 7s), std::vector<ClientId>{2});
    partial.forget(2);
    EXPECT_EQ(partial.msUntilOverdue(t0 + 7s), 3000);
    ASSERT_EQ(partial.hold(1, 0, false, t0 + 8s), std::nullopt);
    EXPECT_EQ(partial.msUntilOverdue(t0 + 8s), -1);
}

TEST(PartialFrames, TheWaitForTheNextDeadlineNeverEndsEarly) {
    // A wait rounded down would wake just short of the deadline, find no
    // one overdue and wait 0 ms: a busy loop until the deadline passes.
    PartialFrames partial(1000, 5s);
    const Clock::time_point t0{};
    ASSERT_EQ(partial.hold(1, 10, false, t0), std::nullopt);
    EXPECT_EQ(partial.msUntilOverdue(t0 + 5s - 300us), 1);
    EXPECT_EQ(partial.msUntilOverdue(t0 + 6s), 0) << "past due: wake at once";
}

}  // namespace
}  // namespace binq::driver
