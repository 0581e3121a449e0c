// Direct paths as the driver keeps them: who gets which end, what the serving
// side is granted and when, and the replies that come back through the driver.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <tuple>

#include "tests/support/DriverFrames.h"

namespace binq::driver {
namespace {

// Whether an end of a path has been cut: the process holding it reads
// end-of-file and its writes fail, at once, with nothing to wait for.
bool cut(const UniqueFd& end) {
    char byte;
    const bool eof = ::recv(end.get(), &byte, 1, MSG_DONTWAIT) == 0;
    const bool refused = ::send(end.get(), "x", 1, MSG_DONTWAIT | MSG_NOSIGNAL) < 0 && errno == EPIPE;
    return eof && refused;
}

// Lowers this process's descriptor limit so that exactly `spare` more
// descriptors can be opened, for as long as it lives.
class DescriptorSqueeze {
public:
    explicit DescriptorSqueeze(int spare) {
        EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &mSaved), 0);
        int fd = 0;
        for (int free = 0;; ++fd) {
            if (::fcntl(fd, F_GETFD) < 0 && ++free > spare) break;
        }
        const rlimit low{static_cast<rlim_t>(fd), mSaved.rlim_max};
        EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    }
    ~DescriptorSqueeze() { EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &mSaved), 0); }

private:
    rlimit mSaved{};
};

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
    // The caller's answer; its descriptor, if any, is left in sink.lastFd,
    // the grants that follow it in openedWith, and a new path's ticket key
    // in ticketKeys.
    PathRecord open(ClientId caller, uint32_t handle) {
        EXPECT_TRUE(driver.onFrame(caller, Frame().put(kCmdOpenPath).put(handle).put(uint32_t{0}).bytes));
        const auto frame = sink.next(caller);
        EXPECT_EQ(codeOf(frame), kRetPath);
        const PathRecord answer = payloadOf<PathRecord>(frame);
        if (answer.flags & kPathCarriesFd) ticketKeys[{caller, answer.path}] = {{answer.key[0], answer.key[1]}, 0};
        UniqueFd end = std::move(sink.lastFd);
        const uint64_t order = sink.lastOrder;
        openedWith.clear();
        while (!sink.idle(caller) && codeOf(sink.frames[caller].front().body) == kRetGrantToken)
            openedWith.push_back(payloadOf<GrantRecord>(sink.next(caller)));
        sink.lastFd = std::move(end);
        sink.lastOrder = order;
        return answer;
    }
    // The grants a caller was given with its new path, each checked against
    // the key its server was told: (server, handle, node).
    std::set<std::tuple<uint64_t, uint32_t, uint64_t>> openingGrants(const wire::SipKey& key) {
        std::set<std::tuple<uint64_t, uint32_t, uint64_t>> seen;
        for (const GrantRecord& g : openedWith) {
            EXPECT_EQ(g.tag, wire::grantTag(key, g.handle, g.node));
            seen.emplace(g.path, g.handle, g.node);
        }
        return seen;
    }
    // The ticket for the caller's next call on its path to server, as its
    // library would make it, and set in its await word as it calls.
    PathTicket nextTicket(ClientId caller, ClientId server) {
        auto& [key, seq] = ticketKeys[{caller, server}];
        ++seq;
        const PathTicket ticket{seq, wire::ticketTag(key, seq)};
        if (sink.awaitWords[caller].valid()) sink.awaitWords[caller].store(ticket.tag);
        return ticket;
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
    // A reply through the driver to a call on a path, by default with the
    // ticket of the caller's next call there, which the caller waits on: a
    // reply kept for it is claimed, as its library would.
    void pathReply(ClientId from, uint64_t caller, const std::vector<ObjectRecord>& objects, int32_t status = 0,
                   std::optional<PathTicket> ticket = std::nullopt) {
        TransactionRecord r{};
        r.code = 5;
        r.status = status;
        r.node = caller;
        const PathTicket sent = ticket ? *ticket : nextTicket(caller, from);
        ASSERT_TRUE(driver.onFrame(from, Frame().pathReply(sent, r, objects).bytes));
        if (ticket) return;
        auto& frames = sink.frames[caller];
        for (auto it = frames.begin(); it != frames.end(); ++it) {
            if (codeOf(it->body) != kRetPathHeld) continue;
            const auto held = payloadOf<HeldReplyRecord>(it->body);
            if (held.seq != sent.seq || held.node != from) continue;
            frames.erase(it);
            ASSERT_TRUE(driver.onFrame(caller, Frame().put(kCmdClaimPathReply).put(held).bytes));
            return;
        }
    }
    // A process that serves paths, with nothing sent to it kept.
    void addServer(ClientId id, uid_t euid) {
        driver.onConnect(id, static_cast<pid_t>(id), euid);
        ASSERT_TRUE(driver.onFrame(id, Frame().put(kCmdServePaths).put(uint32_t{0}).bytes));
        sink.frames.erase(id);
    }
    // Opens a path from caller by handle and lets go of the caller's end the
    // test was handed, which the driver holds too; the server's end is kept
    // in serverEnds, as a serving process keeps it, so that the path stays
    // open. Returns the answer's status.
    status_t openAndDrop(ClientId caller, uint32_t handle) {
        const status_t status = open(caller, handle).status;
        sink.lastFd.reset();
        dropFrames();
        return status;
    }
    // Drops every frame not yet taken, but keeps the ends that came with
    // them, and the one last taken, in serverEnds: closing a server's end
    // ends its path, while the caller's is held by the driver too.
    void dropFrames() {
        for (auto& [client, queue] : sink.frames)
            for (RecordingSink::Received& r : queue)
                if (r.fd.valid()) serverEnds.push_back(std::move(r.fd));
        sink.frames.clear();
        if (sink.lastFd.valid()) serverEnds.push_back(std::move(sink.lastFd));
    }
    // Servers 100 and on, one more than kCaller may have paths to, each
    // with an object handed to kCaller, and a path to all but the last.
    // Returns kCaller's handles to them, in order.
    std::vector<uint32_t> fillCallersCap() {
        std::vector<uint32_t> handles;
        for (ClientId server = 100; server <= 100 + kMaxPathsPerCaller; ++server) {
            addServer(server, static_cast<uid_t>(5000 + server));
            handles.push_back(handleOf(handOver(server, 7, kCaller)));
        }
        for (size_t i = 0; i < kMaxPathsPerCaller; ++i) EXPECT_EQ(openAndDrop(kCaller, handles[i]), kOk) << i;
        return handles;
    }
    // Room for hundreds of paths' ends at both sides in this process; false
    // when the hard limit allows none.
    static bool allowDescriptors(rlim_t wanted) {
        rlimit limit{};
        if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
        if (limit.rlim_cur >= wanted) return true;
        if (limit.rlim_max < wanted) return false;
        limit.rlim_cur = wanted;
        return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
    }
    void freeBuffer(ClientId client, const std::vector<uint8_t>& frame) {
        ASSERT_TRUE(driver.onFrame(client, Frame().put(kCmdFreeBuffer).put(recordOf(frame).buffer).bytes));
    }

    RecordingSink sink;
    Driver driver{sink, uid_t{1000}};
    std::vector<UniqueFd> serverEnds;
    std::vector<GrantRecord> carried;
    std::vector<GrantRecord> openedWith;
    // By caller and server: the caller's ticket key and its last seq.
    std::map<std::pair<ClientId, ClientId>, std::pair<wire::SipKey, uint64_t>> ticketKeys;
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
    // The caller, who waits, is written to first; the server learns who is
    // at the other end before it can read a byte, as its end comes with it.
    EXPECT_GT(sink.lastOrder, answered) << "the caller should not wait behind the server's notice";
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
    // The grant for the handle it was opened by goes to the caller, just
    // after its end, to carry in front of its first call; the server hears
    // of it on the path alone.
    EXPECT_TRUE(sink.idle(kServer));
    EXPECT_EQ(openingGrants({o.key[0], o.key[1]}), (std::set<std::tuple<uint64_t, uint32_t, uint64_t>>{
                                                       {kServer, handle, 7}}));
    // The caller's ticket key is its own: the server's would let the server
    // make tickets, and the caller's own grants.
    EXPECT_NE(std::tie(answer.key[0], answer.key[1]), std::tie(o.key[0], o.key[1]));
    EXPECT_NE(answer.key[0] | answer.key[1], 0u);
}

