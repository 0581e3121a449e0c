// Path replies that come through the driver: a path call's answer that
// carries object records, which only the driver may translate. Each goes to
// its caller once, and only once the caller shows it waits on that call, by
// its await word or by claiming it.
#include <utility>

#include "driver/Driver.h"

namespace binq::driver {

using namespace protocol;

status_t Driver::giveAwaitWord(ClientId callerId, Client& caller) {
    if (caller.awaited.valid()) return kOk;
    UniqueFd handed;
    if (mSink.makeAwaitWord(&caller.awaited, &handed) != 0) return kNoMemory;
    const uint32_t zero = 0;
    mSink.send(callerId, returnFrame(kRetAwaitWord, &zero, sizeof zero), std::move(handed));
    return kOk;
}

void Driver::handlePathReply(ClientId from, Client& server, const PathTicket& ticket,
                             const wire::TransactionView& payload) {
    const ClientId callerId = payload.record.node;
    Client* caller = findClient(callerId);
    // Only the process at the other end of one of the caller's paths may
    // answer it this way, only a call the caller made there (the ticket's
    // tag is made with a key the server never sees), and only once. Anything
    // else is a confused or lying server, and its reply goes no further:
    // nothing in it is translated, and the caller is not woken.
    if (caller == nullptr) return;
    const auto path = caller->pathsOut.find(from);
    if (path == caller->pathsOut.end() || ticket.tag != wire::ticketTag(path->second.ticketKey, ticket.seq) ||
        ticket.seq <= path->second.lastRelayed)
        return;
    // The caller's await word holds the tag while the call waits, and is
    // cleared here as its answer goes. A caller with no word yet, or one
    // that does not wait on this call (answered on the path already), is
    // asked instead: the reply waits here until it claims it.
    if (caller->awaited.valid() && caller->awaited.clearIf(ticket.tag)) {
        relayPathReply(from, server, callerId, *caller, path->second, ticket.seq, payload);
        return;
    }
    holdPathReply(from, callerId, *caller, path->second, ticket.seq, payload);
}

void Driver::holdPathReply(ClientId from, ClientId callerId, Client& caller, PathOut& path, uint64_t seq,
                           const wire::TransactionView& payload) {
    // One is kept per path: an honest server answers a call once, and the
    // caller waits on one call at a time. What the server sends that no
    // one claims costs it, not the caller, whether or not it reads.
    dropHeldPathReply(path);
    HeldPathReply held;
    held.from = from;
    held.seq = seq;
    held.record = payload.record;
    held.data.assign(payload.data.begin(), payload.data.end());
    held.offsetBytes.assign(payload.offsetBytes.begin(), payload.offsetBytes.end());
    held.charged = sizeof held.record + held.data.size() + held.offsetBytes.size();
    mSink.chargeSender(from, held.charged);
    path.held = std::move(held);
    // With the word, its next path calls' replies go at once. Without one
    // (none could be made) the claim still lets each go.
    (void)giveAwaitWord(callerId, caller);
    const HeldReplyRecord notice{seq, from};
    mSink.sendCall(callerId, from, returnFrame(kRetPathHeld, &notice, sizeof notice));
}

void Driver::claimPathReply(ClientId callerId, Client& caller, const HeldReplyRecord& claim) {
    // A path that has ended took what it kept with it: the caller, which
    // watches the path too, sees it end.
    const auto path = caller.pathsOut.find(claim.node);
    if (path == caller.pathsOut.end() || !path->second.held || path->second.held->seq != claim.seq) return;
    HeldPathReply held = std::move(*path->second.held);
    path->second.held.reset();
    mSink.refundSender(held.from, held.charged);
    Client* server = findClient(held.from);
    if (server == nullptr || held.seq <= path->second.lastRelayed) return;
    const wire::TransactionView payload{held.record, held.data, held.offsetBytes};
    relayPathReply(held.from, *server, callerId, caller, path->second, held.seq, payload);
}

void Driver::dropHeldPathReply(PathOut& path) {
    if (!path.held) return;
    mSink.refundSender(path.held->from, path.held->charged);
    path.held.reset();
}

void Driver::relayPathReply(ClientId from, Client& server, ClientId callerId, Client& caller, PathOut& path,
                            uint64_t seq, const wire::TransactionView& payload) {
    path.lastRelayed = seq;
    // Whatever was kept for the caller, on any path, answers a call that no
    // longer waits.
    for (auto& entry : caller.pathsOut) dropHeldPathReply(entry.second);
    // The caller matches the answer to its call by seq; the tag is no
    // business of anyone's but the driver's.
    const PathTicket answered{seq, 0};
    Translated reply;
    const status_t status =
        translateReply(from, server, callerId, caller, payload, kRetPathReply, from, &reply, &answered);
    if (status != kOk) {
        // The caller waits on the path for this answer: it must hear why
        // the reply was refused, as an error reply with no data.
        wire::TransactionView refused{payload.record, {}, {}};
        refused.record.status = status;
        (void)translateReply(from, server, callerId, caller, refused, kRetPathReply, from, &reply, &answered);
    }
    // The call never went through the driver, so it is on no stack of calls
    // the driver keeps: the answer goes at once.
    mSink.send(callerId, std::move(reply.frame));
}

}  // namespace binq::driver
