// Local processes that misbehave on purpose, many at once and as an
// unprivileged user where the test may switch to one: callers that send
// calls ahead on a path and read their answers a trickle at a time, that
// keep paths after leaving the driver, that send frames up to their last
// bytes on paths and on the driver. Meanwhile an honest binq is served at
// once, and once they leave every platform process is back where it was.
// Each case needs a process of its own (as ctest runs them): the attackers
// it forks must not inherit a connection an earlier case opened.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <memory>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/ChildProcess.h"
#include "platform/LocalBinder.h"
#include "platform/Parcel.h"
#include "platform/String16.h"
#include "tests/support/FixtureProcess.h"
#include "tests/support/PlatformProbe.h"
#include "tests/support/Subprocess.h"
#include "wire/DriverAddress.h"
#include "wire/Records.h"
#include "wire/ServiceManagerCodes.h"

namespace binq::test {

using namespace protocol;

namespace {

// How long an attacker keeps at it at most, whatever the test does.
constexpr int kAttackLimitMs = 20000;
constexpr int kEachKind = 16;

// In an attacker: says it has looked up what it needs and waits until the
// test lets its group go, so that the harm of one does not hold up the
// lookups of others of the same uid. Does nothing in other processes.
std::function<void()> gLookedUp = [] {};

// An attacker: switches to an unprivileged user when it can, does its
// harm, says so on ready, and holds on until stop closes.
class Attackers {
public:
    Attackers() {
        mValid = makePipe(&mReadyRead, &mReadyWrite) == 0 && makePipe(&mStopRead, &mStopWrite) == 0 &&
                 makePipe(&mLookedUpRead, &mLookedUpWrite) == 0 && makePipe(&mGoRead, &mGoWrite) == 0;
    }

