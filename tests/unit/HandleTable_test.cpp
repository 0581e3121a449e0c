#include "driver/HandleTable.h"

#include <gtest/gtest.h>

namespace binq::driver {
namespace {

TEST(HandleTable, OneHandlePerNodeCountedPerAcquire) {
    HandleTable table;
    const uint32_t a = *table.acquireNode(100);
    const uint32_t b = *table.acquireNode(200);
    EXPECT_EQ(a, 1u);  // 0 is the context manager's, never allocated
    EXPECT_EQ(b, 2u);
    EXPECT_EQ(table.acquireNode(100), a);
    EXPECT_EQ(table.countOf(a), 2u);
    EXPECT_TRUE(table.acquireHandle(a));
    EXPECT_EQ(table.countOf(a), 3u);
    EXPECT_FALSE(table.acquireHandle(99));
    EXPECT_EQ(table.nodeFor(b), 200u);
    EXPECT_EQ(table.handleFor(200), b);
}

TEST(HandleTable, ReleaseRemovesAtZero) {
    HandleTable table;
    const uint32_t a = *table.acquireNode(1);
    const uint32_t b = *table.acquireNode(2);
    table.acquireNode(3);
    table.acquireNode(1);
    EXPECT_EQ(table.release(a), std::nullopt);  // still held once
    EXPECT_EQ(table.release(a), std::optional<uint64_t>(1));
    EXPECT_EQ(table.release(b), std::optional<uint64_t>(2));
    EXPECT_EQ(table.nodeFor(a), std::nullopt);
    EXPECT_EQ(table.handleFor(1), std::nullopt);
    EXPECT_EQ(table.release(a), std::nullopt);  // a second release is ignored
    EXPECT_EQ(table.size(), 1u);
}

TEST(HandleTable, ARetiredHandleIsNeverHandedOutAgain) {
    // A server on a path may read a revoke late: a number it knew must not
    // come to name another object by then, nor the same one anew.
    HandleTable table;
    const uint32_t a = *table.acquireNode(1);
    const uint32_t b = *table.acquireNode(2);
    const uint32_t c = *table.acquireNode(3);
    ASSERT_EQ(table.release(a), std::optional<uint64_t>(1));
    ASSERT_EQ(table.release(b), std::optional<uint64_t>(2));
    EXPECT_EQ(table.acquireNode(1), c + 1);
    EXPECT_EQ(table.acquireNode(9), c + 2);
    EXPECT_EQ(table.nodeFor(a), std::nullopt);
    EXPECT_EQ(table.nodeFor(b), std::nullopt);
}

TEST(HandleTable, NumbersEndAtTheLastAndDoNotWrap) {
    HandleTable table(3);
    for (uint64_t node = 1; node <= 3; ++node) ASSERT_EQ(table.acquireNode(node), node);
    EXPECT_TRUE(table.exhausted());
    EXPECT_EQ(table.acquireNode(4), std::nullopt);
    EXPECT_EQ(table.handleFor(4), std::nullopt) << "a refused node leaves nothing behind";
    // Nodes with a handle keep getting it; numbers let go of do not come back.
    EXPECT_EQ(table.acquireNode(2), 2u);
    ASSERT_EQ(table.release(1), std::optional<uint64_t>(1));
    EXPECT_EQ(table.acquireNode(1), std::nullopt);
}

TEST(HandleTable, AProcessLetsGoOnlyOfReferencesItTookAndABuffersStayUntilItIsFreed) {
    HandleTable table;
    const uint32_t a = *table.acquireNode(1);  // held by the buffer that brings it
    EXPECT_EQ(table.releaseOwn(a), std::nullopt);
    EXPECT_EQ(table.countOf(a), 1u) << "the process never took one: nothing to let go of";
    ASSERT_TRUE(table.acquireHandle(a));
    EXPECT_EQ(table.releaseOwn(a), std::nullopt);
    EXPECT_EQ(table.releaseOwn(a), std::nullopt);
    EXPECT_EQ(table.countOf(a), 1u) << "taken once, let go of once";
    ASSERT_TRUE(table.acquireHandle(a));
    EXPECT_EQ(table.release(a), std::nullopt);  // the buffer is freed; the process's own stays
    EXPECT_EQ(table.release(a), std::nullopt);
    EXPECT_EQ(table.nodeFor(a), 1u);
    EXPECT_EQ(table.releaseOwn(a), std::optional<uint64_t>(1));
    EXPECT_EQ(table.size(), 0u);
}

TEST(HandleTable, ReleasingUnknownOrZeroHandleIsHarmless) {
    HandleTable table;
    EXPECT_EQ(table.release(0), std::nullopt);
    EXPECT_EQ(table.release(12345), std::nullopt);
    EXPECT_EQ(table.size(), 0u);
}

}  // namespace
}  // namespace binq::driver
