// The platform through its library, from a test process inside a sandbox:
// registration, lookup, listing, calls across processes, object translation,
// death, and the service manager's rules.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "platform/BinderProxy.h"
#include "platform/IServiceManager.h"
#include "platform/LocalBinder.h"
#include "platform/Parcel.h"
#include "Connection.h"
#include "base/ChildProcess.h"
#include "platform/ServiceLoop.h"
#include "service/ServiceHost.h"
#include "tests/support/PlatformProbe.h"
#include "tests/support/Subprocess.h"
#include "tests/support/FixtureProcess.h"

namespace binq {
namespace {

using test::FixtureProcess;

// Every test reaches the manager through this; a null result is recorded as a non-fatal failure
// with a hint on where to run, and the null is still handed back to the caller.
sp<IServiceManager> manager() {
    sp<IServiceManager> sm = defaultServiceManager();
    EXPECT_NE(sm, nullptr) << "run this inside tools/sandbox";
    return sm;
}

// A local object that answers every transaction, whatever its code, with its running call count
// and keeps the caller's details, so a test can see how many calls reached it and from which
// process.
class Counter : public LocalBinder {
public:
    Counter() : LocalBinder(String16("test.ICounter")) {}
    int calls = 0;
    CallerInfo lastCaller;

protected:
    // The count is raised before it is written, so the first call replies 1 and leaves calls at 1.
    status_t onTransaction(uint32_t, const Parcel&, Parcel* reply, uint32_t, const CallerInfo& caller) override {
        lastCaller = caller;
        return reply->writeInt32(++calls);
    }
};

TEST(Platform, RegisterLookupAndListNamesOfAnyText) {
    sp<Counter> counter = makeStrong<Counter>();
    // Names that are awkward as text: empty, one with an embedded NUL (its length of 10 is passed
    // so the NUL and what follows are kept), a lone high surrogate, an embedded newline, and a
    // plain one.
    const std::vector<String16> names = {String16(), String16(std::u16string(u"nul\0inside", 10)),
                                         String16(u"\xD800lone"), String16(u"line\nfeed"), String16("plain")};
    for (const auto& name : names) ASSERT_EQ(ServiceHost::addService(name, counter), kOk);
    for (const auto& name : names) {
        // Our own object comes back as itself, not as a proxy.
        const sp<IBinder> found = manager()->lookupService(name);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->localBinder(), counter.get());
    }
    // "nul" is what the second name would be if it were cut at its NUL; finding nothing shows the
    // whole name was stored.
    EXPECT_EQ(manager()->lookupService(String16("nul")), nullptr);
    const Vector<String16> listed = manager()->listServiceNames();
    std::vector<String16> sorted(listed.begin(), listed.end());
    // The listing must come back sorted and hold every name registered above.
    EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end()));
    for (const auto& name : names) EXPECT_NE(std::find(sorted.begin(), sorted.end(), name), sorted.end());
}

TEST(Platform, ServiceManagerAnswersTheDescriptorQueryLikeAnyService) {
    ASSERT_NE(manager(), nullptr);
    // Handle 0 reaches the context manager directly, outside the IServiceManager wrapper, so the
    // descriptor query is sent as to any other object.
    const sp<IBinder> contextManager = Connection::self()->proxyForHandle(0);
    Parcel data;
    Parcel reply;
    ASSERT_EQ(contextManager->sendTransaction(IBinder::kDescriptorQuery, data, &reply, 0), kOk);
    EXPECT_EQ(reply.readString16(), String16("binq.os.IServiceManager"));
}

