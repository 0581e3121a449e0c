// Direct paths as the driver keeps them: who gets which end, what the serving
// side is granted and when, and the replies that come back through the driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <tuple>

#include "tests/support/DriverFrames.h"

namespace binq::driver {
namespace {

// A grant or revoke as the server sees it.
using Notice = std::tuple<uint32_t, uint64_t, uint32_t, uint64_t>;  // code, path, handle, node

class DriverPaths : public testing::Test {
protected:
    static constexpr ClientId kManager = 1, kServer = 2, kCaller = 3, kPlain = 4;

    void SetUp() override {
        driver.onConnect(kManager, 100, 0);
        driver.onConnect(kServer, 200, 1000);
        driver.onConnect(kCaller, 300, 2000);
        driver.onConnect(kPlain, 400, 3000);
        ASSERT_TRUE(driver.onFrame(kManager, Frame().put(kCmdBecomeContextManager).put(uint64_t{50}).bytes));
        ASSERT_TRUE(driver.onFrame(kServer, Frame().put(kCmdServePaths).put(uint32_t{0}).bytes));
        sink.frames.clear();
    }
    // owner's object reaches the manager, which gives it to receiver in a
    // reply. Returns that reply.
    std::vector<uint8_t> handOver(ClientId owner, uint64_t local, ClientId receiver) {
        const ObjectRecord object{kObjectBinder, 0, local, local};
        EXPECT_TRUE(driver.onFrame(owner, Frame().transaction(kCmdTransaction, 0, 1, {object}).bytes));
        const ObjectRecord atManager = objectAt(sink.next(kManager), 4);
        EXPECT_TRUE(driver.onFrame(kManager, Frame().transaction(kCmdReply, 0, 0).bytes));
        sink.next(owner);
        return managerReplies(receiver, {atManager});
    }
    std::vector<uint8_t> managerReplies(ClientId receiver, const std::vector<ObjectRecord>& objects) {
        EXPECT_TRUE(driver.onFrame(receiver, Frame().transaction(kCmdTransaction, 0, 2).bytes));
        sink.next(kManager);
        EXPECT_TRUE(driver.onFrame(kManager, Frame().transaction(kCmdReply, 0, 0, objects).bytes));
        return nextPast(receiver);
    }
    // The next frame for client after the grants it is given to carry,
    // which are kept in carried.
    std::vector<uint8_t> nextPast(ClientId client) {
        for (;;) {
            auto frame = sink.next(client);
            if (codeOf(frame) != kRetGrantToken) return frame;
            carried.push_back(payloadOf<GrantRecord>(frame));
        }
    }
    // The key a path's grants are tagged with, as its server is told.
    wire::SipKey keyOnOpening(ClientId server) {
        const auto opened = sink.next(server);
        EXPECT_EQ(codeOf(opened), kRetPathOpened);
        const PathRecord r = payloadOf<PathRecord>(opened);
        return {r.key[0], r.key[1]};
    }
    uint32_t handleOf(const std::vector<uint8_t>& reply) { return static_cast<uint32_t>(objectAt(reply, 4).value); }
    // The caller's answer; its descriptor, if any, is left in sink.lastFd.
    PathRecord open(ClientId caller, uint32_t handle) {
        EXPECT_TRUE(driver.onFrame(caller, Frame().put(kCmdOpenPath).put(handle).put(uint32_t{0}).bytes));
        const auto answer = sink.next(caller);
        EXPECT_EQ(codeOf(answer), kRetPath);
        return payloadOf<PathRecord>(answer);
    }
    // What a server is told when a path to it opens, after its end: the
    // grants, in no particular order.
    std::set<Notice> grantsOnOpening(ClientId server) {
        EXPECT_EQ(codeOf(sink.next(server)), kRetPathOpened);
        const auto grants = notices(server);
        return std::set<Notice>(grants.begin(), grants.end());
    }
    std::vector<Notice> notices(ClientId server) {
        std::vector<Notice> seen;
        while (!sink.idle(server)) {
            const auto frame = sink.next(server);
            const PathRecord r = payloadOf<PathRecord>(frame);
            seen.emplace_back(codeOf(frame), r.path, r.handle, r.node);
        }
        return seen;
    }
    void pathReply(ClientId from, uint64_t caller, const std::vector<ObjectRecord>& objects, int32_t status = 0) {
        TransactionRecord r{};
        r.code = 5;
        r.status = status;
        r.node = caller;
        ASSERT_TRUE(driver.onFrame(from, Frame().pathReply(PathTicket{1, 0}, r, objects).bytes));
    }
    void freeBuffer(ClientId client, const std::vector<uint8_t>& frame) {
        ASSERT_TRUE(driver.onFrame(client, Frame().put(kCmdFreeBuffer).put(recordOf(frame).buffer).bytes));
    }

