// How a caller waits for its reply: looking without sleeping while that pays,
// and no longer once replies come slowly or no other CPU can run the peer.
#include "ReplyWait.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <thread>

#include "base/UniqueFd.h"

namespace binq {
namespace {

using namespace std::chrono_literals;

TEST(SpinPolicy, SpinsWithAnotherCpuWhileRepliesComeFastAndStopsAtOnceForASlowOne) {
    EXPECT_FALSE(SpinPolicy(false).worthSpinning());

    SpinPolicy policy(true);
    EXPECT_TRUE(policy.worthSpinning());
    for (int i = 0; i < 100; ++i) policy.learn(SpinPolicy::kLimit);
    EXPECT_TRUE(policy.worthSpinning());

    // A service that took its time: the next wait sleeps at once.
    policy.learn(5s);
    EXPECT_FALSE(policy.worthSpinning());
    // However slow that one was, a handful of fast replies bring spinning back.
    int fast = 0;
    while (!policy.worthSpinning() && fast < 100) {
        policy.learn(10us);
        ++fast;
    }
    EXPECT_GT(fast, 1);
    EXPECT_LE(fast, 16);

    // Replies that always come just too late stop it for good.
    for (int i = 0; i < 100; ++i) policy.learn(SpinPolicy::kLimit + 20us);
    EXPECT_FALSE(policy.worthSpinning());
}

// Each case runs on a thread of its own, whose policy has learnt nothing yet.
template <typename Body>
void onFreshThread(Body body) {
    std::thread thread(body);
    thread.join();
}

TEST(ReplyWait, FindsAReplyThatIsThereAndGivesUpOnOneThatIsNot) {
    onFreshThread([] {
        if (!SpinPolicy::forThisThread().worthSpinning()) GTEST_SKIP() << "only one CPU may run this process";
        int ends[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        const UniqueFd near(ends[0]), far(ends[1]);
        pollfd fds[2] = {{near.get(), POLLIN, 0}, {far.get(), POLLIN, 0}};
        {
            ReplyWait wait;
            EXPECT_FALSE(wait.spin(fds, 2));
            // Spent: it does not look again in the same wait.
            ASSERT_EQ(::send(far.get(), "r", 1, 0), 1);
            EXPECT_FALSE(wait.spin(fds, 2));
        }
        ReplyWait wait;
        ASSERT_TRUE(wait.spin(fds, 2));
        EXPECT_EQ(fds[0].revents, POLLIN);
        EXPECT_EQ(fds[1].revents, 0);
    });
}

TEST(ReplyWait, OnlyWaitsForRepliesTeachAndOnlyTheirOwnThread) {
    onFreshThread([] {
        if (!SpinPolicy::forThisThread().worthSpinning()) GTEST_SKIP() << "only one CPU may run this process";
        {
            ReplyWait serving(false);
            std::this_thread::sleep_for(20ms);
        }
        EXPECT_TRUE(SpinPolicy::forThisThread().worthSpinning());
        {
            ReplyWait slow;
            std::this_thread::sleep_for(20ms);
        }
        EXPECT_FALSE(SpinPolicy::forThisThread().worthSpinning());
        // So the next wait goes straight to sleep, even with its reply there.
        int ends[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        const UniqueFd near(ends[0]), far(ends[1]);
        ASSERT_EQ(::send(far.get(), "r", 1, 0), 1);
        pollfd fd{near.get(), POLLIN, 0};
        EXPECT_FALSE(ReplyWait().spin(&fd, 1));
        onFreshThread([] { EXPECT_TRUE(SpinPolicy::forThisThread().worthSpinning()); });
    });
}

}  // namespace
}  // namespace binq
