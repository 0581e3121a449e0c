// A caller's direct paths: when it asks the driver for one, and how it reads
// each answer a serving process may give on one.
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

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
    DirectPath* path = paths.pathFor(0);
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(paths.pathFor(7), path);
    EXPECT_EQ(paths.ownerOf(7), 42u);
    // A handle given back may come back naming another process's object.
    paths.forgetHandle(7);
    EXPECT_EQ(paths.pathFor(7), nullptr);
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
    // A handle let go of keeps its grant: it may come back in a reply on its way.
    paths.noteOwner(1, 42);
    paths.forgetHandle(1);
    const auto first = paths.takeGrants(42, count);
    ASSERT_EQ(first.size(), CallerPaths::kMaxCarriedGrants);
    EXPECT_EQ(std::tie(first[0].handle, first[0].node, first[0].tag),
              std::make_tuple(count, count * 10, uint64_t{count}));
    EXPECT_EQ(first[1].handle, 1u);
    const auto rest = paths.takeGrants(42, 0);
    ASSERT_EQ(rest.size(), 10u);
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

// A serving process scripted to read one call and write answer.
class DirectPathTest : public testing::Test {
protected:
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        path = std::make_unique<DirectPath>(UniqueFd(fds[0]));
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
            path->send(3, 9, data) ? path->receive(&reply, &status) : DirectPath::Outcome::kBroken;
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
    uint32_t code = 0;
    PathTicket ticket{};
    ASSERT_TRUE(in.take(&code) && in.take(&ticket));
    EXPECT_EQ(code, kCmdPathTicket);
    EXPECT_EQ(ticket.seq, 1u) << "a path's calls count from 1";
    wire::TransactionView view;
    ASSERT_TRUE(in.take(&code) && wire::takeTransaction(in, &view) && in.atEnd());
    EXPECT_EQ(code, kCmdTransaction);
    EXPECT_EQ(view.record.target, 3u);
    EXPECT_EQ(view.record.code, 9u);
    EXPECT_EQ(view.record.flags, 0u);
    EXPECT_EQ(view.record.objectCount, 0u);
}

TEST_F(DirectPathTest, GrantsGoAheadOfTheCallInItsFrameWithoutTheirProcessId) {
    const GrantRecord grants[] = {{42, 70, 7, 0, 1}, {42, 80, 8, 0, 2}};
    ASSERT_TRUE(path->send(3, 9, Parcel(), grants));
    wire::FrameReader reader(kMaxFrameSize);
    std::vector<uint8_t> call;
    ASSERT_EQ(reader.next(server.get(), &call, 5000), 0);
    wire::ByteReader in(call);
    for (const GrantRecord& sent : grants) {
        uint32_t code = 0;
        GrantRecord got{};
        ASSERT_TRUE(in.take(&code) && in.take(&got));
        EXPECT_EQ(code, kCmdPathGrant);
        EXPECT_EQ(std::tie(got.path, got.node, got.handle, got.tag),
                  std::make_tuple(0u, sent.node, sent.handle, sent.tag));
    }
    uint32_t code = 0;
    PathTicket ticket{};
    ASSERT_TRUE(in.take(&code) && in.take(&ticket));
    EXPECT_EQ(code, kCmdPathTicket) << "the ticket goes after the grants, right in front of the call";
    wire::TransactionView view;
    ASSERT_TRUE(in.take(&code) && wire::takeTransaction(in, &view) && in.atEnd());
    EXPECT_EQ(std::tie(code, view.record.target, view.record.code), std::make_tuple(kCmdTransaction, 3u, 9u));
}

TEST_F(DirectPathTest, AFailedCallCarriesItsStatusAndNoData) {
    EXPECT_EQ(callWith(replyFrame(kUnknownTransaction, "")), DirectPath::Outcome::kReplied);
    EXPECT_EQ(status, kUnknownTransaction);
    EXPECT_EQ(reply.dataSize(), 0u);
}

TEST_F(DirectPathTest, ACallNotGrantedIsToBeRetriedThroughTheDriver) {
    EXPECT_EQ(callWith(codeFrame(kRetPathRetry)), DirectPath::Outcome::kRetry);
}

TEST_F(DirectPathTest, AClosedEndObjectRecordsOrAnUnknownAnswerBreakThePath) {
    // Only the driver may hand us object records.
    EXPECT_EQ(callWith(replyFrame(kOk, std::string(24, '\0'), 1)), DirectPath::Outcome::kBroken);
    EXPECT_EQ(callWith(codeFrame(kRetDeadBinder)), DirectPath::Outcome::kBroken);
    EXPECT_EQ(callWith({}), DirectPath::Outcome::kBroken);
}

}  // namespace
}  // namespace binq
