// A caller's direct paths: when it asks the driver for one, and how it reads
// each answer a serving process may give on one.
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "CallerPaths.h"
#include "wire/Records.h"

namespace binq {
namespace {

using namespace protocol;

PathRecord pathRecord(uint32_t handle, uint64_t owner, status_t status = kOk) {
    PathRecord record{};
    record.handle = handle;
    record.path = owner;
    record.status = status;
    return record;
}

TEST(CallerPaths, APathIsAskedForOnTheThirdCallToAProcessAndOnlyOnce) {
    CallerPaths paths;
    // Owner not yet known: counted by handle.
    EXPECT_FALSE(paths.shouldAsk(0));
    EXPECT_FALSE(paths.shouldAsk(0));
    EXPECT_TRUE(paths.shouldAsk(0));
    EXPECT_FALSE(paths.shouldAsk(0));
    // Handles known to belong to one process count together: the first call
    // to the third handle is the third call to that process.
    paths.noteOwner(5, 42);
    paths.noteOwner(6, 42);
    paths.noteOwner(7, 42);
    EXPECT_FALSE(paths.shouldAsk(5));
    EXPECT_FALSE(paths.shouldAsk(7));
    EXPECT_TRUE(paths.shouldAsk(6));
    EXPECT_EQ(paths.pathFor(6), nullptr);
    // A refusal gives no path, and the handle is not asked for again.
    paths.onPath(pathRecord(6, 42, kInvalidOperation), UniqueFd());
    EXPECT_EQ(paths.pathFor(6), nullptr);
    EXPECT_FALSE(paths.shouldAsk(6));
}

TEST(CallerPaths, APathServesEveryHandleOfItsProcessUntilItBreaksOrTheHandleGoes) {
    CallerPaths paths;
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    const UniqueFd far(fds[1]);
    paths.noteOwner(7, 42);
    paths.onPath(pathRecord(0, 42), UniqueFd(fds[0]));
    DirectPath* path = paths.pathFor(0).get();
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(paths.pathFor(7).get(), path);
    EXPECT_EQ(paths.ownerOf(7), 42u);
    // A handle given back may come back naming another process's object;
    // the server hears of it ahead of the next call, once.
    paths.forgetHandle(7);
    EXPECT_EQ(paths.pathFor(7), nullptr);
    EXPECT_EQ(paths.takeRevokes(42), std::vector<uint32_t>{7});
    EXPECT_TRUE(paths.takeRevokes(42).empty());
    paths.drop(42);
    EXPECT_EQ(paths.pathFor(0), nullptr);
}

TEST(CallerPaths, GrantsWaitForACallToTheirProcessWhichCarriesItsOwnFirstAndABoundedNumber) {
    CallerPaths paths;
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    const UniqueFd far(fds[1]);
    paths.onPath(pathRecord(0, 42), UniqueFd(fds[0]));
    paths.onGrant({99, 90, 9, 0, 3});  // no path to carry it on
    EXPECT_TRUE(paths.takeGrants(99, 9).empty());
    // More than one call carries: the called handle's own grant comes first.
    const uint32_t count = CallerPaths::kMaxCarriedGrants + 10;
    for (uint32_t h = 1; h <= count; ++h) paths.onGrant({42, h * 10, h, 0, h});
    // A handle let go of is revoked ahead of the next call: its grant, not
    // yet carried, would get nothing and goes.
    paths.noteOwner(1, 42);
    paths.forgetHandle(1);
    const auto first = paths.takeGrants(42, count);
    ASSERT_EQ(first.size(), CallerPaths::kMaxCarriedGrants);
    EXPECT_EQ(std::tie(first[0].handle, first[0].node, first[0].tag),
              std::make_tuple(count, count * 10, uint64_t{count}));
    EXPECT_EQ(first[1].handle, 2u);
    const auto rest = paths.takeGrants(42, 0);
    ASSERT_EQ(rest.size(), 9u);
    EXPECT_EQ(rest.back().handle, count - 1);
    EXPECT_TRUE(paths.takeGrants(42, 0).empty()) << "a grant is carried once";
    // Kept for a process that is not called, they are bounded, oldest dropped.
    const uint32_t many = CallerPaths::kMaxPendingGrants + 100;
    for (uint32_t h = 1; h <= many; ++h) paths.onGrant({42, h, h, 0, h});
    size_t kept = 0;
    uint32_t oldest = many;
    for (auto taken = paths.takeGrants(42, 0); !taken.empty(); taken = paths.takeGrants(42, 0)) {
        kept += taken.size();
        oldest = std::min(oldest, taken.front().handle);
    }
    EXPECT_EQ(kept, CallerPaths::kMaxPendingGrants);
    EXPECT_EQ(oldest, 101u);
    paths.onGrant({42, 70, 7, 0, 1});
    paths.drop(42);
    EXPECT_TRUE(paths.takeGrants(42, 7).empty()) << "a broken path's grants go with it";
}

TEST(CallerPaths, RevokesWaitingPastTheirBoundDropThePathAndItsEndIsCutForTheServer) {
    CallerPaths paths;
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    const UniqueFd far(fds[1]);
    // The driver keeps a copy of our end: only a cut tells the server the
    // path is gone.
    const UniqueFd driversCopy(::dup(fds[0]));
    paths.onPath(pathRecord(0, 42), UniqueFd(fds[0]));
    for (uint32_t h = 1; h <= CallerPaths::kMaxPendingRevokes; ++h) {
        paths.noteOwner(h, 42);
        paths.forgetHandle(h);
    }
    ASSERT_NE(paths.pathFor(0), nullptr);
    paths.noteOwner(1000000, 42);
    paths.forgetHandle(1000000);
    EXPECT_EQ(paths.pathFor(0), nullptr);
    EXPECT_TRUE(paths.takeRevokes(42).empty());
    char byte = 0;
    EXPECT_EQ(::recv(far.get(), &byte, 1, MSG_DONTWAIT), 0) << "the server reads the end of the path";
    // And the process may be offered a path again once it calls again.
    EXPECT_FALSE(paths.shouldAsk(0));
    EXPECT_FALSE(paths.shouldAsk(0));
    EXPECT_TRUE(paths.shouldAsk(0));
}

TEST(CallerPaths, PastTheBoundAPathHandedOverGoesAfterItsCallAndOneAskedForPushesOutTheOldest) {
    CallerPaths paths;
    // Far ends, as the servers hold them: each reads the end of its path
    // once the caller lets go of it.
    std::vector<UniqueFd> far;
    const auto give = [&](uint32_t handle, uint64_t owner) {
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        far.emplace_back(fds[1]);
        paths.noteOwner(handle, owner);
        paths.onPath(pathRecord(handle, owner), UniqueFd(fds[0]));
    };
    const auto ended = [&](size_t i) {
        char byte = 0;
        return ::recv(far[i].get(), &byte, 1, MSG_DONTWAIT) == 0;
    };
    for (uint32_t i = 0; i < CallerPaths::kMaxKeptPaths; ++i) give(i + 1, 100 + i);
    (void)paths.pathFor(2);  // owner 101 used last: 100 is the oldest
    EXPECT_TRUE(paths.takeRetired().empty());
    // One more comes with an object: kept for its call, the others stay.
    give(500, 500);
    ASSERT_NE(paths.pathFor(500), nullptr);
    EXPECT_TRUE(paths.takeRetired().empty());
    paths.answered(101);
    EXPECT_TRUE(paths.takeRetired().empty()) << "a path within the bound stays after its call";
    paths.answered(500);
    EXPECT_EQ(paths.pathFor(500), nullptr);
    paths.takeRetired().clear();
    EXPECT_TRUE(ended(CallerPaths::kMaxKeptPaths)) << "cut for its server as it goes";
    EXPECT_FALSE(ended(0));
    // One handed over and never called goes when the next one comes.
    give(501, 501);
    give(502, 502);
    EXPECT_EQ(paths.pathFor(501), nullptr);
    paths.takeRetired().clear();
    EXPECT_TRUE(ended(CallerPaths::kMaxKeptPaths + 1));
    paths.answered(502);
    paths.takeRetired().clear();
    // One asked for (the third call through the driver) is kept, and the
    // path used longest ago goes for it, its call or not.
    paths.noteOwner(600, 600);
    for (int call = 0; call < 3; ++call) (void)paths.shouldAsk(600);
    give(600, 600);
    paths.answered(600);
    EXPECT_NE(paths.pathFor(600), nullptr);
    EXPECT_EQ(paths.pathFor(1), nullptr) << "owner 100's";
    EXPECT_NE(paths.pathFor(2), nullptr);
    EXPECT_EQ(paths.takeRetired().size(), 1u);
    EXPECT_TRUE(ended(0));
}

// A serving process scripted to read one call and write answer.
class DirectPathTest : public testing::Test {
protected:
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        path = std::make_unique<DirectPath>(UniqueFd(fds[0]), kKey);
        server.reset(fds[1]);
    }
    // Calls handle 3 with "ping" while the server answers with answer (a
    // whole frame; empty to close instead).
    DirectPath::Outcome callWith(const std::vector<uint8_t>& answer) {
        std::thread peer([&] {
            wire::FrameReader reader(kMaxFrameSize);
            std::vector<uint8_t> call;
            if (reader.next(server.get(), &call, 5000) != 0) return;
            received = call;
            if (answer.empty()) {
                server.reset();
            } else {
                (void)wire::writeAll(server.get(), answer);
            }
        });
        Parcel data;
        EXPECT_EQ(data.writeString16(String16("ping")), kOk);
        const DirectPath::Outcome outcome =
            path->send(3, 9, 0, data) != 0 ? path->receive(&reply, &status) : DirectPath::Outcome::kBroken;
        peer.join();
        return outcome;
    }
    static std::vector<uint8_t> replyFrame(status_t replyStatus, const std::string& bytes, uint32_t objects = 0) {
        TransactionRecord record{};
        record.status = replyStatus;
        std::vector<uint32_t> offsets(objects, 0);
        wire::FrameBuilder frame;
        auto out = frame.writer();
        wire::putTransaction(out, kRetReply, record,
                             std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
                             offsets);
        return frame.finish();
    }
    static std::vector<uint8_t> codeFrame(uint32_t code) {
        wire::FrameBuilder frame;
        frame.writer().put(code).put(uint32_t{0});
        return frame.finish();
    }

