// What the serving end of direct paths spends on callers that misbehave, from
// raw clients inside a sandbox: a caller that reads its answers slowly holds
// no thread, and its answer has a deadline; half frames are bounded in bytes
// and in time; a path call reaches the service with the caller's flags; and
// a caller that lets go of too many handles on one path loses the path, not
// a call.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/IBinder.h"
#include "platform/Parcel.h"
#include "tests/e2e/BinqRun.h"
#include "tests/support/FixtureProcess.h"
#include "tests/support/PlatformProbe.h"
#include "wire/Records.h"
#include "wire/ServiceManagerCodes.h"
#include "wire/SipHash.h"

namespace binq::test {
namespace {

using namespace protocol;
using Clock = std::chrono::steady_clock;

// A thread-sanitized process keeps shadow memory beside what it uses.
#ifdef __SANITIZE_THREAD__
constexpr long kMemoryScale = 4;
#else
constexpr long kMemoryScale = 1;
#endif

// Whether the serving end has closed the path, without reading what it
// wrote before.
bool closedByServer(int path) {
    pollfd p{path, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP)) != 0;
}

// Waits up to limit for the serving end to close path.
bool awaitClosed(int path, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (!closedByServer(path)) {
        if (Clock::now() > end) return false;
        ::usleep(20 * 1000);
    }
    return true;
}

// A raw caller with a path to the process of first, and a grant to carry
// there for second, which it looked up once the path was open.
struct GrantedPath {
    RawClient client;
    UniqueFd path;
    uint32_t handle = 0;
    GrantRecord grant{};