TEST(Platform, CallsCarryCredentialsAndObjectsAcrossProcesses) {
    FixtureProcess echo;
    ASSERT_TRUE(echo.start({"--service", "xp.echo", "--interface", "test.IEcho"}));
    const sp<IBinder> remote = manager()->lookupService(String16("xp.echo"));
    ASSERT_NE(remote, nullptr);
    // A non-null remote proxy shows the name resolved to the echo process's object, not a local
    // one.
    ASSERT_NE(remote->remoteProxy(), nullptr);

    // A local object and a reference to another process's object go out and
    // come back through the echo: each comes back as what it was.
    sp<Counter> mine = makeStrong<Counter>();
    const sp<IBinder> svcmgrObject = manager()->lookupService(String16("xp.echo"));
    Parcel data;
    Parcel reply;
    ASSERT_EQ(data.writeInt32(5), kOk);
    // Four items go out in order: an int, our own object, a proxy to the echo, and a null binder.
    ASSERT_EQ(data.writeStrongBinder(mine), kOk);
    ASSERT_EQ(data.writeStrongBinder(remote), kOk);
    ASSERT_EQ(data.writeStrongBinder(nullptr), kOk);
    ASSERT_EQ(remote->sendTransaction(77, data, &reply, 0), kOk);
    int32_t value = 0;
    ASSERT_EQ(reply.readInt32(&value), kOk);
    EXPECT_EQ(value, 5);
    // c starts as mine so that the check below passes only if reading the null binder overwrites
    // it.
    sp<IBinder> a, b, c = mine;
    ASSERT_EQ(reply.readStrongBinder(&a), kOk);
    ASSERT_EQ(reply.readStrongBinder(&b), kOk);
    ASSERT_EQ(reply.readStrongBinder(&c), kOk);
    // Our object returns as the same local instance and the proxy as the same proxy object, not
    // new ones.
    EXPECT_EQ(a.get(), mine.get());
    EXPECT_EQ(b.get(), remote.get());
    EXPECT_EQ(c, nullptr);

    // The echo now holds a handle to our object; calls through it reach us.
    Parcel ping;
    Parcel pong;
    EXPECT_EQ(mine->calls, 0);
    // a is our own Counter, so this call is served in this process and the recorded caller pid is
    // our own.
    ASSERT_EQ(a->sendTransaction(1, ping, &pong, 0), kOk);
    EXPECT_EQ(mine->calls, 1);
    EXPECT_EQ(mine->lastCaller.pid, getpid());
}

TEST(Platform, DeathMidCallFailsTheCallerAndTheManagerForgets) {
    FixtureProcess dying;
    // The fixture is started so that the call below ends with it exiting, with status 0 as wait()
    // checks.
    ASSERT_TRUE(dying.start({"--service", "xp.dying", "--reply", "exit:0"}));
    const sp<IBinder> remote = manager()->lookupService(String16("xp.dying"));
    ASSERT_NE(remote, nullptr);
    Parcel data;
    Parcel reply;
    ASSERT_EQ(data.writeInt32(1), kOk);
    // The failed call also leaves the reply empty and carrying the same error status.
    EXPECT_EQ(remote->sendTransaction(1, data, &reply, 0), kDeadObject);
    EXPECT_EQ(reply.errorStatus(), kDeadObject);
    EXPECT_EQ(reply.dataSize(), 0u);
    EXPECT_EQ(dying.wait(), 0);
    // Once the process has exited its name no longer resolves, and it drops out of the listing as
    // well.
    EXPECT_EQ(manager()->lookupService(String16("xp.dying")), nullptr);
    // Further calls fail the same way, and nothing else is disturbed.
    EXPECT_EQ(remote->sendTransaction(1, data, &reply, 0), kDeadObject);
    const Vector<String16> names = manager()->listServiceNames();
    EXPECT_EQ(std::find(names.begin(), names.end(), String16("xp.dying")), names.end());
}

// Keeps each handle whose death is reported, in the order the notices arrive.
class Recorder : public BinderProxy::DeathRecipient {
public:
    void binderDied(uint32_t handle) override { died.push_back(handle); }
    std::vector<uint32_t> died;
};