    // attack returns false when it could not do its harm; it must leave
    // what it holds open until it returns from hold().
    bool start(const std::function<bool(const std::function<void()>& hold)>& attack) {
        ChildProcess child;
        const int readyFd = mReadyWrite.get();
        const int stopFd = mStopRead.get();
        const int lookedUpFd = mLookedUpWrite.get();
        const int goFd = mGoRead.get();
        const int status = child.fork([&] {
            mStopWrite.reset();
            mGoWrite.reset();
            gLookedUp = [&] {
                const char byte = 1;
                (void)!::write(lookedUpFd, &byte, 1);
                pollfd until{goFd, POLLIN, 0};
                (void)::poll(&until, 1, kAttackLimitMs);
            };
            // Unprivileged where we may choose: the caps that bound a user
            // must hold for nobody too.
            if (::geteuid() == 0 &&
                (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                 ::setresuid(65534, 65534, 65534) != 0))
                return 3;
            const auto hold = [&] {
                const char byte = 1;
                (void)!::write(readyFd, &byte, 1);
                pollfd until{stopFd, POLLIN, 0};
                (void)::poll(&until, 1, kAttackLimitMs);
            };
            return attack(hold) ? 0 : 1;
        });
        if (status != 0) return false;
        mChildren.push_back(std::move(child));
        return true;
    }
    // Waits until every attacker started says it is at work; false when one
    // gave up first or they take longer than thirty seconds.
    bool awaitReady() { return awaitCount(mReadyRead, &mReady, mChildren.size()); }
    // Waits until count attackers have looked up what they need, then lets
    // them all go at once.
    bool lookedUpThenGo(size_t count) {
        size_t lookedUp = 0;
        const bool all = awaitCount(mLookedUpRead, &lookedUp, count);
        mGoWrite.reset();
        return all;
    }
    // Lets them go and reaps them; how many said they could not do harm.
    int stop() {
        mStopWrite.reset();
        int failed = 0;
        for (ChildProcess& child : mChildren) failed += exitCodeOf(child.wait()) != 0;
        mChildren.clear();
        mReady = 0;
        return failed;
    }
    bool valid() const { return mValid; }

private:
    // A bound for a child that never says so, not a time to meet: an
    // attacker the driver has stopped reading takes up to a second a write.
    static bool awaitCount(const UniqueFd& from, size_t* counted, size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (*counted < count && std::chrono::steady_clock::now() < deadline) {
            pollfd p{from.get(), POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char bytes[64];
            const ssize_t n = ::read(from.get(), bytes, sizeof bytes);
            if (n > 0) *counted += static_cast<size_t>(n);
        }
        return *counted == count;
    }

    bool mValid = false;
    size_t mReady = 0;
    UniqueFd mReadyRead, mReadyWrite, mStopRead, mStopWrite, mLookedUpRead, mLookedUpWrite, mGoRead, mGoWrite;
    std::vector<ChildProcess> mChildren;
};

// Sends calls ahead on a path to handle's process as long as the socket
// takes them, then reads what comes back a few KiB every second.
bool sendAheadAndTrickle(const std::string& service, uint32_t code, size_t dataSize,
                         const std::function<void()>& hold) {
    RawClient raw;
    const uint32_t handle = service.empty() ? kContextManagerHandle : raw.lookup(service);
    PathRecord record{};
    UniqueFd path;
    if (!raw.valid() || (!service.empty() && handle == 0) || !raw.openPath(handle, &record, &path) ||
        !path.valid())
        return false;
    const std::vector<GrantRecord> grants = raw.carried();
    if (::fcntl(path.get(), F_SETFL, O_NONBLOCK) != 0) return false;
    // Calls go ahead whenever the socket takes one, and what comes back is
    // read a few KiB a second, both for as long as we hold.
    std::atomic<bool> attacking{true};
    std::thread sender([&] {
        for (uint64_t seq = 1; attacking; ++seq) {
            PathCallParts parts;
            if (seq == 1) parts.grants = grants;
            parts.ticket = PathTicket{seq, 0};
            const auto frame = pathCallFrame(handle, code, std::vector<uint8_t>(dataSize, 0x42), parts);
            std::span<const uint8_t> rest(frame);
            while (attacking && !rest.empty()) {
                const ssize_t n = ::send(path.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
                if (n > 0) {
                    rest = rest.subspan(static_cast<size_t>(n));
                    continue;
                }
                if (n < 0 && errno != EAGAIN && errno != EINTR) return;
                pollfd p{path.get(), POLLOUT, 0};
                (void)::poll(&p, 1, 100);
            }
        }
    });
    std::thread trickle([&] {
        char chunk[4096];
        while (attacking) {
            (void)!::recv(path.get(), chunk, sizeof chunk, MSG_DONTWAIT);
            ::usleep(1000 * 1000);
        }
    });
    // Long enough for the answers to pile up past what the socket holds.
    ::usleep(500 * 1000);
    hold();
    attacking = false;
    sender.join();
    trickle.join();
    return true;
}

// Opens paths to the service manager, each from a driver connection it
// then closes, and keeps them all.
bool hoardPaths(int count, const std::function<void()>& hold) {
    std::vector<UniqueFd> kept;
    for (int i = 0; i < count; ++i) {
        RawClient raw;
        PathRecord record{};
        UniqueFd path;
        if (!raw.valid() || !raw.openPath(kContextManagerHandle, &record, &path)) return false;
        if (path.valid()) kept.push_back(std::move(path));
    }
    hold();
    return true;
}

// A frame's header announcing a whole frame, and all of it but its last bytes.
std::vector<uint8_t> halfFrame() {
    const uint32_t length = kMaxDataSize;
    std::vector<uint8_t> bytes(sizeof length + length - 16, 0x33);
    std::memcpy(bytes.data(), &length, sizeof length);
    return bytes;
}

// Writes what the peer takes of bytes within a second: a peer over its
// budget may stop reading, or close.
void writeWhatGoes(int fd, std::span<const uint8_t> bytes) {
    if (::fcntl(fd, F_SETFL, O_NONBLOCK) != 0) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!bytes.empty() && std::chrono::steady_clock::now() < deadline) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n > 0) {
            bytes = bytes.subspan(static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) return;
        pollfd p{fd, POLLOUT, 0};
        (void)::poll(&p, 1, 50);
    }
}

bool halfFrameOnPath(const std::string& service, const std::function<void()>& hold) {
    RawClient raw;
    const uint32_t handle = raw.lookup(service);
    PathRecord record{};
    UniqueFd path;
    if (!raw.valid() || handle == 0 || !raw.openPath(handle, &record, &path) || !path.valid()) return false;
    // The server may close the path once it is over its budget: that is
    // the point, not a failure of the attack.
    writeWhatGoes(path.get(), halfFrame());
    hold();
    return true;
}

bool halfFrameOnDriver(const std::function<void()>& hold) {
    RawClient raw;
    if (!raw.valid()) return false;
    writeWhatGoes(raw.fd(), halfFrame());
    hold();
    return true;
}

// Writes to every fd what its peer takes of its bytes, all at once, for at
// most a second: a sender the driver has stopped reading finds its socket
// full, which is the point.
void writeEachWhatGoes(const std::vector<int>& fds, const std::vector<std::span<const uint8_t>>& parts) {
    std::vector<std::span<const uint8_t>> left = parts;
    for (const int fd : fds) (void)::fcntl(fd, F_SETFL, O_NONBLOCK);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() < deadline) {
        std::vector<pollfd> waiting;
        for (size_t i = 0; i < fds.size(); ++i) {
            const ssize_t n = left[i].empty() ? 0 : ::send(fds[i], left[i].data(), left[i].size(), MSG_NOSIGNAL);
            if (n > 0) left[i] = left[i].subspan(static_cast<size_t>(n));
            else if (n < 0 && errno != EAGAIN && errno != EINTR) left[i] = {};
            if (!left[i].empty()) waiting.push_back(pollfd{fds[i], POLLOUT, 0});
        }
        if (waiting.empty()) return;
        (void)::poll(waiting.data(), waiting.size(), 50);
    }
}

// Opens connections to the driver and sends a call of 1 MiB to service (the
// service manager when empty) on each, all but their last bytes first, then
// those; reads nothing back.
bool burstOfCalls(const std::string& service, int connections, const std::function<void()>& hold) {
    std::vector<RawClient> clients(static_cast<size_t>(connections));
    std::vector<std::vector<uint8_t>> frames;
    std::vector<int> fds;
    for (RawClient& raw : clients) {
        const uint32_t handle = service.empty() ? kContextManagerHandle : raw.lookup(service);
        if (!raw.valid() || (!service.empty() && handle == 0)) return false;
        frames.push_back(transactionFrame(handle, 1, std::vector<uint8_t>(kMaxDataSize, 0x5a)));
        fds.push_back(raw.fd());
    }
    if (!service.empty()) gLookedUp();
    std::vector<std::span<const uint8_t>> heads, tails;
    for (const auto& frame : frames) {
        heads.push_back(std::span<const uint8_t>(frame).first(frame.size() - 4));
        tails.push_back(std::span<const uint8_t>(frame).last(4));
    }
    writeEachWhatGoes(fds, heads);
    writeEachWhatGoes(fds, tails);
    hold();
    return true;
}

// Makes calls that the driver must answer late: on each connection, rounds
// of a 1 MiB echo and a call to a service that hangs, in one frame, so that
// each echo's answer waits behind a call that is not answered.
bool answersHeldBehindHangs(int connections, int rounds, const std::function<void()>& hold) {
    std::vector<RawClient> clients(static_cast<size_t>(connections));
    std::vector<std::pair<uint32_t, uint32_t>> handles;
    for (RawClient& raw : clients) {
        handles.emplace_back(raw.lookup("ab.echo"), raw.lookup("ab.hang"));
        if (!raw.valid() || handles.back().first == 0 || handles.back().second == 0) return false;
    }
    gLookedUp();
    for (size_t i = 0; i < clients.size(); ++i) {
        RawClient& raw = clients[i];
        const auto [echo, hang] = handles[i];
        for (int round = 0; round < rounds; ++round) {
            std::vector<uint8_t> frame = transactionFrame(echo, 1, std::vector<uint8_t>(kMaxDataSize - 1024, 0x6b));
            const std::vector<uint8_t> hanging = transactionFrame(hang, 1, {});
            frame.insert(frame.end(), hanging.begin() + 4, hanging.end());
            const auto length = static_cast<uint32_t>(frame.size() - 4);
            std::memcpy(frame.data(), &length, sizeof length);
            writeEachWhatGoes({raw.fd()}, {frame});
        }
    }
    hold();
    return true;
}

// Registers name as a service of a raw connection that serves paths, and
// hands back the intake the driver gives it for its paths' notices.
bool registerRaw(RawClient& raw, const std::string& name, UniqueFd* intake) {
    Parcel request;
    if (!raw.sendCommand(kCmdServePaths, uint32_t{0}) || request.writeString16(String16(name.c_str())) != kOk)
        return false;
    std::vector<uint8_t> data(request.data(), request.data() + request.dataSize());
    const auto at = static_cast<uint32_t>(data.size());
    wire::ByteWriter(&data).put(ObjectRecord{kObjectBinder, 0, 1, 1}).put(int32_t{0});
    TransactionRecord record{};
    record.target = kContextManagerHandle;
    record.code = servicemanager::kAdd;
    wire::FrameBuilder frame;
    auto out = frame.writer();
    wire::putTransaction(out, kCmdTransaction, record, data, std::vector<uint32_t>{at});
    if (wire::writeAll(raw.fd(), frame.finish()) != 0) return false;
    for (std::vector<uint8_t> reply; raw.read(&reply, 10000) == 0;) {
        wire::ByteReader in(reply);
        uint32_t code = 0;
        if (!in.take(&code)) return false;
        if (code == kRetPathIntake) *intake = raw.takeFd();
        if (code != kRetReply) continue;
        wire::TransactionView view;
        return wire::takeTransaction(in, &view) && view.record.status == kOk && intake->valid();
    }
    return false;
}

// A service that answers every call twice: on the path it came by, and then
// again, replays times, through the driver with the call's ticket, 1 MiB
// each time, to flood the caller it answered. Calls through the driver it
// answers once. False when no call came on a path.
bool answersTwice(const std::string& name, int replays, const std::function<void()>& hold) {
    RawClient raw;
    UniqueFd intake;
    if (!raw.valid() || !registerRaw(raw, name, &intake)) return false;
    std::atomic<bool> stop{false};
    std::atomic<int> replayed{0};
    std::thread serving([&] {
        wire::FrameReader intakeReader(kMaxFrameSize);
        struct Path {
            UniqueFd fd;
            uint64_t caller;
            wire::FrameReader reader{kMaxFrameSize};
        };
        std::vector<std::unique_ptr<Path>> paths;
        const std::vector<uint8_t> flood(kMaxDataSize - 1024, 0x4c);
        const auto answer = [](uint32_t command, const TransactionRecord& call, std::span<const uint8_t> data,
                               const PathTicket* ticket) {
            TransactionRecord record{};
            record.code = call.code;
            record.node = call.node;
            wire::FrameBuilder frame;
            auto out = frame.writer();
            if (ticket != nullptr) wire::putTransaction(out, command, *ticket, record, data, {});
            else wire::putTransaction(out, command, record, data, {});
            return frame.finish();
        };
        while (!stop) {
            std::vector<pollfd> fds{{raw.fd(), POLLIN, 0}, {intake.get(), POLLIN, 0}};
            for (const auto& path : paths) fds.push_back({path->fd.get(), POLLIN, 0});
            if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
            std::vector<uint8_t> frame;
            if (fds[0].revents != 0 && raw.read(&frame, 0) == 0) {
                wire::ByteReader in(frame);
                uint32_t code = 0;
                wire::TransactionView call;
                if (in.take(&code) && code == kRetTransaction && wire::takeTransaction(in, &call))
                    (void)wire::writeAll(raw.fd(), answer(kCmdReply, call.record, {}, nullptr));
            }
            if (fds[1].revents != 0 && intakeReader.next(intake.get(), &frame, 0) == 0) {
                wire::ByteReader in(frame);
                uint32_t code = 0;
                PathRecord opened{};
                if (in.take(&code) && code == kRetPathOpened && in.take(&opened))
                    paths.push_back(std::unique_ptr<Path>(new Path{intakeReader.takeFd(), opened.path}));
            }
            // Only the paths polled: one just opened waits for the next round.
            for (size_t i = 0; i + 2 < fds.size(); ++i) {
                if (fds[2 + i].revents == 0 || paths[i]->reader.next(paths[i]->fd.get(), &frame, 0) != 0) continue;
                // Whatever comes in front of the ticket, then the call.
                wire::ByteReader in(frame);
                PathTicket ticket{};
                GrantRecord grant{};
                std::array<uint32_t, 2> revoke{};
                uint32_t last = 0;
                wire::TransactionView call;
                for (uint32_t code = 0; in.take(&code) && code != kCmdTransaction;) {
                    if (code == kCmdPathTicket) (void)in.take(&ticket);
                    else if (code == kCmdPathGrant) (void)in.take(&grant);
                    else if (code == kCmdPathRevoke) (void)in.take(&revoke);
                    else (void)in.take(&last);
                }
                if (!wire::takeTransaction(in, &call)) continue;
                TransactionRecord caller = call.record;
                caller.node = paths[i]->caller;
                if (wire::writeAll(paths[i]->fd.get(), answer(kRetReply, call.record, {}, nullptr)) != 0) continue;
                for (int n = 0; n < replays; ++n)
                    writeWhatGoes(raw.fd(), answer(kCmdPathReply, caller, flood, &ticket));
                ++replayed;
            }
        }
    });
    hold();
    stop = true;
    serving.join();
    return replayed > 0;
}

// Opens as many connections to the driver as it can, up to count, and keeps them.
bool hoardConnections(int count, const std::function<void()>& hold) {
    std::vector<UniqueFd> kept;
    for (int i = 0; i < count; ++i) {
        UniqueFd fd = wire::connectToDriver();
        if (fd.valid()) kept.push_back(std::move(fd));
    }
    hold();
    return true;
}

// Runs an honest binq command and how long it took; its exit status goes
// to *status.
std::chrono::milliseconds timed(const std::vector<std::string>& args, int* status) {
    std::vector<std::string> argv{binqPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto start = std::chrono::steady_clock::now();
    *status = runProgram(argv, 30).status;
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

void expectHonestBinqServed(const std::string& when) {
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"check", "ab.echo"}, {"list"}, {"call", "ab.echo", "1", "i32", "5"}}) {
        int status = -1;
        const auto took = timed(args, &status);
        EXPECT_EQ(status, 0) << when << ": binq " << args[0];
        EXPECT_LT(took.count(), 1000) << when << ": binq " << args[0] << " took " << took.count() << " ms";
    }
}