    bool open(const std::string& first, const std::string& second) {
        PathRecord record{};
        const uint32_t reached = client.valid() ? client.lookup(first) : 0;
        if (reached == 0 || !client.openPath(reached, &record, &path) || !path.valid()) return false;
        handle = client.lookup(second);
        for (const GrantRecord& g : client.grants()) {
            if (g.handle == handle) grant = g;
        }
        grant.path = 0;
        return handle != 0 && grant.handle == handle;
    }
    // A call to second carrying its grant, with parts' own revokes and flags.
    uint32_t call(PathCallParts parts, std::span<const uint8_t> data = {}) {
        const GrantRecord grants[] = {grant};
        parts.grants = grants;
        return answerOnPath(path.get(), pathCallFrame(handle, 1, data, parts));
    }
};

// Calls sent ahead on a path to the service manager, as many as the socket
// takes at once, to be read back slowly.
bool sendAhead(int path, size_t calls) {
    std::vector<uint8_t> frames;
    for (size_t i = 0; i < calls; ++i) {
        const std::vector<uint8_t> one = pathCallFrame(kContextManagerHandle, IBinder::kDescriptorQuery, {});
        frames.insert(frames.end(), one.begin(), one.end());
    }
    const ssize_t n = ::send(path, frames.data(), frames.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    return n > 0;
}

// Reads at most bytes of what came back on path, without waiting.
void readSome(int path, size_t bytes) {
    std::vector<uint8_t> buffer(bytes);
    (void)!::recv(path, buffer.data(), buffer.size(), MSG_DONTWAIT);
}

struct SlowReader {
    RawClient client;
    UniqueFd path;
    bool open() {
        PathRecord record{};
        return client.valid() && client.openPath(kContextManagerHandle, &record, &path) && path.valid() &&
               sendAhead(path.get(), 4000);
    }
};

TEST(PathServing, CallersReadingTheirAnswersSlowlyHoldNoThreadOfTheServiceManager) {
    const pid_t manager = findProcess("svcmgr");
    ASSERT_GT(manager, 0);
    // Our own path to it is asked for with the third call, and its end
    // reaches the manager whenever the manager reads its intake; the fourth
    // call goes on the path, so the manager holds that end before we count.
    for (int i = 0; i < 4; ++i) ASSERT_EQ(lookup("warm.up"), nullptr);
    const int fdsBefore = openFds(manager);
    const long memoryBefore = residentKb(manager);
    // As many callers as the service manager has threads.
    std::vector<SlowReader> readers(4);
    for (SlowReader& reader : readers) ASSERT_TRUE(reader.open());
    Clock::duration honestTook{};
    bool honestAnswered = false;
    std::thread honest([&] {
        ::usleep(500 * 1000);
        const auto start = Clock::now();
        // Answered by whichever pool thread is free.
        honestAnswered = lookup("none.such") == nullptr && lookup("warm.up") == nullptr;
        honestTook = Clock::now() - start;
    });
    // A few KiB every half second, for three seconds: a reader the old
    // write limit never gave up on.
    for (int round = 0; round < 6; ++round) {
        for (SlowReader& reader : readers) readSome(reader.path.get(), 4096);
        ::usleep(500 * 1000);
    }
    readers.clear();
    honest.join();
    EXPECT_TRUE(honestAnswered);
    EXPECT_LT(honestTook, std::chrono::seconds(1));
    // What the readers cost goes with them.
    EXPECT_EQ(settledFds(manager, fdsBefore), fdsBefore);
#ifndef __SANITIZE_ADDRESS__
    // (An address-sanitized one holds what it frees in quarantine.)
    EXPECT_LT(residentKb(manager), memoryBefore + kMemoryScale * 4096);
#endif
}

TEST(PathServing, AnAnswerReadSlowlyClosesItsPathFiveSecondsAfterItWasQueued) {
    FixtureProcess fixture;
    ASSERT_TRUE(fixture.start({"--service", "a", "--service", "b"}));
    GrantedPath caller;
    ASSERT_TRUE(caller.open("a", "b"));
    // The echo of the largest call, far more than the socket holds.
    const std::vector<uint8_t> data(kMaxDataSize - 64, 0x5a);
    const GrantRecord grants[] = {caller.grant};
    PathCallParts parts;
    parts.grants = grants;
    ASSERT_EQ(wire::writeAll(caller.path.get(), pathCallFrame(caller.handle, 1, data, parts)), 0);
    const auto start = Clock::now();
    // Each read makes room enough for the server to write more, but at
    // this pace the answer would take longer than its deadline: reading
    // does not push the deadline back.
    bool closed = false;
    while (!closed && Clock::now() - start < std::chrono::seconds(9)) {
        ::usleep(1200 * 1000);
        readSome(caller.path.get(), 160 * 1024);
        closed = closedByServer(caller.path.get());
    }
    EXPECT_TRUE(closed);
    EXPECT_GE(Clock::now() - start, std::chrono::seconds(4));
    // The service is there for the next caller.
    GrantedPath next;
    ASSERT_TRUE(next.open("a", "b"));
    EXPECT_EQ(next.call({}), kRetReply);
}

TEST(PathServing, HalfFramesAreBoundedInBytesAndInTime) {
    FixtureProcess fixture;
    ASSERT_TRUE(fixture.start({"--service", "a", "--service", "b"}));
    GrantedPath honest;
    ASSERT_TRUE(honest.open("a", "b"));
    ASSERT_EQ(honest.call({}), kRetReply);
    const long memoryBefore = residentKb(fixture.pid());
    // Each of many callers sends a call of the largest size but its last
    // bytes.
    constexpr int kCallers = 64;
    std::vector<std::unique_ptr<RawClient>> clients;
    std::vector<UniqueFd> paths;
    const std::vector<uint8_t> data(kMaxDataSize, 0x5a);
    const std::vector<uint8_t> frame = pathCallFrame(1, 1, data);
    for (int i = 0; i < kCallers; ++i) {
        auto client = std::make_unique<RawClient>();
        PathRecord record{};
        UniqueFd path;
        const uint32_t handle = client->valid() ? client->lookup("a") : 0;
        ASSERT_TRUE(handle != 0 && client->openPath(handle, &record, &path) && path.valid()) << i;
        // The serving end may close the path part-way: it is past its budget.
        (void)wire::writeAll(path.get(), std::span<const uint8_t>(frame).first(frame.size() - 8));
        clients.push_back(std::move(client));
        paths.push_back(std::move(path));
    }
    // The last bytes written may still wait in the sockets for a while.
    int closedEarly = 0;
    for (int wait = 0; wait < 100 && closedEarly < kCallers - 16; ++wait, ::usleep(20 * 1000)) {
        closedEarly = 0;
        for (const UniqueFd& path : paths) closedEarly += closedByServer(path.get()) ? 1 : 0;
    }
#ifndef __SANITIZE_ADDRESS__
    EXPECT_LT(residentKb(fixture.pid()), memoryBefore + kMemoryScale * 32 * 1024) << closedEarly << " paths closed";
#endif
    EXPECT_GE(closedEarly, kCallers - 16);
    EXPECT_LT(closedEarly, kCallers) << "frames within the budget are given their time";
    EXPECT_EQ(honest.call({}), kRetReply);
    // The rest are closed once their frames are five seconds old.
    for (size_t i = 0; i < paths.size(); ++i)
        EXPECT_TRUE(awaitClosed(paths[i].get(), std::chrono::seconds(8))) << i;
    EXPECT_EQ(honest.call({}), kRetReply);
}

// A caller with a path to a fixture that logs every call it serves.
class LoggedPath : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fixture.start({"--log", dir.file("log"), "--service", "a", "--service", "b"}));
        ASSERT_TRUE(caller.open("a", "b"));
    }
    size_t served() { return readLog(dir.file("log")).size(); }

    TempDir dir;
    FixtureProcess fixture;
    GrantedPath caller;
};

