/*
 * Checks every frame the driver sends to a fuzzed client, one record at a time, against state kept
 * across frames. check routes each return code to a helper: checkPath records ticket and grant
 * keys, checkGrantToken verifies tags, checkPathReply consumes the wait set by awaitCall, and
 * checkDelivered checks buffers, credentials and objects. A path's caller end marks the pair as
 * unannounced, and grants given meanwhile are queued until the server's end arrives. settled must
 * run after each driver step, and it requires that queue to be empty by then.
 */
#include "DriverChecks.h"

#include "support/Check.h"
#include "wire/Framing.h"
#include "wire/Records.h"

namespace binq::fuzz {

using namespace protocol;

// A disconnected seat keeps its id but stops matching here.
Seat& CheckingSink::seatOf(driver::ClientId client) {
    for (Seat& seat : mSeats) {
        if (seat.id == client && seat.connected) return seat;
    }
    // Nothing may be sent to a client that is not connected.
    FUZZ_CHECK(false);
    return mSeats[0];
}

void CheckingSink::send(driver::ClientId client, std::vector<uint8_t> frame) {
    UniqueFd none;
    check(client, frame, &none);
}

void CheckingSink::send(driver::ClientId client, std::vector<uint8_t> frame, UniqueFd fd) { check(client, frame, &fd); }

void CheckingSink::check(driver::ClientId client, const std::vector<uint8_t>& frame, UniqueFd* fd) {
    // This is read before the loop, because the await-word case moves the descriptor into its
    // mapping.
    const bool withFd = fd->valid();
    Seat& seat = seatOf(client);
    const std::span<const uint8_t> body = wire::frameBody(frame);
    FUZZ_CHECK(!body.empty());
    wire::ByteReader in(body);
    int carryingFd = 0;
    // A frame may hold several records; each must parse fully, and any unknown code fails the
    // check.
    while (!in.atEnd()) {
        uint32_t code = 0;
        FUZZ_CHECK(in.take(&code));
        switch (code) {
        case kRetHello: {
            HelloRecord hello{};
            FUZZ_CHECK(in.take(&hello) && hello.version == kVersion && hello.hasContextManager <= 1);
            break;
        }
        case kRetTransaction:
        case kRetReply: checkTransaction(seat, code, in); break;
        case kRetPathReply: checkPathReply(seat, in); break;
        case kRetPath:
        case kRetPathOpened:
        case kRetGrant: checkPath(seat, code, in, &carryingFd); break;
        case kRetGrantToken: checkGrantToken(seat, in); break;
        case kRetPathHeld: {
            HeldReplyRecord held{};
            FUZZ_CHECK(in.take(&held) && mWords[seat.id].valid() && mTickets.contains({seat.id, held.node}));
            break;
        }
        case kRetAwaitWord: {
            uint32_t zero = 1;
            // An await word comes with a descriptor and only once per client; a second one finds
            // the mapped word already valid.
            FUZZ_CHECK(in.take(&zero) && zero == 0 && withFd && !mWords[seat.id].valid());
            ++carryingFd;
            FUZZ_CHECK(SharedWord::map(std::move(*fd), &mWords[seat.id]) == 0);
            break;
        }
        case kRetDeadReply: break;
        case kRetFailedReply: {
            int32_t status = 0;
            FUZZ_CHECK(in.take(&status) && status < 0);
            break;
        }
        case kRetDeadBinder: {
            uint64_t cookie = 0;
            FUZZ_CHECK(in.take(&cookie));
            break;
        }
        case kRetCommandStatus: {
            uint32_t answer[2] = {};
            // The answer echoes the command it answers, and only becoming context manager gets a
            // status.
            FUZZ_CHECK(in.take(&answer) && answer[0] == kCmdBecomeContextManager);
            const auto status = static_cast<int32_t>(answer[1]);
            FUZZ_CHECK(status == 0 || status == kPermissionDenied);
            // The seat goes only to root and the manager's uid.
            FUZZ_CHECK(status != 0 || seat.euid == 0 || seat.euid == kManagerUid);
            break;
        }
        default: FUZZ_CHECK(false);
        }
    }
    // When a descriptor came, exactly one record claimed it, and none claimed one when it did not
    // come.
    FUZZ_CHECK(carryingFd == (withFd ? 1 : 0));
}

void CheckingSink::checkPath(const Seat& seat, uint32_t code, wire::ByteReader& in, int* carryingFd) {
    PathRecord path{};
    // The carries-descriptor bit is the only flag allowed.
    FUZZ_CHECK(in.take(&path) && (path.flags & ~kPathCarriesFd) == 0);
    if ((path.flags & kPathCarriesFd) == 0) return;
    // Only a new path's two ends carry descriptors, and a refusal has none.
    FUZZ_CHECK(code == kRetPathOpened || (code == kRetPath && path.status == 0));
    ++*carryingFd;
    // Each end learns who is at the other from the driver, never from it.
    const Seat& peer = seatOf(path.path);
    FUZZ_CHECK(peer.id != seat.id && path.peerPid == peer.pid && path.peerEuid == peer.euid);
    const wire::SipKey key{path.key[0], path.key[1]};
    FUZZ_CHECK((key.k0 | key.k1) != 0);
    if (code == kRetPath) {
        // The caller's end goes first; the server's, with the key that
        // makes grants, follows in the same step.
        mKeys.erase({path.path, seat.id});  // a path that ended before it
        // The ticket key is stored by (caller, server) and the pending announcement by (server,
        // caller); path.path names the other end.
        mTickets[{seat.id, path.path}] = key;
        mUnannounced.insert({path.path, seat.id});
        return;
    }
    // The caller's ticket key must not be the one that makes grants.
    const auto tickets = mTickets.find({path.path, seat.id});
    // The server's end must match an earlier caller end for the same pair, and it can be announced
    // only once.
    FUZZ_CHECK(mUnannounced.erase({seat.id, path.path}) == 1 && tickets != mTickets.end());
    FUZZ_CHECK(key.k0 != tickets->second.k0 || key.k1 != tickets->second.k1);
    mKeys[{seat.id, path.path}] = key;
    // The grants given to the caller ahead of this notice are checked now.
    for (auto it = mEarlyGrants.begin(); it != mEarlyGrants.end();) {
        if (it->first != std::make_pair(seat.id, path.path)) {
            ++it;
            continue;
        }
        const GrantRecord& grant = it->second;
        FUZZ_CHECK(grant.tag == wire::grantTag(key, grant.handle, grant.node));
        it = mEarlyGrants.erase(it);
    }
}

void CheckingSink::settled() const {
    // Every path opened in a step was announced to its server in it.
    FUZZ_CHECK(mUnannounced.empty() && mEarlyGrants.empty());
}

void CheckingSink::awaitCall(driver::ClientId caller, driver::ClientId server, uint64_t seq) {
    mAwaited[caller] = {server, seq};
    const auto word = mWords.find(caller);
    // Besides recording the expected call, the word is set to the call's ticket tag under the
    // caller's ticket key. A client without a mapped word only gets the expectation.
    if (word != mWords.end() && word->second.valid()) word->second.store(wire::ticketTag(ticketKey(caller, server), seq));
}

void CheckingSink::refundSender(driver::ClientId sender, size_t bytes) {
    // A refund may not exceed what chargeSender added for that sender: a charge of 64 followed by
    // a refund of 80 fails.
    FUZZ_CHECK(bytes <= mKeptFor[sender]);
    mKeptFor[sender] -= bytes;
}

wire::SipKey CheckingSink::ticketKey(driver::ClientId caller, driver::ClientId server) const {
    const auto found = mTickets.find({caller, server});
    // A pair with no path gives a default-constructed key.
    return found == mTickets.end() ? wire::SipKey{} : found->second;
}

void CheckingSink::checkPathReply(Seat& seat, wire::ByteReader& in) {
    PathTicket ticket{};
    // A path reply carries the seq with a zero tag. The wait it answers must be (replier, seq),
    // and that wait is erased, so a second delivery for it fails.
    FUZZ_CHECK(in.take(&ticket) && ticket.tag == 0);
    wire::TransactionView view;
    FUZZ_CHECK(wire::takeTransaction(in, &view));
    FUZZ_CHECK(mTickets.contains({seat.id, view.record.node}));
    const auto awaited = mAwaited.find(seat.id);
    FUZZ_CHECK(awaited != mAwaited.end() && awaited->second == std::make_pair(view.record.node, ticket.seq));
    mAwaited.erase(awaited);
    checkDelivered(seat, kRetPathReply, view);
}

void CheckingSink::checkGrantToken(const Seat& seat, wire::ByteReader& in) {
    GrantRecord grant{};
    FUZZ_CHECK(in.take(&grant) && grant.reserved == 0);
    // The key for this path is not known until its server hears of it, so the grant waits in the
    // queue.
    if (mUnannounced.contains({grant.path, seat.id})) {
        // For a path whose server hears of it later in this step.
        mEarlyGrants.emplace_back(std::make_pair(grant.path, seat.id), grant);
    } else {
        const auto key = mKeys.find({grant.path, seat.id});
        FUZZ_CHECK(key != mKeys.end() && grant.tag == wire::grantTag(key->second, grant.handle, grant.node));
    }
    // Handle kContextManagerHandle is checked against the context seat rather than the caller's
    // handles.
    const bool held = grant.handle == kContextManagerHandle ? mDriver->holdsContextSeat(grant.path, grant.node)
                                                            : mDriver->holdsHandle(seat.id, grant.handle);
    FUZZ_CHECK(held && mDriver->ownsLocal(grant.path, grant.node));
}

void CheckingSink::checkTransaction(Seat& seat, uint32_t code, wire::ByteReader& in) {
    wire::TransactionView view;
    FUZZ_CHECK(wire::takeTransaction(in, &view));
    checkDelivered(seat, code, view);
}

void CheckingSink::checkDelivered(Seat& seat, uint32_t code, const wire::TransactionView& view) {
    const TransactionRecord& record = view.record;
    // insert reports false for an id already delivered, so each buffer id reaches a client only
    // once.
    FUZZ_CHECK(seat.buffers.insert(record.buffer).second);
    bool senderKnown = false;
    for (const Seat& other : mSeats)
        senderKnown = senderKnown || (record.senderPid == other.pid && record.senderEuid == other.euid);
    FUZZ_CHECK(senderKnown);
    if (code == kRetTransaction) FUZZ_CHECK(record.status == 0);
    // An error reply carries only its status.
    if (code != kRetTransaction && record.status != 0) FUZZ_CHECK(view.data.empty() && view.objectCount() == 0);
    checkObjects(seat, view);
}

void CheckingSink::checkObjects(const Seat& seat, const wire::TransactionView& view) {
    size_t nextFree = 0;
    for (size_t i = 0; i < view.objectCount(); ++i) {
        const uint32_t offset = view.offset(i);
        ObjectRecord object{};
        // Objects ascend without overlap: after an object at offset 4, the next offset must be at
        // least 4 plus the record's size.
        FUZZ_CHECK(offset % 4 == 0 && offset >= nextFree && wire::objectAt(view.data, offset, &object));
        nextFree = size_t{offset} + sizeof object;
        if (object.type == kObjectBinder && object.value == 0) continue;  // null
        if (object.type == kObjectBinder) {
            // A local binder must be owned by the receiver, and its cookie must repeat its value.
            FUZZ_CHECK(object.cookie == object.value && mDriver->ownsLocal(seat.id, object.value));
        } else {
            // Anything else must be a handle that fits in 32 bits and that the receiver holds.
            FUZZ_CHECK(object.type == kObjectHandle && object.value <= UINT32_MAX);
            FUZZ_CHECK(mDriver->holdsHandle(seat.id, static_cast<uint32_t>(object.value)));
        }
    }
}

}  // namespace binq::fuzz