TEST(Platform, DeathNotificationReachesWatchers) {
    FixtureProcess victim;
    ASSERT_TRUE(victim.start({"--service", "xp.victim"}));
    const sp<IBinder> remote = manager()->lookupService(String16("xp.victim"));
    ASSERT_NE(remote, nullptr);
    sp<Recorder> recorder = makeStrong<Recorder>();
    // Linked before the kill so the notice has somewhere to go.
    ASSERT_EQ(remote->remoteProxy()->linkToDeath(recorder), kOk);
    victim.kill();
    // The notice arrives with the next returns we read.
    EXPECT_EQ(manager()->lookupService(String16("xp.victim")), nullptr);
    // Exactly one notice, naming the handle of the proxy that was linked.
    ASSERT_EQ(recorder->died.size(), 1u);
    EXPECT_EQ(recorder->died[0], remote->remoteProxy()->handle());
}

TEST(Platform, TakeoverOnlyBySameUidOrRoot) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run services as other uids";
    FixtureProcess first;
    ASSERT_TRUE(first.start({"--uid", "1001", "--service", "xp.owned"}));
    FixtureProcess stranger;
    // Another uid may not take the name over: its start fails and the fixture exits with status 1.
    EXPECT_FALSE(stranger.start({"--uid", "1002", "--service", "xp.owned"}));
    EXPECT_EQ(stranger.wait(), 1);
    FixtureProcess sameUid;
    // The same uid may replace the registration, here with a different interface.
    EXPECT_TRUE(sameUid.start({"--uid", "1001", "--service", "xp.owned", "--interface", "test.ISecond"}));
    sp<Counter> root = makeStrong<Counter>();
    // As root, this process may take it over too, and a lookup then returns our local object
    // itself.
    EXPECT_EQ(ServiceHost::addService(String16("xp.owned"), root), kOk);
    const sp<IBinder> now = manager()->lookupService(String16("xp.owned"));
    EXPECT_EQ(now.get(), root.get());
}

TEST(Platform, RestrictedLookupHidesTheObjectButNotTheName) {
    FixtureProcess host;
    ASSERT_TRUE(host.start({"--service", "xp.others", "--allow", "4242", "--service", "xp.mine", "--allow",
                            std::to_string(geteuid())}));
    // xp.others admits only uid 4242, so our lookup returns null, yet the listing below still
    // shows the name.
    EXPECT_EQ(manager()->lookupService(String16("xp.others")), nullptr);
    EXPECT_NE(manager()->lookupService(String16("xp.mine")), nullptr);
    const Vector<String16> names = manager()->listServiceNames();
    EXPECT_NE(std::find(names.begin(), names.end(), String16("xp.others")), names.end());
}

TEST(Platform, ListingPagesThroughManyLongNamesInOrder) {
    sp<Counter> counter = makeStrong<Counter>();
    // Each name is an 11-character prefix plus 300 pad characters, 311 in all; 3000 of them in
    // UTF-16 come to about 1.87 MB. The zero-padded number keeps text order the same as numeric
    // order.
    const std::string pad(300, 'x');
    for (int i = 0; i < 3000; ++i) {
        char prefix[16];
        std::snprintf(prefix, sizeof prefix, "page.%05d.", i);
        ASSERT_EQ(ServiceHost::addService(String16((prefix + pad).c_str()), counter), kOk);
    }
    const Vector<String16> names = manager()->listServiceNames();
    std::vector<String16> pages;
    for (const auto& n : names)
        if (n.size() > 5 && n.units().compare(0, 5, u"page.") == 0) pages.push_back(n);
    ASSERT_EQ(pages.size(), 3000u);  // about 1.8 MB of names: several pages
    EXPECT_TRUE(std::is_sorted(pages.begin(), pages.end()));
}

TEST(Platform, OversizedCallIsRefusedLocallyAndTheLinkSurvives) {
    FixtureProcess echo;
    ASSERT_TRUE(echo.start({"--service", "xp.big"}));
    const sp<IBinder> remote = manager()->lookupService(String16("xp.big"));
    ASSERT_NE(remote, nullptr);
    Parcel huge;
    // 262144 ints fill exactly 1 MiB; the one extra int makes 1 MiB plus 4 bytes, which is
    // refused.
    for (int i = 0; i < 1024 * 1024 / 4 + 1; ++i) ASSERT_EQ(huge.writeInt32(i), kOk);
    Parcel reply;
    EXPECT_EQ(remote->sendTransaction(1, huge, &reply, 0), kTooLarge);
    Parcel atCap;
    for (int i = 0; i < 1024 * 1024 / 4; ++i) ASSERT_EQ(atCap.writeInt32(i), kOk);
    // A call of exactly 1 MiB goes through and is echoed back whole, showing the refusal above
    // left the link usable.
    ASSERT_EQ(remote->sendTransaction(1, atCap, &reply, 0), kOk);
    EXPECT_EQ(reply.dataSize(), 1024u * 1024u);
}