    RecordingSink sink;
    Driver driver{sink, uid_t{1000}};
    std::vector<GrantRecord> carried;
};

TEST_F(DriverPaths, OpeningHandsEachSideAnEndOfOneSocketPair) {
    const uint32_t handle = handleOf(handOver(kServer, 7, kCaller));
    const PathRecord answer = open(kCaller, handle);
    const UniqueFd callerEnd = std::move(sink.lastFd);
    const uint64_t answered = sink.lastOrder;
    EXPECT_EQ(std::tie(answer.path, answer.handle, answer.status, answer.peerPid, answer.peerEuid, answer.flags),
              std::make_tuple(kServer, handle, kOk, 200, 1000u, kPathCarriesFd));
    const auto opened = sink.next(kServer);
    const UniqueFd serverEnd = std::move(sink.lastFd);
    ASSERT_EQ(codeOf(opened), kRetPathOpened);
    EXPECT_LT(sink.lastOrder, answered) << "the server must know its caller before the caller can write";
    const PathRecord o = payloadOf<PathRecord>(opened);
    EXPECT_EQ(std::tie(o.path, o.peerPid, o.peerEuid, o.flags), std::make_tuple(kCaller, 300, 2000u, kPathCarriesFd));
    ASSERT_TRUE(callerEnd.valid() && serverEnd.valid());
    char got[4] = {};
    ASSERT_EQ(::write(callerEnd.get(), "call", 4), 4);
    ASSERT_EQ(::read(serverEnd.get(), got, 4), 4);
    EXPECT_EQ(std::string(got, 4), "call");
    ASSERT_EQ(::write(serverEnd.get(), "back", 4), 4);
    ASSERT_EQ(::read(callerEnd.get(), got, 4), 4);
    EXPECT_EQ(std::string(got, 4), "back");
    // The grant for the handle it was opened by came before the caller's end.
    EXPECT_EQ(notices(kServer), (std::vector<Notice>{{kRetGrant, kCaller, handle, 7}}));
    EXPECT_LT(sink.lastOrder, answered);
}

TEST_F(DriverPaths, OpeningGrantsWhatTheCallerHoldsOfThatServerAndHandleZero) {
    const uint32_t seven = handleOf(handOver(kServer, 7, kCaller));
    const uint32_t eight = handleOf(handOver(kServer, 8, kCaller));
    handOver(kPlain, 9, kCaller);  // another process's object: not the server's to answer
    const uint32_t sixty = handleOf(managerReplies(kCaller, {{kObjectBinder, 0, 60, 60}}));
    ASSERT_EQ(open(kCaller, seven).status, kOk);
    EXPECT_EQ(grantsOnOpening(kServer),
              (std::set<Notice>{{kRetGrant, kCaller, seven, 7}, {kRetGrant, kCaller, eight, 8}}));
    // The context manager's own objects include handle 0.
    ASSERT_TRUE(driver.onFrame(kManager, Frame().put(kCmdServePaths).put(uint32_t{0}).bytes));
    ASSERT_EQ(open(kCaller, 0).status, kOk);
    EXPECT_EQ(grantsOnOpening(kManager),
              (std::set<Notice>{{kRetGrant, kCaller, 0, 50}, {kRetGrant, kCaller, sixty, 60}}));
}

TEST_F(DriverPaths, NewHandlesComeWithATaggedGrantToCarryAndAreRevokedWhenGone) {
    const uint32_t seven = handleOf(handOver(kServer, 7, kCaller));
    ASSERT_EQ(open(kCaller, seven).status, kOk);
    const wire::SipKey key = keyOnOpening(kServer);
    sink.frames.clear();
    // From a third process: the caller gets the grant just before the reply
    // that carries the handle, tagged with the path's key; the server is not
    // woken for it.
    const auto reply = handOver(kServer, 8, kCaller);
    const uint32_t eight = handleOf(reply);
    ASSERT_EQ(carried.size(), 1u);
    EXPECT_EQ(std::tie(carried[0].path, carried[0].node, carried[0].handle, carried[0].reserved),
              std::make_tuple(kServer, 8u, eight, 0u));
    EXPECT_EQ(carried[0].tag, wire::grantTag(key, eight, 8));
    EXPECT_NE(carried[0].tag, wire::grantTag(key, eight, 7)) << "the tag binds the object";
    EXPECT_NE(carried[0].tag, wire::grantTag(key, seven, 8)) << "and the handle";
    EXPECT_NE(carried[0].tag, wire::grantTag({key.k0 + 1, key.k1}, eight, 8)) << "and the path's key";
    EXPECT_TRUE(sink.idle(kServer));
    // A second reference to a handle it holds is no news; the last one going is.
    const auto again = managerReplies(kCaller, {objectAt(reply, 4)});
    ASSERT_EQ(handleOf(again), eight);
    EXPECT_EQ(carried.size(), 1u);
    freeBuffer(kCaller, reply);
    EXPECT_TRUE(sink.idle(kServer));
    freeBuffer(kCaller, again);
    EXPECT_EQ(notices(kServer), (std::vector<Notice>{{kRetRevoke, kCaller, eight, 0}}));
    // From the server itself, in its reply; a delivery that fails takes its
    // grant back at the server, which may see the revoke first.
    carried.clear();
    ASSERT_TRUE(driver.onFrame(kCaller, Frame().transaction(kCmdTransaction, seven, 3).bytes));
    sink.next(kServer);
    const ObjectRecord own{kObjectBinder, 0, 11, 11}, bad{0x1234, 0, 1, 0};
    ASSERT_TRUE(driver.onFrame(kServer, Frame().transaction(kCmdReply, 0, 0, {own, bad}).bytes));
    EXPECT_EQ(codeOf(nextPast(kCaller)), kRetFailedReply);
    ASSERT_EQ(carried.size(), 1u);
    EXPECT_EQ(carried[0].node, 11u);
    EXPECT_EQ(notices(kServer), (std::vector<Notice>{{kRetRevoke, kCaller, carried[0].handle, 0}}));
}

TEST_F(DriverPaths, SeatTakenLaterIsGrantedToCallersOnPathsThere) {
    const uint32_t seven = handleOf(handOver(kServer, 7, kCaller));
    ASSERT_EQ(open(kCaller, seven).status, kOk);
    driver.onDisconnect(kManager);
    sink.frames.clear();
    ASSERT_TRUE(driver.onFrame(kServer, Frame().put(kCmdBecomeContextManager).put(uint64_t{70}).bytes));
    const auto grant = sink.next(kServer);
    ASSERT_EQ(codeOf(grant), kRetGrant);
    const PathRecord r = payloadOf<PathRecord>(grant);
    EXPECT_EQ(std::tie(r.path, r.handle, r.node), std::make_tuple(kCaller, kContextManagerHandle, 70u));
    EXPECT_EQ(codeOf(sink.next(kServer)), kRetCommandStatus);
}

TEST_F(DriverPaths, RefusalsCarryAStatusAndNoDescriptor) {
    const uint32_t plain = handleOf(handOver(kPlain, 9, kCaller));
    const uint32_t seven = handleOf(handOver(kServer, 7, kCaller));
    const PathRecord notServing = open(kCaller, plain);
    EXPECT_EQ(std::tie(notServing.path, notServing.status, notServing.peerPid),
              std::make_tuple(kPlain, kInvalidOperation, 400));
    EXPECT_FALSE(sink.lastFd.valid());
    // Its own seat: handle 0 is the manager's own object.
    ASSERT_TRUE(driver.onFrame(kManager, Frame().put(kCmdServePaths).put(uint32_t{0}).bytes));
    EXPECT_EQ(open(kManager, 0).status, kInvalidOperation);
    EXPECT_EQ(open(kCaller, 77).status, kDeadObject);
    driver.onDisconnect(kPlain);
    EXPECT_EQ(open(kCaller, plain).status, kDeadObject);
    EXPECT_FALSE(sink.lastFd.valid());
    // A second open of a path that exists: yes, but no second socket.
    ASSERT_EQ(open(kCaller, seven).flags, kPathCarriesFd);
    sink.frames.erase(kServer);
    const PathRecord again = open(kCaller, seven);
    EXPECT_EQ(std::tie(again.path, again.status, again.flags), std::make_tuple(kServer, kOk, 0u));
    EXPECT_FALSE(sink.lastFd.valid());
    EXPECT_TRUE(sink.idle(kServer));
    EXPECT_TRUE(sink.idle(kManager));
}

TEST_F(DriverPaths, PathReplyIsTranslatedOnlyForTheOtherEndOfAPath) {
    const uint32_t seven = handleOf(handOver(kServer, 7, kCaller));
    const ObjectRecord own{kObjectBinder, 0, 12, 12};
    // No path yet: ignored, as from a process with none.
    pathReply(kServer, kCaller, {own});
    ASSERT_EQ(open(kCaller, seven).status, kOk);
    sink.frames.erase(kServer);
    pathReply(kPlain, kCaller, {});
    pathReply(kServer, 99, {});
    EXPECT_TRUE(sink.idle(kCaller));
    pathReply(kServer, kCaller, {own});
    const auto reply = nextPast(kCaller);
    ASSERT_EQ(codeOf(reply), kRetPathReply);
    const TransactionRecord record = recordOf(reply);
    EXPECT_EQ(std::tie(record.node, record.code, record.status, record.senderPid, record.senderEuid),
              std::make_tuple(kServer, 5u, kOk, 200, 1000u));
    const ObjectRecord object = objectAt(reply, 4);
    EXPECT_EQ(std::tie(object.type, object.cookie), std::make_tuple(kObjectHandle, kServer));
    ASSERT_EQ(carried.size(), 1u);
    EXPECT_EQ(std::tie(carried[0].handle, carried[0].node), std::make_tuple(static_cast<uint32_t>(object.value), 12u));
    EXPECT_TRUE(sink.idle(kServer));
    freeBuffer(kCaller, reply);
    EXPECT_EQ(codeOf(sink.next(kServer)), kRetRevoke);
    // Failures reach the caller as a status with no data.
    pathReply(kServer, kCaller, {{kObjectHandle, 0, 55, 0}});
    pathReply(kServer, kCaller, {own}, kPermissionDenied);
    for (const status_t expected : {kDeadObject, kPermissionDenied}) {
        const auto failed = nextPast(kCaller);
        ASSERT_EQ(codeOf(failed), kRetPathReply);
        const TransactionRecord r = recordOf(failed);
        EXPECT_EQ(std::tie(r.status, r.dataSize), std::make_tuple(expected, 0u));
    }
}

TEST_F(DriverPaths, HandleCookieNamesTheOwnerWhoeverPassesIt) {
    const auto reply = handOver(kPlain, 9, kCaller);
    EXPECT_EQ(objectAt(reply, 4).cookie, kPlain);
    // In a call too, passed on by a process that is not the owner.
    ASSERT_TRUE(driver.onFrame(kCaller, Frame().transaction(kCmdTransaction, 0, 4, {objectAt(reply, 4)}).bytes));
    EXPECT_EQ(objectAt(sink.next(kManager), 4).cookie, kPlain);
}

TEST_F(DriverPaths, PathsEndWithEitherProcess) {
    const uint32_t seven = handleOf(handOver(kServer, 7, kCaller));
    ASSERT_EQ(open(kCaller, seven).status, kOk);
    // The caller goes: the server is not told of it again, even when it
    // takes the seat.
    driver.onDisconnect(kCaller);
    driver.onDisconnect(kManager);
    sink.frames.clear();
    ASSERT_TRUE(driver.onFrame(kServer, Frame().put(kCmdBecomeContextManager).put(uint64_t{70}).bytes));
    EXPECT_EQ(codeOf(sink.next(kServer)), kRetCommandStatus);
    EXPECT_TRUE(sink.idle(kServer));
    // The server goes and comes back as a new process: a new path.
    constexpr ClientId kCallerAgain = 5, kServerAgain = 6;
    driver.onConnect(kCallerAgain, 500, 2000);
    sink.next(kCallerAgain);
    ASSERT_EQ(open(kCallerAgain, 0).flags, kPathCarriesFd);
    driver.onDisconnect(kServer);
    EXPECT_EQ(driver.pathCount(kCallerAgain), 0u);
    driver.onConnect(kServerAgain, 600, 0);
    ASSERT_TRUE(driver.onFrame(kServerAgain, Frame().put(kCmdBecomeContextManager).put(uint64_t{80}).bytes));
    ASSERT_TRUE(driver.onFrame(kServerAgain, Frame().put(kCmdServePaths).put(uint32_t{0}).bytes));
    sink.frames.clear();
    const PathRecord fresh = open(kCallerAgain, 0);
    EXPECT_EQ(std::tie(fresh.path, fresh.status, fresh.flags), std::make_tuple(kServerAgain, kOk, kPathCarriesFd));
    EXPECT_TRUE(sink.lastFd.valid());
}

}  // namespace
}  // namespace binq::driver
