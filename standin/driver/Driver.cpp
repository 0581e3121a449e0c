/*
 * Routes framed commands between connected clients: onFrame reads each command code and payload
 * and dispatches it, and each result goes out through the sink as a return frame of code then
 * payload. A two-way call is one shared Transaction, on the caller's outgoing stack and the
 * callee's incoming stack; answer and settle send a caller's answers only in nesting order,
 * charging early ones to the sink's budget. On disconnect the client leaves the table first, then
 * its callers are failed, its nodes and subscriptions dropped and its paths closed.
 */
#include "driver/Driver.h"

#include <algorithm>
#include <array>
#include <utility>

#include "wire/Framing.h"

namespace binq::driver {

using namespace protocol;

void Driver::onConnect(ClientId client, pid_t pid, uid_t euid) {
    Client& c = mClients[client];
    c.pid = pid;
    c.euid = euid;
    // Each connection gets a fresh table whose numbers run up to the configured last handle.
    c.handles = HandleTable(mLimits.lastHandle);
    if (mObserver) mObserver->onConnect(pid);
    // The second field of the greeting is 1 only while some node holds the context manager's seat.
    const HelloRecord hello{kVersion, mContextNode != 0 ? 1u : 0u};
    sendReturn(client, kRetHello, &hello, sizeof hello);
}

size_t Driver::handleCount(ClientId client) const {
    const auto found = mClients.find(client);
    return found == mClients.end() ? 0 : found->second.handles.size();
}

size_t Driver::pendingCount(ClientId client) const {
    const auto found = mClients.find(client);
    if (found == mClients.end()) return 0;
    // Counts calls received and sent that are still open, plus buffers delivered and not yet
    // freed.
    return found->second.incoming.size() + found->second.outgoing.size() + found->second.buffers.size();
}

size_t Driver::pathCount(ClientId client) const {
    const auto found = mClients.find(client);
    return found == mClients.end() ? 0 : found->second.pathsOut.size() + found->second.pathsIn.size();
}

bool Driver::holdsHandle(ClientId client, uint32_t handle) const {
    const auto found = mClients.find(client);
    return found != mClients.end() && found->second.handles.countOf(handle) > 0;
}

bool Driver::ownsLocal(ClientId client, uint64_t localId) const {
    const auto found = mClients.find(client);
    if (found == mClients.end()) return false;
    const auto node = found->second.nodesByLocal.find(localId);
    // The key is looked up again in mNodes, so a local id whose node has been erased counts as not
    // owned.
    return node != found->second.nodesByLocal.end() && mNodes.count(node->second) != 0;
}

bool Driver::holdsContextSeat(ClientId client, uint64_t localId) const {
    const auto node = mNodes.find(mContextNode);
    return node != mNodes.end() && node->second.owner == client && node->second.localId == localId;
}

Driver::Node* Driver::findNode(uint64_t key) {
    const auto found = mNodes.find(key);
    return found == mNodes.end() ? nullptr : &found->second;
}

Driver::Client* Driver::findClient(ClientId id) {
    const auto found = mClients.find(id);
    return found == mClients.end() ? nullptr : &found->second;
}

std::vector<uint8_t> Driver::returnFrame(uint32_t code, const void* payload, size_t size) {
    wire::FrameBuilder frame;
    frame.writer().put(code).putBytes(payload, size);
    return frame.finish();
}

std::vector<uint8_t> Driver::failureFrame(status_t status) {
    // A dead peer is reported as a dead reply with no payload; every other status rides in a
    // failed reply.
    if (status == kDeadObject) return returnFrame(kRetDeadReply, nullptr, 0);
    return returnFrame(kRetFailedReply, &status, sizeof status);
}

void Driver::sendReturn(ClientId client, uint32_t code, const void* payload, size_t size) {
    mSink.send(client, returnFrame(code, payload, size));
}

bool Driver::onFrame(ClientId id, std::span<const uint8_t> frame) {
    Client* client = findClient(id);
    if (client == nullptr) return false;
    // The budget of ended-path looks is reset for each frame, not for each command in it.
    mLooksLeft = kLooksPerFrame;
    wire::ByteReader in(frame);
    while (!in.atEnd()) {
        uint32_t command;
        // A frame holds commands back to back, each a code then its payload; a short or unknown
        // one ends the frame with false, though the commands before it have already taken effect.
        if (!in.take(&command) || !handleCommand(id, *client, command, in)) return false;
    }
    return true;
}

namespace {

// Reads a command's fixed-size payload and hands it to act; false when the
// frame ends first.
template <typename T, typename Act>
bool withPayload(wire::ByteReader& in, Act act) {
    T payload;
    if (!in.take(&payload)) return false;
    act(payload);
    return true;
}

}  // namespace

bool Driver::handleCommand(ClientId id, Client& client, uint32_t command, wire::ByteReader& in) {
    switch (command) {
    case kCmdTransaction:
    case kCmdReply: {
        wire::TransactionView payload;
        if (!wire::takeTransaction(in, &payload)) return false;
        if (command == kCmdTransaction) handleTransaction(id, client, payload);
        else handleReply(id, client, payload);
        return true;
    }
    case kCmdPathReply: {
        PathTicket ticket;
        wire::TransactionView payload;
        if (!in.take(&ticket) || !wire::takeTransaction(in, &payload)) return false;
        handlePathReply(id, client, ticket, payload);
        return true;
    }
    case kCmdClaimPathReply:
        return withPayload<HeldReplyRecord>(in, [&](const HeldReplyRecord& claim) {
            claimPathReply(id, client, claim);
        });
    case kCmdAcquire:
        // Acquire goes straight to the handle table; release is marked own, so it is told apart
        // from handles a buffer held.
        return withPayload<uint32_t>(in, [&](uint32_t handle) { client.handles.acquireHandle(handle); });
    case kCmdRelease:
        return withPayload<uint32_t>(in, [&](uint32_t handle) { releaseHandle(id, client, handle, true); });
    case kCmdFreeBuffer:
        return withPayload<uint64_t>(in, [&](uint64_t buffer) { freeBuffer(id, client, buffer); });
    case kCmdRequestDeath:
        return withPayload<DeathRecord>(in, [&](const DeathRecord& r) { requestDeath(id, client, r); });
    case kCmdClearDeath:
        return withPayload<DeathRecord>(in, [&](const DeathRecord& r) { clearDeath(id, client, r); });
    case kCmdBecomeContextManager:
        return withPayload<uint64_t>(in, [&](uint64_t localId) { becomeContextManager(id, client, localId); });
    case kCmdOpenPath:
        return withPayload<std::array<uint32_t, 2>>(in, [&](const auto& open) { openPath(id, client, open[0]); });
    case kCmdServePaths:
        return withPayload<uint32_t>(in, [&](uint32_t) { servePaths(id, client); });
    case kCmdTakePaths:
        return withPayload<uint32_t>(in, [&](uint32_t take) { client.takesPaths = take != 0; });
    default:
        return false;
    }
}

bool Driver::heldBack(const Client& client, uint64_t buffer) {
    // An answer still waiting in outgoing carries the id of the buffer it will arrive in, so a
    // free naming that id is for a buffer not yet delivered.
    return std::any_of(client.outgoing.begin(), client.outgoing.end(),
                       [buffer](const auto& t) { return t->answerBuffer == buffer; });
}

void Driver::freeBuffer(ClientId id, Client& client, uint64_t buffer) {
    // Such a free is ignored; the buffer goes when it is freed after arriving, or through
    // dropBuffer when its answer is refused.
    if (!heldBack(client, buffer)) dropBuffer(id, client, buffer);
}

void Driver::dropBuffer(ClientId id, Client& client, uint64_t buffer) {
    const auto held = client.buffers.find(buffer);
    if (held == client.buffers.end()) return;
    // The entry is taken out before any handle is released, so a second free of the same id finds
    // nothing and releases no handle twice.
    const std::vector<uint32_t> handles = std::move(held->second);
    client.buffers.erase(held);
    for (const uint32_t handle : handles) releaseHandle(id, client, handle);
}

void Driver::onDisconnect(ClientId id) {
    const auto found = mClients.find(id);
    if (found == mClients.end()) return;
    // Out of the table first: a call it made to its own object (the context
    // manager calling handle 0) must not send it a dead reply on its way out.
    Client gone = std::move(found->second);
    mClients.erase(found);
    // failIncoming works on the calls the departing client still had to answer; findClient no
    // longer finds the departing client itself.
    failIncoming(gone);
    dropNodes(id, gone);
    closePaths(id, gone);
}

void Driver::failIncoming(const Client& client) {
    for (const auto& transaction : client.incoming) {
        if (mObserver) mObserver->onEnded(transaction->seq, kDeadObject);
        if (Client* caller = findClient(transaction->from))
            answer(transaction->from, *caller, transaction, failureFrame(kDeadObject));
    }
}

void Driver::answer(ClientId callerId, Client& caller, const std::shared_ptr<Transaction>& transaction,
                    std::vector<uint8_t> frame) {
    transaction->answered = true;
    // One whose turn has come goes at once, and is counted as any return
    // is (see settle()); only one that must wait is held, and charged.
    const bool goesNow = !caller.outgoing.empty() && caller.outgoing.back() == transaction &&
                         (caller.incoming.empty() || caller.incoming.back()->seq < transaction->seq);
    if (goesNow) {
        transaction->answer = std::move(frame);
    } else if (mSink.hold(callerId, frame.size())) {
        transaction->held = frame.size();
        transaction->answer = std::move(frame);
    } else {
        // What the refused answer would have given the caller goes back.
        dropBuffer(callerId, caller, std::exchange(transaction->answerBuffer, 0));
        transaction->answer = failureFrame(kNoMemory);
    }
    settle(callerId, caller);
}

void Driver::settle(ClientId callerId, Client& caller) {
    // A call's answer may go once every call made after it is done, and the
    // caller is no longer serving a call that reached it after it was made:
    // the caller would take it for the answer of whatever it does there.
    while (!caller.outgoing.empty() && caller.outgoing.back()->answered) {
        const std::shared_ptr<Transaction> innermost = caller.outgoing.back();
        // Continuing the example: after 9 is sent, 5 stops here while call 7 is still in incoming,
        // since 7 > 5.
        if (!caller.incoming.empty() && caller.incoming.back()->seq > innermost->seq) break;
        caller.outgoing.pop_back();
        // Releases the charge made in answer, zero for an answer that went at once.
        mSink.release(callerId, innermost->held);
        mSink.send(callerId, std::move(innermost->answer));
    }
}

void Driver::dropNodes(ClientId id, const Client& client) {
    // Its objects die with it.
    for (const auto& [localId, nodeKey] : client.nodesByLocal) {
        Node* node = findNode(nodeKey);
        if (node == nullptr) continue;
        for (const DeathSubscription& s : node->subscribers) {
            // Death notices go only to subscribers still connected, never to the dying client.
            if (s.client != id && mClients.count(s.client) != 0)
                sendReturn(s.client, kRetDeadBinder, &s.cookie, sizeof s.cookie);
        }
        // Later greetings then report no context manager.
        if (nodeKey == mContextNode) mContextNode = 0;
        mNodes.erase(nodeKey);
        if (mObserver) mObserver->onNodeGone(nodeKey);
    }
    // And so do the notifications it asked for on others' objects.
    for (const uint64_t nodeKey : client.watchedNodes) {
        Node* node = findNode(nodeKey);
        if (node == nullptr) continue;
        // Its subscriptions on surviving nodes are removed, so no notice is later sent to its id.
        std::erase_if(node->subscribers, [id](const DeathSubscription& s) { return s.client == id; });
    }
}

}  // namespace binq::driver