    static constexpr wire::SipKey kKey{0x0123456789abcdef, 0xfedcba9876543210};
    // Reads the ticket in front of a call and checks it is the n'th.
    static void expectTicket(wire::ByteReader& in, uint64_t n) {
        uint32_t code = 0;
        PathTicket ticket{};
        ASSERT_TRUE(in.take(&code) && in.take(&ticket));
        EXPECT_EQ(code, kCmdPathTicket);
        EXPECT_EQ(ticket.seq, n);
        EXPECT_EQ(ticket.tag, wire::ticketTag(kKey, n));
    }

    std::unique_ptr<DirectPath> path;
    UniqueFd server;
    std::vector<uint8_t> received;
    Parcel reply;
    status_t status = 1;
};

TEST_F(DirectPathTest, ACallGoesOutAsATransactionAndItsReplyComesBack) {
    EXPECT_EQ(callWith(replyFrame(kOk, std::string("abcd", 4))), DirectPath::Outcome::kReplied);
    EXPECT_EQ(status, kOk);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply.data()), reply.dataSize()), "abcd");
    wire::ByteReader in(received);
    expectTicket(in, 1);
    uint32_t code = 0;
    wire::TransactionView view;
    ASSERT_TRUE(in.take(&code) && wire::takeTransaction(in, &view) && in.atEnd());
    EXPECT_EQ(code, kCmdTransaction);
    EXPECT_EQ(view.record.target, 3u);
    EXPECT_EQ(view.record.code, 9u);
    EXPECT_EQ(view.record.flags, 0u);
    EXPECT_EQ(view.record.objectCount, 0u);
}