TEST(Abuse, ManyMisbehavingCallersHoldUpNoHonestCommandAndLeaveNothingBehind) {
#ifdef __SANITIZE_THREAD__
    // Its bounds are in seconds for 64 processes at once, which a build
    // that checks every memory access cannot keep; the races it could show
    // are the serving threads', which the other cases here run.
    GTEST_SKIP() << "timed for 64 processes at full speed";
#endif
    FixtureProcess fixture;
    ASSERT_TRUE(fixture.start({"--service", "ab.echo"}));
    const pid_t driver = driverPid();
    const pid_t manager = findProcess("svcmgr");
    ASSERT_GT(driver, 0);
    ASSERT_GT(manager, 0);
    const pid_t processes[] = {driver, manager, fixture.pid()};
    const char* names[] = {"binderd", "svcmgr", "fixture-host"};
    int fdsBefore[3];
    long memoryBefore[3];
    for (int i = 0; i < 3; ++i) {
        fdsBefore[i] = openFds(processes[i]);
        memoryBefore[i] = residentKb(processes[i]);
    }

    Attackers attackers;
    ASSERT_TRUE(attackers.valid());
    for (int i = 0; i < kEachKind; ++i) {
        ASSERT_TRUE(attackers.start([](const auto& hold) { return hoardPaths(40, hold); }));
        ASSERT_TRUE(attackers.start([](const auto& hold) { return halfFrameOnPath("ab.echo", hold); }));
        ASSERT_TRUE(attackers.start([](const auto& hold) { return halfFrameOnDriver(hold); }));
    }
    ASSERT_TRUE(attackers.awaitReady());
    // Last, as they jam whatever lets them: large echoes from a service,
    // whose answers pile up unread, and pings to the service manager.
    for (int i = 0; i < kEachKind / 2; ++i) {
        ASSERT_TRUE(attackers.start([](const auto& hold) {
            return sendAheadAndTrickle("ab.echo", 1, 64 * 1024, hold);
        }));
    }
    ASSERT_TRUE(attackers.awaitReady());
    for (int i = 0; i < kEachKind / 2; ++i) {
        ASSERT_TRUE(attackers.start([](const auto& hold) {
            return sendAheadAndTrickle("", LocalBinder::kPing, 0, hold);
        }));
    }
    ASSERT_TRUE(attackers.awaitReady());
    expectHonestBinqServed("under attack");
    // A path's time limit for a half frame passes; still served, and the
    // platform holds no more than its caps allow.
    ::usleep(6 * 1000 * 1000);
    expectHonestBinqServed("after the half frames' time limit");
    EXPECT_LE(openFds(manager), fdsBefore[1] + 256 + 16) << "svcmgr's descriptors while paths are hoarded";
    EXPECT_EQ(attackers.stop(), 0);

    for (int i = 0; i < 3; ++i) {
        EXPECT_LE(settledFds(processes[i], fdsBefore[i]), fdsBefore[i])
            << names[i] << "'s descriptors: " << describeFds(processes[i]);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        // Memory the attackers made it take is given back, bar allocator
        // slack; a sanitized process keeps freed memory on purpose.
        EXPECT_LE(residentKb(processes[i]), memoryBefore[i] + 8 * 1024) << names[i] << "'s memory";
#else
        (void)memoryBefore[i];
#endif
    }
    expectHonestBinqServed("after the attack");
}

