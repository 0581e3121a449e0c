// Who the driver drops or slows when what its clients make it hold passes a
// cap, and whose connections it lets in.
#include "driver/Budget.h"
#include "driver/ConnectionCaps.h"

#include <gtest/gtest.h>

namespace binq::driver {
namespace {

TEST(Budget, ReadersStayWithinEitherCap) {
    Budget budget(100, 250);
    for (int round = 0; round < 50; ++round) {
        for (const ClientId c : {1, 2, 3}) {
            EXPECT_EQ(budget.add(c, 60), std::nullopt);
            budget.consume(c, 60);
        }
    }
    EXPECT_EQ(budget.total(), 0u);
    // Bytes read beyond what was held, or by a stranger, change nothing.
    budget.consume(9, 10);
    EXPECT_EQ(budget.add(1, 10), std::nullopt);
    budget.consume(1, 50);
    EXPECT_EQ(budget.held(1), 0u);
}

TEST(Budget, OneClientPastItsOwnCapIsDropped) {
    Budget budget(100, 1000);
    EXPECT_EQ(budget.add(1, 100), std::nullopt);  // the cap itself is allowed
    EXPECT_EQ(budget.add(1, 1), ClientId{1});
}

TEST(Budget, PastTheTotalTheGreediestGoesWhoeverAddsLast) {
    Budget budget(100, 250);
    EXPECT_EQ(budget.add(1, 90), std::nullopt);
    EXPECT_EQ(budget.add(2, 95), std::nullopt);
    EXPECT_EQ(budget.add(3, 60), std::nullopt);
    // A well-behaved client's small return tips the total: the hog goes,
    // not the one that happened to be sent something.
    EXPECT_EQ(budget.add(3, 10), ClientId{2});
    budget.forget(2);
    EXPECT_EQ(budget.total(), 160u);
    EXPECT_EQ(budget.add(3, 20), std::nullopt);
    EXPECT_EQ(budget.held(3), 90u);
}

TEST(Budget, PastAUidsCapOrTheSharedPartTheGreediestOfThoseOverItGoes) {
    Budget budget(Budget::Caps{100, 150, 400, 150});
    budget.enroll(1, 10, false);
    budget.enroll(2, 10, false);
    budget.enroll(3, 20, false);
    budget.enroll(4, 0, true);
    EXPECT_EQ(budget.add(1, 80), std::nullopt);
    EXPECT_EQ(budget.add(3, 90), std::nullopt);
    // Uid 10 passes its cap: its greediest goes, not 3, which holds more.
    EXPECT_EQ(budget.add(2, 75), ClientId{1});
    budget.forget(1);
    EXPECT_EQ(budget.heldByUid(10), 75u);
    // The unprivileged together may use 250 of 400, the platform's own
    // all of it; passing the unprivileged part drops none of theirs.
    budget.enroll(5, 30, false);
    budget.enroll(6, 0, true);
    EXPECT_EQ(budget.add(4, 100), std::nullopt);
    EXPECT_EQ(budget.add(3, 5), std::nullopt);
    EXPECT_EQ(budget.add(5, 70), std::nullopt);
    EXPECT_FALSE(budget.fits(5, 20)) << "past the unprivileged part";
    EXPECT_TRUE(budget.fits(6, 50));
    EXPECT_EQ(budget.add(5, 20), ClientId{3});
    budget.forget(3);
    EXPECT_FALSE(budget.fits(2, 26)) << "past its own cap";
    EXPECT_EQ(budget.add(2, 30), ClientId{2});
    budget.forget(2);
    // One of the platform's own tips the total, while the platform holds
    // more than any unprivileged client: the greediest of those goes.
    budget.enroll(7, 40, true);
    budget.enroll(9, 50, false);
    EXPECT_EQ(budget.add(7, 100), std::nullopt);
    EXPECT_EQ(budget.add(9, 90), std::nullopt);
    EXPECT_EQ(budget.add(6, 50), ClientId{9});
}

TEST(ConnectionCaps, EachUnprivilegedUidAndAllTogetherAreCappedAndGetTheirCountBack) {
    ConnectionCaps caps(2, 3);
    EXPECT_TRUE(caps.admit(10, false));
    EXPECT_TRUE(caps.admit(10, false));
    EXPECT_FALSE(caps.admit(10, false));
    EXPECT_TRUE(caps.admit(20, false));
    EXPECT_FALSE(caps.admit(30, false)) << "all unprivileged uids together";
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(caps.admit(0, true));
    caps.leave(10, false);
    EXPECT_EQ(caps.count(10), 1u);
    EXPECT_TRUE(caps.admit(30, false));
    EXPECT_FALSE(caps.admit(10, false));
}

}  // namespace
}  // namespace binq::driver