TEST(Platform, OverlongNamesAreRefusedAndListingNeverBreaks) {
    sp<Counter> counter = makeStrong<Counter>();
    // One name big enough to burst a reply on its own, and a few merely long.
    EXPECT_EQ(ServiceHost::addService(String16(std::string(450000, 'h').c_str()), counter), kTooLarge);
    EXPECT_EQ(ServiceHost::addService(String16(std::string(1025, 'l').c_str()), counter), kTooLarge);
    // Names at the bound fill several pages; every page is fetched whole.
    const std::string pad(1020, 'x');
    for (int i = 0; i < 400; ++i) {
        char prefix[8];
        // The 8-byte buffer holds the four digits and the terminator.
        std::snprintf(prefix, sizeof prefix, "%04d", i);
        ASSERT_EQ(ServiceHost::addService(String16((prefix + pad).c_str()), counter), kOk);
    }
    Vector<String16> names;
    // Both the status-returning and the value-returning forms must deliver all 400 names.
    ASSERT_EQ(manager()->listServiceNames(&names), kOk);
    EXPECT_EQ(names.size(), 400u);
    EXPECT_EQ(manager()->listServiceNames().size(), 400u);
}

TEST(Platform, OnlyTheManagersOwnMayTakeTheFreeSeat) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another uid";
    ASSERT_NE(manager(), nullptr);
    const pid_t svcmgr = test::findProcess("svcmgr");
    ASSERT_GT(svcmgr, 0);
    ASSERT_EQ(kill(svcmgr, SIGKILL), 0);
    // The seat is free once a call to handle 0 finds no one there.
    const sp<IBinder> seat = Connection::self()->proxyForHandle(0);
    Parcel ping;
    Parcel pong;
    // Pings handle 0 up to 500 times, 10 ms apart (about 5 s), until the driver reports it dead.
    for (int i = 0; i < 500 && seat->sendTransaction(LocalBinder::kPing, ping, &pong, 0) != kDeadObject; ++i)
        usleep(10000);
    ASSERT_EQ(seat->sendTransaction(LocalBinder::kPing, ping, &pong, 0), kDeadObject);
    // A service manager started by a stranger is refused the seat.
    ChildProcess impostor;
    SpawnOptions options;
    options.readyPipe = true;
    // setpriv runs svcmgr as uid and gid 1002 with no supplementary groups; readyPipe lets the
    // test wait on its ready signal.
    ASSERT_EQ(impostor.spawn({"setpriv", "--reuid=1002", "--regid=1002", "--clear-groups",
                              test::binDir() + "/svcmgr"}, options), 0);
    // It must not become ready within 5 s, and then exits with status 1.
    EXPECT_FALSE(impostor.awaitReady(5000)) << "a stranger took the free seat";
    EXPECT_EQ(exitCodeOf(impostor.stop(0)), 1);
    // The real service manager comes back, and everything works again.
    ChildProcess restarted;
    // Started as this process's own uid, it must be ready within 10 s; a fresh registration and a
    // check through the binq tool then show lookups work again.
    ASSERT_EQ(restarted.spawn({test::binDir() + "/svcmgr"}, options), 0);
    ASSERT_TRUE(restarted.awaitReady(10000));
    FixtureProcess echo;
    ASSERT_TRUE(echo.start({"--service", "seat.echo"}));
    const test::RunResult r = test::runProgram({test::binqPath(), "check", "seat.echo"});
    EXPECT_EQ(r.out, "Service seat.echo: found\n");
    EXPECT_EQ(r.status, 0);
}

}  // namespace
}  // namespace binq