TEST_F(DriverPaths, OpeningGivesTheCallerGrantsForWhatItHoldsOfThatServerAndHandleZero) {
    using Grants = std::set<std::tuple<uint64_t, uint32_t, uint64_t>>;
    const uint32_t seven = handleOf(handOver(kServer, 7, kCaller));
    const uint32_t eight = handleOf(handOver(kServer, 8, kCaller));
    handOver(kPlain, 9, kCaller);  // another process's object: not the server's to answer
    const uint32_t sixty = handleOf(managerReplies(kCaller, {{kObjectBinder, 0, 60, 60}}));
    ASSERT_EQ(open(kCaller, seven).status, kOk);
    const wire::SipKey key = keyOnOpening(kServer);
    EXPECT_TRUE(sink.idle(kServer)) << "the grants reach the server on the path, ahead of the calls that need them";
    EXPECT_EQ(openingGrants(key), (Grants{{kServer, seven, 7}, {kServer, eight, 8}}));
    // The context manager's own objects include handle 0.
    ASSERT_TRUE(driver.onFrame(kManager, Frame().put(kCmdServePaths).put(uint32_t{0}).bytes));
    ASSERT_EQ(open(kCaller, 0).status, kOk);
    const wire::SipKey managerKey = keyOnOpening(kManager);
    EXPECT_TRUE(sink.idle(kManager));
    EXPECT_EQ(openingGrants(managerKey), (Grants{{kManager, 0, 50}, {kManager, sixty, 60}}));
}

