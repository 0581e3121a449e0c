// The transport's promises, from processes that use the library as services
// and their clients do: a call runs at most once, whoever else uses the
// service; and every wait ends, whichever thread reads the driver. Each case
// runs its clients in children that die of an alarm if a wait never ends.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "base/ChildProcess.h"
#include "base/UniqueFd.h"
#include "platform/BinderProxy.h"
#include "platform/IServiceManager.h"
#include "platform/Parcel.h"
#include "platform/ServiceLoop.h"
#include "tests/e2e/BinqRun.h"
#include "tests/support/FixtureProcess.h"
#include "tests/support/PlatformProbe.h"

namespace binq::test {
namespace {

// Far beyond what any of these needs: only a wait that no one ends gets here.
constexpr unsigned kHungAfterSeconds = 60;

struct Pipe {
    Pipe() {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) == 0) {
            read.reset(ends[0]);
            write.reset(ends[1]);
        }
    }
    void signal() const {
        const char byte = 1;
        (void)!::write(write.get(), &byte, 1);
    }
    bool signalled(int timeoutMs) const {
        pollfd fd{read.get(), POLLIN, 0};
        return ::poll(&fd, 1, timeoutMs) == 1;
    }
    UniqueFd read, write;
};

// A serving loop with no pool on a thread of its own, as in a process that
// serves only to hear of deaths: that thread reads the driver.
class ServingThread {
public:
    ServingThread() : mThread([this] { (void)serveCalls(mStop.read.get(), 0); }) {}
    ~ServingThread() {
        mStop.signal();
        mThread.join();
    }

private:
    Pipe mStop;
    std::thread mThread;
};

class SignalOnDeath : public BinderProxy::DeathRecipient {
public:
    explicit SignalOnDeath(const Pipe& to) : mTo(to) {}
    void binderDied(uint32_t) override { mTo.signal(); }

private:
    const Pipe& mTo;
};

// Looked up often enough that the service manager is called on a path.
sp<IBinder> lookupOnAPath(const std::string& name) {
    sp<IBinder> found;
    for (int i = 0; i < 4; ++i) found = lookup(name);
    return found;
}

TEST(Transport, ACallRunsOnceWhileAnotherUserLooksItsServiceUpAndLetsItGoThousandsOfTimes) {
    TempDir dir;
    FixtureProcess fixture;
    ASSERT_TRUE(fixture.start({"--log", dir.file("log"), "--threads", "1", "--service", "slow", "--reply",
                               "hang:8000"}));
    Pipe done;
    ChildProcess churner;
    ASSERT_EQ(churner.fork([&] {
        ::alarm(kHungAfterSeconds);
        if (::geteuid() == 0 && (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0))
            return 3;
        // Each lookup hands over a handle and each release takes it back,
        // on a path of its own into the service, while the service's only
        // thread is in the call below.
        RawClient raw;
        uint64_t buffer = 0;
        const uint32_t first = raw.valid() ? raw.lookup("slow", &buffer) : 0;
        protocol::PathRecord record{};
        UniqueFd path;
        if (first == 0 || !raw.openPath(first, &record, &path) || !path.valid() ||
            !raw.sendCommand(protocol::kCmdFreeBuffer, buffer))
            return 2;
        for (int i = 0; i < 40000 && !done.signalled(0); ++i) {
            if (raw.lookup("slow", &buffer) == 0 || !raw.sendCommand(protocol::kCmdFreeBuffer, buffer)) return 1;
        }
        return 0;
    }), 0);
    ChildProcess caller;
    ASSERT_EQ(caller.fork([] {
        ::alarm(kHungAfterSeconds);
        const sp<IBinder> slow = lookup("slow");
        Parcel data;
        Parcel reply;
        return slow != nullptr && slow->sendTransaction(1, data, &reply, 0) == kOk ? 0 : 1;
    }), 0);
    EXPECT_EQ(exitCodeOf(caller.wait()), 0);
    done.signal();
    EXPECT_EQ(exitCodeOf(churner.wait()), 0);
    int calls = 0;
    for (const auto& entry : readLog(dir.file("log"))) calls += entry.at("code") == "0x00000001" ? 1 : 0;
    EXPECT_EQ(calls, 1) << "the one call ran more than once";
}

// What a death notice the serving loop's own thread is told of makes it
// do: it looks a service up again, on the manager's path, and the reply
// comes through the driver, which only that thread reads.
class LookUpAgainOnDeath : public BinderProxy::DeathRecipient {
public:
    explicit LookUpAgainOnDeath(const Pipe& stop) : mStop(stop) {}
    void binderDied(uint32_t) override {
        found = echoes(lookup("t.other"), 7);
        mStop.signal();
    }
    std::atomic<bool> found{false};

private:
    const Pipe& mStop;
};

// A client in a child that looks up t.gone, whose host is killed once the
// client says it is ready, and t.other, whose host stays; the client's
// exit status says whether it got what it waited for.
class DeathOfAService : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(mStaying.start({"--service", "t.other"}));
        ASSERT_TRUE(mDying.start({"--service", "t.gone"}));
    }
    // body gets t.gone's proxy and the pipe to signal once it waits.
    void expectClientOutlivesTheDeath(const std::function<int(const sp<IBinder>& gone, const Pipe& ready)>& body) {
        Pipe ready;
        ChildProcess client;
        ASSERT_EQ(client.fork([&] {
            ::alarm(kHungAfterSeconds);
            const sp<IBinder> gone = lookupOnAPath("t.gone");
            return gone == nullptr ? 100 : body(gone, ready);
        }), 0);
        ASSERT_TRUE(ready.signalled(kHungAfterSeconds * 1000));
        mDying.kill();
        EXPECT_EQ(exitCodeOf(client.wait()), 0);
    }

private:
    FixtureProcess mStaying, mDying;
};

TEST_F(DeathOfAService, TheServingLoopsOwnThreadGetsTheAnswersToItsOwnCalls) {
    expectClientOutlivesTheDeath([](const sp<IBinder>& gone, const Pipe& ready) {
        Pipe stop;
        const sp<LookUpAgainOnDeath> recipient = makeStrong<LookUpAgainOnDeath>(stop);
        if (gone->remoteProxy()->linkToDeath(recipient) != kOk) return 2;
        ready.signal();
        (void)serveCalls(stop.read.get(), 0);
        return recipient->found ? 0 : 3;
    });
}

TEST_F(DeathOfAService, CallsAndDeathRequestsBesideAServingLoopWithNoPoolReachTheirEnd) {
    expectClientOutlivesTheDeath([](const sp<IBinder>& gone, const Pipe& ready) {
        const sp<IBinder> other = lookupOnAPath("t.other");
        if (other == nullptr) return 1;
        // Made before the loop, so the loop has stopped before it goes.
        Pipe died;
        ServingThread loop;
        // Lookups on the manager's path while the loop reads the driver:
        // each reply comes through the driver and is sorted by the loop
        // for us, however soon it comes.
        for (int i = 0; i < 2000; ++i)
            if (lookup("t.other") == nullptr) return 2;
        // Asked for from a thread that does not read, and followed only by
        // calls on paths: the request must still reach the driver.
        const sp<SignalOnDeath> recipient = makeStrong<SignalOnDeath>(died);
        if (gone->remoteProxy()->linkToDeath(recipient) != kOk) return 3;
        for (int i = 0; i < 3; ++i)
            if (!echoes(other, i)) return 4;
        ready.signal();
        return died.signalled(-1) ? 0 : 5;
    });
}

}  // namespace
}  // namespace binq::test