TEST(Abuse, BurstsHeldAnswersAndHoardedConnectionsTakeNoOneOffTheAir) {
    // What each uid makes the driver hold is charged to it, and the one
    // over a cap is slowed or refused: a burst of calls at the service
    // manager from many connections, answers made to wait behind calls
    // that hang, every connection a uid can open, and a service that
    // answers each call twice, all at once from 64 unprivileged processes,
    // leave root's binq served, and the liar's caller too.
#ifdef __SANITIZE_THREAD__
    // 64 processes forked from a checked test program; the races it could
    // show are the driver's one thread's, which has none to race with.
    GTEST_SKIP() << "64 processes at once";
#endif
    FixtureProcess fixture, hanging;
    ASSERT_TRUE(fixture.start({"--service", "ab.echo"}));
    // Threads enough for every hanging call, so that a listing's query of
    // its descriptor finds one free.
    ASSERT_TRUE(hanging.start({"--threads", "256", "--service", "ab.hang", "--reply", "hang:20000"}));
    const pid_t driver = driverPid();
    const pid_t manager = findProcess("svcmgr");
    ASSERT_GT(driver, 0);
    ASSERT_GT(manager, 0);
    // This process's connection and its path to ab.echo, which stay, are
    // counted in what the driver holds before.
    const sp<IBinder> echo = lookup("ab.echo");
    ASSERT_TRUE(echo != nullptr && echoes(echo, 40));
    const int fdsBefore = openFds(driver);
    const long memoryBefore = residentKb(driver);

    Attackers attackers;
    ASSERT_TRUE(attackers.valid());
    // The liar goes first, while its uid can still connect.
    ASSERT_TRUE(attackers.start([](const auto& hold) { return answersTwice("ab.liar", 20, hold); }));
    ASSERT_TRUE(attackers.awaitReady());
    // Those that look services up go first, and only once all of them have:
    // the bursts at the service manager took it down before calls were
    // charged to their senders, and all share one uid, whose harm its own
    // later lookups would wait behind.
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(attackers.start([](const auto& hold) { return burstOfCalls("ab.echo", 2, hold); }));
    for (int i = 0; i < 16; ++i)
        ASSERT_TRUE(attackers.start([](const auto& hold) { return answersHeldBehindHangs(2, 6, hold); }));
    ASSERT_TRUE(attackers.lookedUpThenGo(8 + 16));
    ASSERT_TRUE(attackers.awaitReady());
    for (int i = 0; i < 24; ++i)
        ASSERT_TRUE(attackers.start([](const auto& hold) { return burstOfCalls("", 2, hold); }));
    ASSERT_TRUE(attackers.awaitReady());
    for (int i = 0; i < 15; ++i)
        ASSERT_TRUE(attackers.start([](const auto& hold) { return hoardConnections(200, hold); }));
    ASSERT_TRUE(attackers.awaitReady());

    // One call to the liar, on a path; then this process reads nothing for
    // a while, as a caller busy elsewhere would. The 20 MiB of answers the
    // liar sends after through the driver would pass what the driver keeps
    // for one client, and cost it its connection.
    const sp<IBinder> liar = lookup("ab.liar");
    ASSERT_NE(liar, nullptr);
    Parcel request, answer;
    EXPECT_EQ(liar->sendTransaction(1, request, &answer, 0), kOk);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_TRUE(echoes(echo, 41)) << "the liar's caller was taken off the air";

    // Each must finish, within a bound far past any honest run's time; how
    // long each took is printed, for the record, not judged here.
    const auto expectServed = [](const char* when) {
        for (const auto& args : std::vector<std::vector<std::string>>{
                 {"check", "ab.echo"}, {"list"}, {"call", "ab.echo", "1", "i32", "5"}}) {
            int status = -1;
            const auto took = timed(args, &status);
            EXPECT_EQ(status, 0) << "binq " << args[0] << " " << when;
            std::fprintf(stderr, "binq %s %s: %lld ms\n", args[0].c_str(), when, static_cast<long long>(took.count()));
        }
    };
    expectServed("under attack");
    // The driver holds what its budgets allow (128 MiB in all), and each
    // connection's input buffer, one frame at most; its descriptors, the
    // connections one uid may have beside the platform's.
    EXPECT_LE(openFds(driver), fdsBefore + 128 + 16) << "binderd's descriptors under attack";
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    EXPECT_LE(residentKb(driver), memoryBefore + (128 + 128 + 16) * 1024) << "binderd's memory under attack";
#endif
    EXPECT_EQ(attackers.stop(), 0);
    EXPECT_EQ(::kill(manager, 0), 0) << "svcmgr was taken off the air";
    EXPECT_EQ(::kill(fixture.pid(), 0), 0) << "ab.echo's host was taken off the air";
    EXPECT_LE(settledFds(driver, fdsBefore), fdsBefore) << "binderd's descriptors after";
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    EXPECT_LE(residentKb(driver), memoryBefore + 16 * 1024) << "binderd's memory after";
#else
    (void)memoryBefore;
#endif
    expectServed("after the attack");
}

}  // namespace
}  // namespace binq::test