TEST_F(DriverPaths, NewHandlesComeWithATaggedGrantToCarryAndTheServerIsNotWokenForThemComingOrGoing) {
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
    EXPECT_TRUE(sink.idle(kServer)) << "the caller carries its revokes on the path";
    // From the server itself, in its reply, even when the delivery fails.
    carried.clear();
    ASSERT_TRUE(driver.onFrame(kCaller, Frame().transaction(kCmdTransaction, seven, 3).bytes));
    sink.next(kServer);
    const ObjectRecord own{kObjectBinder, 0, 11, 11}, bad{0x1234, 0, 1, 0};
    ASSERT_TRUE(driver.onFrame(kServer, Frame().transaction(kCmdReply, 0, 0, {own, bad}).bytes));
    EXPECT_EQ(codeOf(nextPast(kCaller)), kRetFailedReply);
    ASSERT_EQ(carried.size(), 1u);
    EXPECT_EQ(carried[0].node, 11u);
    EXPECT_TRUE(sink.idle(kServer));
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
    dropFrames();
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
    // The caller learns which of its calls this answers; the tag stays with
    // the driver.
    const PathTicket ticket = ticketOf(reply);
    EXPECT_EQ(std::tie(ticket.seq, ticket.tag), std::make_tuple(1u, 0u));
    const TransactionRecord record = recordOf(reply);
    EXPECT_EQ(std::tie(record.node, record.code, record.status, record.senderPid, record.senderEuid),
              std::make_tuple(kServer, 5u, kOk, 200, 1000u));
    const ObjectRecord object = objectAt(reply, 4);
    EXPECT_EQ(std::tie(object.type, object.cookie), std::make_tuple(kObjectHandle, kServer));
    ASSERT_EQ(carried.size(), 1u);
    EXPECT_EQ(std::tie(carried[0].handle, carried[0].node), std::make_tuple(static_cast<uint32_t>(object.value), 12u));
    EXPECT_TRUE(sink.idle(kServer));
    freeBuffer(kCaller, reply);
    // Failures reach the caller as a status with no data.
    pathReply(kServer, kCaller, {{kObjectHandle, 0, 55, 0}});
    pathReply(kServer, kCaller, {own}, kPermissionDenied);
    for (const auto& [expected, seq] : {std::pair{kDeadObject, 2u}, std::pair{kPermissionDenied, 3u}}) {
        const auto failed = nextPast(kCaller);
        ASSERT_EQ(codeOf(failed), kRetPathReply);
        EXPECT_EQ(ticketOf(failed).seq, seq);
        const TransactionRecord r = recordOf(failed);
        EXPECT_EQ(std::tie(r.status, r.dataSize), std::make_tuple(expected, 0u));
    }
}