TEST_F(LoggedPath, APathCallReachesTheServiceWithTheCallersFlagsButNeverOneWay) {
    PathCallParts flagged;
    flagged.flags = 0x10;
    const uint8_t data[] = {4, 3, 2, 1};
    ASSERT_EQ(caller.call(flagged, data), kRetReply);
    std::vector<std::map<std::string, std::string>> log;
    for (int i = 0; i < 500 && log.empty(); ++i, ::usleep(10 * 1000)) log = readLog(dir.file("log"));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].at("service"), "b");
    EXPECT_EQ(log[0].at("flags"), "0x00000010");
    // A one-way call has no answer to wait for on a path: it breaks the
    // protocol and is not served.
    PathCallParts oneway;
    oneway.flags = kFlagOneway;
    EXPECT_EQ(caller.call(oneway, data), 0u);
    ::usleep(100 * 1000);
    EXPECT_EQ(served(), 1u);
}

TEST_F(LoggedPath, ACallerThatLetsGoOfManyHandlesOnAPathKeepsThePathAndItsCalls) {
    // Numbers the caller never held: the driver hands them out only once,
    // so they are as good as let go of.
    std::vector<uint32_t> revokes;
    for (uint32_t number = 1000; revokes.size() < 4096; ++number) {
        if (number != caller.handle) revokes.push_back(number);
    }
    PathCallParts upToTheCap;
    upToTheCap.revokes = revokes;
    EXPECT_EQ(caller.call(upToTheCap), kRetReply);
    const uint32_t oneMore[] = {999};
    PathCallParts pastTheCap;
    pastTheCap.revokes = oneMore;
    EXPECT_EQ(caller.call(pastTheCap), kRetReply) << "a revoke past the cap refused the call";
    EXPECT_EQ(served(), 2u);
}

TEST_F(LoggedPath, TheServerClosesThePathAsItAnswersTheCallersLastCallButNotAfterARetry) {
    PathCallParts last;
    last.last = true;
    // Not granted, so not served: the caller goes through the driver, and
    // may still call on the path.
    EXPECT_EQ(answerOnPath(caller.path.get(), pathCallFrame(caller.handle + 100, 1, {}, last)), kRetPathRetry);
    EXPECT_EQ(caller.call({}), kRetReply);
    EXPECT_FALSE(closedByServer(caller.path.get()));
    // Answered: the server closes its end, and the caller need not wake it
    // to let go.
    EXPECT_EQ(caller.call(last), kRetReply);
    EXPECT_TRUE(awaitClosed(caller.path.get(), std::chrono::seconds(10)));
    EXPECT_EQ(served(), 2u);
}

TEST(PathServing, ALastCallWhoseReplyComesThroughTheDriverLeavesThePathOpen) {
    // A lookup's reply holds a reference, so it comes through the driver;
    // the path closing first would look to the caller like a lost call.
    RawClient client;
    ASSERT_TRUE(client.valid());
    PathRecord record{};
    UniqueFd path;
    ASSERT_TRUE(client.openPath(kContextManagerHandle, &record, &path));
    ASSERT_TRUE(path.valid());
    const wire::SipKey ticketKey{record.key[0], record.key[1]};
    const auto grants = client.carried();
    Parcel request;
    ASSERT_EQ(request.writeString16(String16("none.such")), kOk);
    PathCallParts last;
    last.last = true;
    last.grants = grants;
    last.ticket = {1, wire::ticketTag(ticketKey, 1)};
    // No word yet, so the driver keeps the reply until we claim it.
    EXPECT_FALSE(client.awaitWord().valid());
    const std::vector<uint8_t> frame = pathCallFrame(kContextManagerHandle, servicemanager::kLookup,
                                                     {request.data(), request.dataSize()}, last);
    ASSERT_EQ(::send(path.get(), frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
    std::vector<uint8_t> reply;
    uint32_t code = 0;
    do {
        ASSERT_EQ(client.read(&reply, 10'000), 0);
        wire::ByteReader in(reply);
        ASSERT_TRUE(in.take(&code));
        HeldReplyRecord held{};
        if (code == kRetPathHeld && in.take(&held)) {
            ASSERT_TRUE(client.sendCommand(kCmdClaimPathReply, held));
        }
    } while (code == kRetGrantToken || code == kRetPathHeld);
    EXPECT_EQ(code, kRetPathReply);
    EXPECT_TRUE(client.awaitWord().valid()) << "the word comes with the first reply kept";
    // Still open: a call whose reply holds no reference is answered on it.
    Parcel page;
    ASSERT_EQ(page.writeInt32(0), kOk);
    EXPECT_EQ(answerOnPath(path.get(), pathCallFrame(kContextManagerHandle, servicemanager::kList,
                                                     {page.data(), page.dataSize()})),
              kRetReply);
}

}  // namespace
}  // namespace binq::test
