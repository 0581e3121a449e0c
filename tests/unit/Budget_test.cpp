// Who the driver drops when clients stop reading what it sends them.
#include "driver/Budget.h"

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

}  // namespace
}  // namespace binq::driver