TEST_F(DriverPaths, APathReplyGoesThroughOnlyForTheCallThatWaitsAndOnlyOnce) {
    // A server may send the caller replies no call asked for, or answer a
    // call on the path and again through the driver, to fill the caller's
    // unread returns until the driver drops it, or to hand it objects: none
    // goes through unless the caller shows it waits on that call, in its
    // word or by a claim, and none twice.
    const uint32_t seven = handleOf(handOver(kServer, 7, kCaller));
    const PathRecord answer = open(kCaller, seven);
    EXPECT_FALSE(sink.awaitWords[kCaller].valid()) << "no word comes with a path";
    const wire::SipKey ticketKey{answer.key[0], answer.key[1]};
    const wire::SipKey grantKey = keyOnOpening(kServer);
    const ObjectRecord own{kObjectBinder, 0, 12, 12};
    const auto forged = [&](uint64_t seq, uint64_t tag, ClientId from = kServer) {
        pathReply(from, kCaller, {own}, 0, PathTicket{seq, tag});
    };
    const auto genuine = [&](uint64_t seq) { forged(seq, wire::ticketTag(ticketKey, seq)); };
    const auto claim = [&](uint64_t seq, ClientId node = kServer) {
        ASSERT_TRUE(driver.onFrame(kCaller, Frame().put(kCmdClaimPathReply).put(HeldReplyRecord{seq, node}).bytes));
    };
    const auto heldSeq = [&] {
        const auto notice = sink.next(kCaller);
        EXPECT_EQ(codeOf(notice), kRetPathHeld);
        const auto held = payloadOf<HeldReplyRecord>(notice);
        EXPECT_EQ(held.node, kServer);
        return held.seq;
    };
    forged(1, 0);
    forged(1, wire::ticketTag(grantKey, 1));  // under the key the server knows
    forged(2, wire::ticketTag(ticketKey, 1));
    EXPECT_TRUE(sink.idle(kCaller));
    EXPECT_FALSE(sink.awaitWords[kCaller].valid());
    EXPECT_EQ(sink.keptFor[kServer], 0u);
    // A genuine ticket and no word: the reply is kept, charged to the
    // server, and the caller is given its word, then asked.
    genuine(1);
    ASSERT_TRUE(sink.awaitWords[kCaller].valid());
    SharedWord& word = sink.awaitWords[kCaller];
    EXPECT_EQ(heldSeq(), 1u);
    EXPECT_LT(sink.awaitWordOrder[kCaller], sink.lastOrder) << "the word must come before the question";
    EXPECT_EQ(sink.callSenders[kCaller], std::vector<ClientId>{kServer}) << "the question is the server's to pay for";
    EXPECT_GT(sink.keptFor[kServer], 0u);
    EXPECT_EQ(driver.handleCount(kCaller), 1u) << "nothing in a kept reply is translated";
    claim(2);
    claim(1, kPlain);
    EXPECT_TRUE(sink.idle(kCaller));
    // Claimed, it goes once; the same ticket again gets nothing, not even
    // a question.
    claim(1);
    EXPECT_EQ(ticketOf(nextPast(kCaller)).seq, 1u);
    EXPECT_EQ(sink.keptFor[kServer], 0u);
    claim(1);
    genuine(1);
    EXPECT_TRUE(sink.idle(kCaller));
    // The word says call 2 waits: its reply goes at once, and clears it.
    word.store(wire::ticketTag(ticketKey, 2));
    genuine(2);
    EXPECT_EQ(ticketOf(nextPast(kCaller)).seq, 2u);
    EXPECT_EQ(word.load(), 0u) << "the driver clears the word as the answer goes";
    // Call 3 was answered on the path, so the word is clear: its reply is
    // only kept, the latest alone, and goes nowhere unclaimed, nor once
    // call 4 waits, whose own reply then goes and lets the kept one go.
    genuine(3);
    EXPECT_EQ(heldSeq(), 3u);
    const size_t oneKept = sink.keptFor[kServer];
    genuine(3);
    EXPECT_EQ(heldSeq(), 3u);
    EXPECT_EQ(sink.keptFor[kServer], oneKept);
    word.store(wire::ticketTag(ticketKey, 4));
    genuine(4);
    EXPECT_EQ(ticketOf(nextPast(kCaller)).seq, 4u);
    EXPECT_EQ(sink.keptFor[kServer], 0u);
    claim(3);
    EXPECT_TRUE(sink.idle(kCaller));
    // A ticket is good on its own path alone: another server the caller
    // has a path to cannot use it.
    const uint32_t nine = handleOf(handOver(kPlain, 9, kCaller));
    ASSERT_TRUE(driver.onFrame(kPlain, Frame().put(kCmdServePaths).put(uint32_t{0}).bytes));
    const PathRecord plainPath = open(kCaller, nine);
    ASSERT_EQ(plainPath.flags, kPathCarriesFd);
    word.store(wire::ticketTag(ticketKey, 5));
    forged(5, wire::ticketTag(ticketKey, 5), kPlain);
    EXPECT_TRUE(sink.idle(kCaller));
    // Each path keeps its own: a late reply from another server, to a call
    // the caller gave up on, cannot push out the one it is claiming.
    word.store(0);
    genuine(5);
    EXPECT_EQ(heldSeq(), 5u);
    const wire::SipKey plainKey{plainPath.key[0], plainPath.key[1]};
    forged(1, wire::ticketTag(plainKey, 1), kPlain);
    EXPECT_EQ(payloadOf<HeldReplyRecord>(sink.next(kCaller)).node, kPlain);
    EXPECT_GT(sink.keptFor[kPlain], 0u);
    claim(5);
    EXPECT_EQ(ticketOf(nextPast(kCaller)).seq, 5u);
    EXPECT_EQ(sink.keptFor[kPlain], 0u) << "what was kept for a call that no longer waits goes with the relay";
    // What is kept for a caller that goes is no one's to pay for any more.
    genuine(6);
    EXPECT_EQ(heldSeq(), 6u);
    driver.onDisconnect(kCaller);
    EXPECT_EQ(sink.keptFor[kServer], 0u);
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

TEST_F(DriverPaths, APathIsCutWhenEitherEndsDriverConnectionEnds) {
    // Both processes live on and keep their ends; only the caller's driver
    // connection goes (it closed it, or was dropped for a protocol error).
    const uint32_t seven = handleOf(handOver(kServer, 7, kCaller));
    ASSERT_EQ(open(kCaller, seven).status, kOk);
    const UniqueFd callerEnd = std::move(sink.lastFd);
    sink.next(kServer);
    const UniqueFd serverEnd = std::move(sink.lastFd);
    ASSERT_TRUE(callerEnd.valid() && serverEnd.valid());
    char byte;
    ASSERT_EQ(::recv(serverEnd.get(), &byte, 1, MSG_DONTWAIT), -1) << "whole until then";
    driver.onDisconnect(kCaller);
    EXPECT_TRUE(cut(callerEnd));
    EXPECT_TRUE(cut(serverEnd));
    // The same when the server's connection goes.
    const uint32_t eight = handleOf(handOver(kServer, 8, kPlain));
    sink.frames.erase(kServer);
    ASSERT_EQ(open(kPlain, eight).status, kOk);
    const UniqueFd plainEnd = std::move(sink.lastFd);
    ASSERT_EQ(codeOf(sink.next(kServer)), kRetPathOpened);
    const UniqueFd heldByServer = std::move(sink.lastFd);
    driver.onDisconnect(kServer);
    EXPECT_TRUE(cut(plainEnd));
    EXPECT_TRUE(cut(heldByServer));
    EXPECT_EQ(driver.pathCount(kPlain), 0u);
}

TEST_F(DriverPaths, APathThatEndsOnItsOwnIsOpenedAgainWhenItsCallerAsks) {
    const uint32_t seven = handleOf(handOver(kServer, 7, kCaller));
    ASSERT_EQ(open(kCaller, seven).status, kOk);
    UniqueFd callerEnd = std::move(sink.lastFd);
    sink.next(kServer);
    const UniqueFd serverEnd = std::move(sink.lastFd);
    // Alive, asking again gets "you have one".
    const PathRecord kept = open(kCaller, seven);
    EXPECT_EQ(std::tie(kept.status, kept.flags), std::make_tuple(kOk, 0u));
    EXPECT_FALSE(sink.lastFd.valid());
    // The caller cuts its end. Nothing wakes the driver for it: the path
    // counts until it is looked at.
    ::shutdown(callerEnd.get(), SHUT_RDWR);
    callerEnd.reset();
    EXPECT_EQ(driver.pathCount(kCaller), 1u);
    // A new path, not "you have one": the old one is gone on both sides.
    const PathRecord again = open(kCaller, seven);
    EXPECT_EQ(again.status, kOk);
    ASSERT_TRUE(sink.lastFd.valid());
    const UniqueFd secondCallerEnd = std::move(sink.lastFd);
    EXPECT_EQ(codeOf(sink.next(kServer)), kRetPathOpened);
    UniqueFd secondServerEnd = std::move(sink.lastFd);
    EXPECT_EQ(driver.pathCount(kCaller), 1u);
    EXPECT_EQ(driver.pathCount(kServer), 1u);
    // The same when the server closes its end.
    secondServerEnd.reset();
    const PathRecord third = open(kCaller, seven);
    EXPECT_EQ(std::tie(third.status, third.flags), std::make_tuple(kOk, kPathCarriesFd));
    EXPECT_TRUE(sink.lastFd.valid());
    EXPECT_EQ(codeOf(sink.next(kServer)), kRetPathOpened);
    EXPECT_EQ(driver.pathCount(kCaller), 1u);
}

TEST_F(DriverPaths, PathsLetGoOfAreForgottenWhenACapWouldRefuseAndOnlyThen) {
    std::vector<uint32_t> handles;
    for (ClientId server = 100; server <= 100 + kMaxPathsPerCaller; ++server) {
        addServer(server, static_cast<uid_t>(5000 + server));
        handles.push_back(handleOf(handOver(server, 7, kCaller)));
    }
    // Every path the caller may have, each end kept by the test as the two
    // processes would keep them.
    std::vector<UniqueFd> callerEnds, ends;
    for (size_t i = 0; i < kMaxPathsPerCaller; ++i) {
        ASSERT_EQ(open(kCaller, handles[i]).status, kOk) << i;
        callerEnds.push_back(std::move(sink.lastFd));
        sink.next(static_cast<ClientId>(100 + i));
        ends.push_back(std::move(sink.lastFd));
    }
    const uint32_t last = handles.back();
    EXPECT_EQ(open(kCaller, last).status, kNoMemory) << "all alive: refused";
    // The caller cuts one, a server closes another; a third only loses the
    // caller's copy, which the driver's hold keeps open.
    ::shutdown(callerEnds[3].get(), SHUT_RDWR);
    ends[5].reset();
    callerEnds[7].reset();
    EXPECT_EQ(driver.pathCount(kCaller), kMaxPathsPerCaller) << "nothing looked at yet";
    ASSERT_EQ(open(kCaller, last).status, kOk);
    EXPECT_EQ(driver.pathCount(kCaller), kMaxPathsPerCaller - 1) << "both ended paths went, the new one came";
    EXPECT_EQ(driver.pathCount(103), 0u);
    EXPECT_EQ(driver.pathCount(105), 0u);
    EXPECT_EQ(driver.pathCount(107), 1u);
    EXPECT_TRUE(cut(ends[3])) << "cut at the server too";
    // Room for one more, and then none.
    dropFrames();
    ASSERT_EQ(openAndDrop(kCaller, handles[3]), kOk);
    EXPECT_EQ(openAndDrop(kCaller, handles[5]), kNoMemory);
}

TEST_F(DriverPaths, AFrameOfRequestsAtAFullCapHasTheDriverLookForEndedPathsAFewTimesOnly) {
    const std::vector<uint32_t> handles = fillCallersCap();
    // A thousand asks in one frame, every path alive: refused each time,
    // looked for a handful of times.
    Frame asks;
    for (int i = 0; i < 1000; ++i) asks.put(kCmdOpenPath).put(handles.back()).put(uint32_t{0});
    const uint64_t before = driver.endedPathLooks();
    ASSERT_TRUE(driver.onFrame(kCaller, asks.bytes));
    EXPECT_EQ(driver.endedPathLooks() - before, 4u);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(payloadOf<PathRecord>(sink.next(kCaller)).status, kNoMemory) << i;
    // The next frame looks again, and finds the path a server let go of.
    serverEnds.erase(serverEnds.begin());
    EXPECT_EQ(open(kCaller, handles.back()).status, kOk);
}

TEST_F(DriverPaths, PathsPerCallerAreCappedAndARefusedCallerStaysOnTheDriver) {
    const std::vector<uint32_t> handles = fillCallersCap();
    const ClientId last = 100 + kMaxPathsPerCaller;
    const PathRecord refused = open(kCaller, handles.back());
    EXPECT_EQ(std::tie(refused.path, refused.status, refused.flags), std::make_tuple(last, kNoMemory, 0u));
    EXPECT_FALSE(sink.lastFd.valid());
    EXPECT_TRUE(sink.idle(last)) << "the server is told of no path";
    ASSERT_TRUE(driver.onFrame(kCaller, Frame().transaction(kCmdTransaction, handles.back(), 3).bytes));
    EXPECT_EQ(codeOf(sink.next(last)), kRetTransaction);
    // A path that ends gives its place back.
    driver.onDisconnect(100);
    EXPECT_EQ(openAndDrop(kCaller, handles.back()), kOk);
}

TEST_F(DriverPaths, ACallerThatTakesPathsGetsOneWithItsFirstHandleToAServerUpToItsCapAndNeverAnError) {
    // Not taking paths: a handle brings none.
    handOver(kServer, 6, kCaller);
    EXPECT_TRUE(sink.idle(kCaller) && sink.idle(kServer));
    ASSERT_TRUE(driver.onFrame(kCaller, Frame().put(kCmdTakePaths).put(uint32_t{1}).bytes));
    EXPECT_TRUE(sink.idle(kCaller)) << "saying so is answered by nothing";
    // Taking them: in front of the reply come the caller's end and the
    // grants for all it holds there, the new handle's among them; behind
    // it, the server's notice.
    const auto offered = handOver(kServer, 7, kCaller);
    ASSERT_EQ(codeOf(offered), kRetPath);
    const PathRecord path = payloadOf<PathRecord>(offered);
    const uint64_t offeredAt = sink.lastOrder;
    EXPECT_TRUE(sink.lastFd.valid());
    EXPECT_EQ(std::tie(path.path, path.status, path.peerPid, path.flags),
              std::make_tuple(kServer, kOk, 200, kPathCarriesFd));
    const auto reply = nextPast(kCaller);
    ASSERT_EQ(codeOf(reply), kRetReply);
    EXPECT_EQ(path.handle, handleOf(reply));
    const wire::SipKey key = keyOnOpening(kServer);
    EXPECT_GT(sink.lastOrder, offeredAt);
    std::set<uint32_t> granted;
    for (const GrantRecord& g : carried) {
        EXPECT_EQ(g.tag, wire::grantTag(key, g.handle, g.node));
        granted.insert(g.handle);
    }
    EXPECT_EQ(granted.size(), 2u) << "the handle held before, and the new one";
    EXPECT_TRUE(granted.contains(handleOf(reply)));
    // A second handle there brings no second path.
    dropFrames();
    handOver(kServer, 8, kCaller);
    EXPECT_TRUE(sink.idle(kCaller) && sink.idle(kServer));
    // Past its cap the caller is handed the handle alone, with no refusal:
    // it had asked for nothing.
    for (ClientId server = 100; server < 100 + kMaxPathsPerCaller - 1; ++server) {
        addServer(server, static_cast<uid_t>(5000 + server));
        EXPECT_EQ(codeOf(handOver(server, 7, kCaller)), kRetPath) << server;
        dropFrames();
    }
    ASSERT_EQ(driver.pathCount(kCaller), kMaxPathsPerCaller);
    const ClientId over = 100 + kMaxPathsPerCaller;
    addServer(over, 9000);
    EXPECT_EQ(codeOf(handOver(over, 7, kCaller)), kRetReply);
    EXPECT_TRUE(sink.idle(kCaller) && sink.idle(over));
    // Once it takes no more, a new server's handle brings none either.
    ASSERT_TRUE(driver.onFrame(kCaller, Frame().put(kCmdTakePaths).put(uint32_t{0}).bytes));
    driver.onDisconnect(100);
    EXPECT_EQ(codeOf(handOver(over, 9, kCaller)), kRetReply);
    EXPECT_TRUE(sink.idle(kCaller) && sink.idle(over));
}

TEST(DriverIntake, AServingProcessGetsAnIntakeAndEveryPathNoticeGoesThereInOrder) {
    RecordingSink sink;
    sink.makesIntakes = true;
    Driver driver{sink, uid_t{1000}};
    constexpr ClientId kManager = 1, kServer = 2, kCaller = 3;
    driver.onConnect(kManager, 100, 0);
    driver.onConnect(kServer, 200, 1000);
    driver.onConnect(kCaller, 300, 2000);
    ASSERT_TRUE(driver.onFrame(kManager, Frame().put(kCmdBecomeContextManager).put(uint64_t{50}).bytes));
    sink.frames.clear();
    // Offering to serve brings the intake, once, on the ordinary socket.
    ASSERT_TRUE(driver.onFrame(kServer, Frame().put(kCmdServePaths).put(uint32_t{0}).bytes));
    ASSERT_TRUE(driver.onFrame(kServer, Frame().put(kCmdServePaths).put(uint32_t{0}).bytes));
    ASSERT_EQ(codeOf(sink.next(kServer)), kRetPathIntake);
    ASSERT_TRUE(sink.lastFd.valid());
    EXPECT_TRUE(sink.idle(kServer));
    // The server's object reaches the caller; the caller opens a path, and
    // later lets the handle go.
    ASSERT_TRUE(driver.onFrame(kServer, Frame().transaction(kCmdTransaction, 0, 1, {{kObjectBinder, 0, 7, 7}}).bytes));
    const ObjectRecord atManager = objectAt(sink.next(kManager), 4);
    ASSERT_TRUE(driver.onFrame(kManager, Frame().transaction(kCmdReply, 0, 0).bytes));
    sink.next(kServer);
    ASSERT_TRUE(driver.onFrame(kCaller, Frame().transaction(kCmdTransaction, 0, 2).bytes));
    sink.next(kManager);
    ASSERT_TRUE(driver.onFrame(kManager, Frame().transaction(kCmdReply, 0, 0, {atManager}).bytes));
    const auto reply = sink.next(kCaller);
    const uint32_t handle = static_cast<uint32_t>(objectAt(reply, 4).value);
    ASSERT_TRUE(driver.onFrame(kCaller, Frame().put(kCmdOpenPath).put(handle).put(uint32_t{0}).bytes));
    ASSERT_TRUE(driver.onFrame(kCaller, Frame().put(kCmdFreeBuffer).put(recordOf(reply).buffer).bytes));
    EXPECT_TRUE(sink.idle(kServer)) << "nothing about paths on the ordinary socket";
    auto& intake = sink.intakes[kServer];
    ASSERT_EQ(intake.size(), 1u);
    EXPECT_EQ(codeOf(intake[0].body), kRetPathOpened);
    EXPECT_TRUE(intake[0].fd.valid());
    EXPECT_EQ(payloadOf<PathRecord>(intake[0].body).path, kCaller);
    // A process that never offered to serve has no intake.
    EXPECT_FALSE(sink.intakeHolders.contains(kCaller));
}

TEST(DriverIntake, AnIntakeTooFarBehindRefusesNewPathsAndCutsNone) {
    RecordingSink sink;
    sink.makesIntakes = true;
    DriverLimits limits;
    limits.intakeBacklog = 4 * (sizeof(uint32_t) * 2 + sizeof(PathRecord));  // four notices
    Driver driver{sink, uid_t{1000}, limits};
    constexpr ClientId kManager = 1, kServer = 2;
    driver.onConnect(kManager, 100, 0);
    driver.onConnect(kServer, 200, 1000);
    ASSERT_TRUE(driver.onFrame(kManager, Frame().put(kCmdBecomeContextManager).put(uint64_t{50}).bytes));
    ASSERT_TRUE(driver.onFrame(kServer, Frame().put(kCmdServePaths).put(uint32_t{0}).bytes));
    sink.frames.clear();
    // The server's object, published once; callers are handed it and open
    // paths, while the server's pool reads nothing.
    ASSERT_TRUE(driver.onFrame(kServer, Frame().transaction(kCmdTransaction, 0, 1, {{kObjectBinder, 0, 7, 7}}).bytes));
    const ObjectRecord atManager = objectAt(sink.next(kManager), 4);
    ASSERT_TRUE(driver.onFrame(kManager, Frame().transaction(kCmdReply, 0, 0).bytes));
    std::vector<UniqueFd> callerEnds;
    for (ClientId caller = 10; caller < 15; ++caller) {
        driver.onConnect(caller, static_cast<pid_t>(caller), 2000 + static_cast<uid_t>(caller));
        ASSERT_EQ(codeOf(sink.next(caller)), kRetHello);
        ASSERT_TRUE(driver.onFrame(caller, Frame().transaction(kCmdTransaction, 0, 2).bytes));
        sink.next(kManager);
        ASSERT_TRUE(driver.onFrame(kManager, Frame().transaction(kCmdReply, 0, 0, {atManager}).bytes));
        const uint32_t handle = static_cast<uint32_t>(objectAt(sink.next(caller), 4).value);
        ASSERT_TRUE(driver.onFrame(caller, Frame().put(kCmdOpenPath).put(handle).put(uint32_t{0}).bytes));
        const auto answer = sink.next(caller);
        ASSERT_EQ(codeOf(answer), kRetPath);
        // Four notices wait; the fifth path is refused, and the caller goes
        // on through the driver.
        EXPECT_EQ(payloadOf<PathRecord>(answer).status, caller < 14 ? kOk : kNoMemory) << caller;
        EXPECT_EQ(sink.lastFd.valid(), caller < 14) << caller;
        if (sink.lastFd.valid()) callerEnds.push_back(std::move(sink.lastFd));
    }
    // The paths it has stay open: a call on one may already be in the
    // server, and its caller could not tell whether it ran.
    EXPECT_TRUE(sink.intakeHolders.contains(kServer));
    EXPECT_EQ(driver.pathCount(kServer), 4u);
    for (const UniqueFd& end : callerEnds) {
        char byte = 0;
        EXPECT_EQ(::recv(end.get(), &byte, 1, MSG_DONTWAIT), -1) << "a path into the server was cut";
    }
    // Once its pool has read them, paths are opened again.
    sink.intakes[kServer].clear();
    driver.onConnect(20, 20, 3000);
    ASSERT_EQ(codeOf(sink.next(20)), kRetHello);
    ASSERT_TRUE(driver.onFrame(20, Frame().transaction(kCmdTransaction, 0, 2).bytes));
    sink.next(kManager);
    ASSERT_TRUE(driver.onFrame(kManager, Frame().transaction(kCmdReply, 0, 0, {atManager}).bytes));
    const uint32_t handle = static_cast<uint32_t>(objectAt(sink.next(20), 4).value);
    ASSERT_TRUE(driver.onFrame(20, Frame().put(kCmdOpenPath).put(handle).put(uint32_t{0}).bytes));
    EXPECT_EQ(payloadOf<PathRecord>(sink.next(20)).status, kOk);
    EXPECT_EQ(codeOf(sink.intakes[kServer].front().body), kRetPathOpened);
}

TEST_F(DriverPaths, PathsPerUidAreCappedOverAllItsConnections) {
    if (!allowDescriptors(2048)) GTEST_SKIP() << "needs 2048 descriptors";
    // Callers of one uid, each as many paths as it may have on its own.
    const std::vector<ClientId> callers = {kCaller, 20, 21, 22, 23};
    for (const ClientId caller : callers) {
        if (caller != kCaller) driver.onConnect(caller, static_cast<pid_t>(caller), 2000);
        sink.frames.erase(caller);
    }
    std::map<std::pair<ClientId, ClientId>, uint32_t> handles;
    for (ClientId server = 100; server < 100 + kMaxPathsPerCaller; ++server) {
        addServer(server, static_cast<uid_t>(5000 + server));
        for (const ClientId caller : callers) handles[{caller, server}] = handleOf(handOver(server, 7, caller));
        handles[{kPlain, server}] = handleOf(handOver(server, 7, kPlain));
    }
    static_assert(kMaxPathsPerUid == 4 * kMaxPathsPerCaller);
    for (size_t i = 0; i < 4; ++i) {
        for (ClientId server = 100; server < 100 + kMaxPathsPerCaller; ++server)
            ASSERT_EQ(openAndDrop(callers[i], handles[{callers[i], server}]), kOk);
    }
    EXPECT_EQ(openAndDrop(23, handles[{23, 100}]), kNoMemory);
    EXPECT_EQ(openAndDrop(kPlain, handles[{kPlain, 100}]), kOk) << "another uid has its own";
    // A path another connection of the uid let go of gives its place back
    // once it is wanted.
    serverEnds.erase(serverEnds.begin());
    EXPECT_EQ(openAndDrop(23, handles[{23, 100}]), kOk);
    EXPECT_EQ(openAndDrop(23, handles[{23, 101}]), kNoMemory);
    // So does one of the asking connection's own, its own cap not full.
    serverEnds.pop_back();
    EXPECT_EQ(openAndDrop(23, handles[{23, 101}]), kOk);
    EXPECT_EQ(openAndDrop(23, handles[{23, 102}]), kNoMemory);
    // So do the paths of a connection that ends.
    driver.onDisconnect(20);
    EXPECT_EQ(openAndDrop(23, handles[{23, 102}]), kOk);
}

TEST_F(DriverPaths, PathsIntoOneServerAreCapped) {
    if (!allowDescriptors(2048)) GTEST_SKIP() << "needs 2048 descriptors";
    std::vector<std::pair<ClientId, uint32_t>> callers;
    for (ClientId caller = 1000; caller <= 1000 + kMaxPathsPerServer; ++caller) {
        driver.onConnect(caller, static_cast<pid_t>(caller), static_cast<uid_t>(caller));
        sink.frames.erase(caller);
        callers.emplace_back(caller, handleOf(handOver(kServer, 7, caller)));
    }
    for (size_t i = 0; i < kMaxPathsPerServer; ++i) ASSERT_EQ(openAndDrop(callers[i].first, callers[i].second), kOk);
    EXPECT_EQ(openAndDrop(callers.back().first, callers.back().second), kNoMemory);
    EXPECT_EQ(driver.pathCount(kServer), kMaxPathsPerServer);
    // The server closes one end: that place comes back once it is wanted.
    serverEnds.erase(serverEnds.begin() + 10);
    EXPECT_EQ(driver.pathCount(kServer), kMaxPathsPerServer);
    EXPECT_EQ(openAndDrop(callers.back().first, callers.back().second), kOk);
    EXPECT_EQ(driver.pathCount(kServer), kMaxPathsPerServer);
    EXPECT_EQ(driver.pathCount(callers[10].first), 0u);
    // And one whose caller's connection ends, at once.
    driver.onDisconnect(callers.front().first);
    EXPECT_EQ(driver.pathCount(kServer), kMaxPathsPerServer - 1);
}

TEST_F(DriverPaths, ADriverOutOfDescriptorsRefusesThePathAndTellsTheServerNothing) {
    const uint32_t seven = handleOf(handOver(kServer, 7, kCaller));
    {
        // Room for the socket pair, none for the driver's hold on the
        // caller's end.
        const DescriptorSqueeze squeeze(2);
        const PathRecord refused = open(kCaller, seven);
        EXPECT_EQ(std::tie(refused.status, refused.flags), std::make_tuple(kNoMemory, 0u));
    }
    EXPECT_FALSE(sink.lastFd.valid());
    EXPECT_TRUE(sink.idle(kServer));
    EXPECT_EQ(driver.pathCount(kCaller), 0u);
    EXPECT_EQ(open(kCaller, seven).status, kOk);
}

}  // namespace
}  // namespace binq::driver