TEST_F(DirectPathTest, RevokesThenGrantsThenATicketGoAheadOfTheCallInItsFrameWithItsFlags) {
    const GrantRecord grants[] = {{42, 70, 7, 0, 1}, {42, 80, 8, 0, 2}};
    const uint32_t revokes[] = {5, 6};
    ASSERT_EQ(path->send(1, 1, 0, Parcel()), 1u);
    ASSERT_EQ(path->send(3, 9, 0x30, Parcel(), grants, revokes), 2u);
    wire::FrameReader reader(kMaxFrameSize);
    std::vector<uint8_t> call;
    ASSERT_EQ(reader.next(server.get(), &call, 5000), 0);
    ASSERT_EQ(reader.next(server.get(), &call, 5000), 0);
    wire::ByteReader in(call);
    for (const uint32_t sent : revokes) {
        uint32_t code = 0;
        uint32_t got[2] = {1, 1};
        ASSERT_TRUE(in.take(&code) && in.take(&got));
        EXPECT_EQ(std::tie(code, got[0], got[1]), std::make_tuple(kCmdPathRevoke, sent, 0u));
    }
    for (const GrantRecord& sent : grants) {
        uint32_t code = 0;
        GrantRecord got{};
        ASSERT_TRUE(in.take(&code) && in.take(&got));
        EXPECT_EQ(code, kCmdPathGrant);
        EXPECT_EQ(std::tie(got.path, got.node, got.handle, got.tag),
                  std::make_tuple(0u, sent.node, sent.handle, sent.tag));
    }
    expectTicket(in, 2);
    uint32_t code = 0;
    wire::TransactionView view;
    ASSERT_TRUE(in.take(&code) && wire::takeTransaction(in, &view) && in.atEnd());
    EXPECT_EQ(std::tie(code, view.record.target, view.record.code, view.record.flags),
              std::make_tuple(kCmdTransaction, 3u, 9u, 0x30u));
}

TEST_F(DirectPathTest, AFailedCallCarriesItsStatusAndNoData) {
    EXPECT_EQ(callWith(replyFrame(kUnknownTransaction, "")), DirectPath::Outcome::kReplied);
    EXPECT_EQ(status, kUnknownTransaction);
    EXPECT_EQ(reply.dataSize(), 0u);
}

TEST_F(DirectPathTest, ACallNotGrantedIsToBeRetriedThroughTheDriver) {
    EXPECT_EQ(callWith(codeFrame(kRetPathRetry)), DirectPath::Outcome::kRetry);
}

TEST_F(DirectPathTest, AClosedEndLosesTheCallAndObjectRecordsOrAnUnknownAnswerBreakThePath) {
    // Only the driver may hand us object records.
    EXPECT_EQ(callWith(replyFrame(kOk, std::string(24, '\0'), 1)), DirectPath::Outcome::kBroken);
    EXPECT_EQ(callWith(codeFrame(kRetDeadBinder)), DirectPath::Outcome::kBroken);
    EXPECT_EQ(callWith({}), DirectPath::Outcome::kLost);
}

}  // namespace
}  // namespace binq
