/*
 * Routes binder calls between connected clients and sends each client its results as frames
 * through mSink. onFrame walks the commands packed in a frame and dispatches them; a call resolves
 * its target handle to a node, translate rewrites the embedded object records into the receiver's
 * view and delivers the frame to the node's owner. A call that is not oneway is kept as one shared
 * Transaction on the receiver's incoming stack and the sender's outgoing list, which handleReply
 * and onDisconnect match by pointer. Each delivered buffer keeps the handles its translation
 * acquired until the receiver frees it. Node key 0 means no node, so resolve returning 0 covers
 * unknown and dead objects alike.
 */
#include "platform/driver/Driver.h"

#include <algorithm>
#include <cstring>

namespace binq::driver {

using namespace protocol;

namespace {

// Bounds-checked reader over one write buffer.
class Reader {
public:
    explicit Reader(std::span<const uint8_t> bytes) : mBytes(bytes) {}
    bool atEnd() const { return mPos == mBytes.size(); }
    template <typename T>
    bool take(T* out) {
        // Comparing against the room left, instead of adding to mPos, cannot overflow because mPos
        // never exceeds the size.
        if (sizeof(T) > mBytes.size() - mPos) return false;
        std::memcpy(out, mBytes.data() + mPos, sizeof(T));
        mPos += sizeof(T);
        return true;
    }
    bool takeSpan(size_t size, std::span<const uint8_t>* out) {
        if (size > mBytes.size() - mPos) return false;
        *out = mBytes.subspan(mPos, size);
        mPos += size;
        return true;
    }

private:
    std::span<const uint8_t> mBytes;
    size_t mPos = 0;
};

void append(std::vector<uint8_t>* to, const void* bytes, size_t size) {
    const size_t at = to->size();
    to->resize(at + size);
    // Skips memcpy for an empty payload, since sendReturn passes nullptr with size 0.
    if (size > 0) std::memcpy(to->data() + at, bytes, size);
}

}  // namespace

void Driver::onConnect(ClientId client, pid_t pid, uid_t euid) {
    // operator[] creates the entry on first connect and keeps existing handles and buffers if the
    // id is seen again.
    Client& c = mClients[client];
    c.pid = pid;
    c.euid = euid;
    // The second field tells the new client whether a context manager is already registered.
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
    // Calls still to answer, calls still waiting on a reply, and delivered buffers not yet freed.
    return found->second.incoming.size() + found->second.outgoing.size() + found->second.buffers.size();
}

void Driver::sendReturn(ClientId client, uint32_t code, const void* payload, size_t size) {
    std::vector<uint8_t> frame;
    frame.reserve(sizeof code + size);
    append(&frame, &code, sizeof code);
    append(&frame, payload, size);
    mSink.send(client, std::move(frame));
}

void Driver::sendFailure(ClientId client, status_t status) {
    // A dead object gets its own return code with no payload; any other status travels as the
    // payload of a failed reply.
    if (status == kDeadObject) {
        sendReturn(client, kRetDeadReply, nullptr, 0);
    } else {
        sendReturn(client, kRetFailedReply, &status, sizeof status);
    }
}

bool Driver::onFrame(ClientId id, std::span<const uint8_t> frame) {
    const auto found = mClients.find(id);
    // Returning false reports a malformed frame; commands earlier in the same frame have already
    // taken effect.
    if (found == mClients.end()) return false;
    Client& client = found->second;
    Reader in(frame);
    while (!in.atEnd()) {
        uint32_t command;
        if (!in.take(&command)) return false;
        switch (command) {
        case kCmdTransaction:
        case kCmdReply: {
            Payload payload;
            std::span<const uint8_t> offsets;
            if (!in.take(&payload.record)) return false;
            const auto& r = payload.record;
            // Sizes are bounded before the spans are taken, and the offset byte count is computed
            // in size_t so it cannot wrap at 32 bits.
            if (r.dataSize > kMaxDataSize || r.objectCount > kMaxObjects) return false;
            if (!in.takeSpan(r.dataSize, &payload.data)) return false;
            if (!in.takeSpan(size_t{r.objectCount} * sizeof(uint32_t), &offsets)) return false;
            // Offsets are copied out before use; the span may be unaligned.
            std::vector<uint32_t> aligned(r.objectCount);
            if (!offsets.empty()) std::memcpy(aligned.data(), offsets.data(), offsets.size());
            // payload.offsets views aligned, which lives until the end of this case and so
            // outlasts the handler call.
            payload.offsets = aligned;
            const bool ok = command == kCmdTransaction ? handleTransaction(id, client, payload)
                                                       : handleReply(id, client, payload);
            if (!ok) return false;
            break;
        }
        case kCmdAcquire: {
            uint32_t handle;
            if (!in.take(&handle)) return false;
            client.handles.acquireHandle(handle);
            break;
        }
        case kCmdRelease: {
            uint32_t handle;
            if (!in.take(&handle)) return false;
            releaseHandle(id, client, handle);
            break;
        }
        case kCmdFreeBuffer: {
            uint64_t buffer;
            if (!in.take(&buffer)) return false;
            const auto held = client.buffers.find(buffer);
            // An unknown or already freed buffer id is ignored.
            if (held == client.buffers.end()) break;
            // The handle list is moved out and the entry erased before releasing, so the loop
            // works on a list nothing else can change.
            const std::vector<uint32_t> handles = std::move(held->second);
            client.buffers.erase(held);
            for (const uint32_t handle : handles) releaseHandle(id, client, handle);
            break;
        }
        case kCmdRequestDeath:
        case kCmdClearDeath: {
            DeathRecord record;
            if (!in.take(&record)) return false;
            if (command == kCmdRequestDeath) requestDeath(id, client, record);
            else clearDeath(id, client, record);
            break;
        }
        case kCmdBecomeContextManager: {
            uint64_t localId;
            if (!in.take(&localId)) return false;
            becomeContextManager(id, client, localId);
            break;
        }
        default:
            return false;
        }
    }
    return true;
}

uint64_t Driver::resolve(const Client& client, uint32_t handle) const {
    // The context manager handle bypasses the client's handle table; it yields 0 until a context
    // manager registers.
    if (handle == kContextManagerHandle) return mContextNode;
    const auto node = client.handles.nodeFor(handle);
    // A handle can outlive its node after the owner disconnects; such a stale handle also resolves
    // to 0.
    if (!node || mNodes.find(*node) == mNodes.end()) return 0;
    return *node;
}

uint64_t Driver::nodeForLocal(ClientId owner, Client& client, uint64_t localId) {
    const auto found = client.nodesByLocal.find(localId);
    // One node per local id per client, so passing the same object twice gives the receiver the
    // same node.
    if (found != client.nodesByLocal.end()) return found->second;
    // Keys come from a counter that only grows, so this method never hands out the key of a dead
    // node again.
    const uint64_t node = mNextNode++;
    mNodes.emplace(node, Node{owner, localId, {}});
    client.nodesByLocal.emplace(localId, node);
    return node;
}

bool Driver::handleTransaction(ClientId from, Client& sender, const Payload& payload) {
    const bool oneway = (payload.record.flags & kFlagOneway) != 0;
    const uint64_t nodeKey = resolve(sender, payload.record.target);
    if (nodeKey == 0) {
        // An unknown handle and a dead object look alike to the caller: the
        // object it named is not there.
        if (!oneway) sendFailure(from, kDeadObject);
        return true;
    }
    const Node& node = mNodes.at(nodeKey);
    const ClientId to = node.owner;
    Client& receiver = mClients.at(to);
    TransactionRecord record{};
    record.code = payload.record.code;
    // Only the oneway bit is forwarded; other sender flags are dropped.
    record.flags = payload.record.flags & kFlagOneway;
    record.node = node.localId;
    record.senderPid = sender.pid;
    record.senderEuid = sender.euid;
    // On success translate has already delivered the frame to the receiver.
    const status_t status = translate(from, sender, to, receiver, payload, kRetTransaction, record);
    if (status != kOk) {
        if (!oneway) sendFailure(from, status);
        return true;
    }
    // Oneway calls are not tracked because no reply is expected.
    if (!oneway) {
        auto transaction = std::make_shared<Transaction>(Transaction{from, to});
        receiver.incoming.push_back(transaction);
        sender.outgoing.push_back(std::move(transaction));
    }
    return true;
}

bool Driver::handleReply(ClientId from, Client& replier, const Payload& payload) {
    // A reply with no call to answer is a confused client; dropping it keeps
    // everyone else's stacks intact.
    if (replier.incoming.empty()) return true;
    // Replies answer the newest incoming call, so nested calls must be answered innermost first.
    std::shared_ptr<Transaction> transaction = std::move(replier.incoming.back());
    replier.incoming.pop_back();
    const auto callerIt = mClients.find(transaction->from);
    if (callerIt == mClients.end()) return true;  // the caller died meanwhile
    Client& caller = callerIt->second;
    auto& waiting = caller.outgoing;
    const auto at = std::find(waiting.begin(), waiting.end(), transaction);
    // The caller may no longer be waiting, for instance after its own failure removed the entry;
    // the reply is then dropped.
    if (at == waiting.end()) return true;
    waiting.erase(at);
    TransactionRecord record{};
    record.code = payload.record.code;
    record.status = payload.record.status;
    record.senderPid = replier.pid;
    record.senderEuid = replier.euid;
    if (record.status != kOk) {
        // An error reply carries only its status.
        const Payload empty{payload.record, {}, {}};
        (void)translate(from, replier, transaction->from, caller, empty, kRetReply, record);
        return true;
    }
    const status_t status = translate(from, replier, transaction->from, caller, payload, kRetReply, record);
    // The transaction has already been popped, so on failure the caller gets the failure in place
    // of the reply.
    if (status != kOk) sendFailure(transaction->from, status);
    return true;
}

// record arrives by value, so filling buffer and sizes below touches only this copy.
status_t Driver::translate(ClientId from, const Client& sender, ClientId to, Client& receiver,
                           const Payload& payload, uint32_t returnCode, TransactionRecord record) {
    // Copied because object records are rewritten in place before delivery.
    std::vector<uint8_t> data(payload.data.begin(), payload.data.end());
    std::vector<uint32_t> taken;
    status_t status = kOk;
    size_t nextFree = 0;  // objects must be ascending and not overlap
    for (const uint32_t offset : payload.offsets) {
        // offset > size is tested first so the subtraction cannot underflow; offsets {0, 0} fail
        // on the second because nextFree is then sizeof(ObjectRecord).
        if (offset % 4 != 0 || offset < nextFree || offset > data.size() ||
            data.size() - offset < sizeof(ObjectRecord)) {
            status = kBadValue;
            break;
        }
        nextFree = offset + sizeof(ObjectRecord);
        ObjectRecord object;
        std::memcpy(&object, data.data() + offset, sizeof object);
        uint64_t nodeKey = 0;
        if (object.type == kObjectBinder) {
            if (object.value == 0) continue;  // null stays null
            // A binder is the sender's own object, given a node the first time it is sent;
            // mClients.at is used because sender is const here.
            nodeKey = nodeForLocal(from, mClients.at(from), object.value);
        } else if (object.type == kObjectHandle && object.value <= UINT32_MAX) {
            nodeKey = resolve(sender, static_cast<uint32_t>(object.value));
            if (nodeKey == 0) {
                status = kDeadObject;
                break;
            }
        } else {
            status = kBadValue;
            break;
        }
        const Node& node = mNodes.at(nodeKey);
        ObjectRecord out{};
        // An object returning to its owner arrives as its local id in both value and cookie, not
        // as a handle.
        if (node.owner == to) {
            out.type = kObjectBinder;
            out.value = out.cookie = node.localId;
        } else {
            const uint32_t handle = receiver.handles.acquireNode(nodeKey);
            // Recorded so that a later failure can release it and a success ties it to the buffer
            // for kCmdFreeBuffer.
            taken.push_back(handle);
            out.type = kObjectHandle;
            out.value = handle;
        }
        std::memcpy(data.data() + offset, &out, sizeof out);
    }
    if (status != kOk) {
        // Releases handles acquired for earlier objects in this payload, so a refused call leaves
        // the receiver's table as it was.
        for (const uint32_t handle : taken) releaseHandle(to, receiver, handle);
        return status;
    }
    // Buffer ids count up per receiver.
    record.buffer = receiver.nextBuffer++;
    record.dataSize = static_cast<uint32_t>(data.size());
    // Counts every offset, null binders included, since they keep their place in the data.
    record.objectCount = static_cast<uint32_t>(payload.offsets.size());
    receiver.buffers.emplace(record.buffer, std::move(taken));
    std::vector<uint8_t> frame;
    frame.reserve(sizeof returnCode + sizeof record + data.size() + payload.offsets.size_bytes());
    append(&frame, &returnCode, sizeof returnCode);
    append(&frame, &record, sizeof record);
    append(&frame, data.data(), data.size());
    // Offsets are forwarded unchanged because each object stays at its original position.
    append(&frame, payload.offsets.data(), payload.offsets.size_bytes());
    mSink.send(to, std::move(frame));
    return kOk;
}

void Driver::releaseHandle(ClientId owner, Client& client, uint32_t handle) {
    const auto node = client.handles.release(handle);
    if (!node) return;
    // The handle is gone: so is any death notification asked through it.
    const auto found = mNodes.find(*node);
    if (found != mNodes.end()) {
        auto& subs = found->second.subscribers;
        // Drops every subscription this client made on that node, whatever its cookie.
        subs.erase(std::remove_if(subs.begin(), subs.end(),
                                  [owner](const DeathSubscription& s) { return s.client == owner; }),
                   subs.end());
    }
    // Keeps onDisconnect from scanning a node this client no longer watches.
    client.watchedNodes.erase(*node);
}

void Driver::requestDeath(ClientId id, Client& client, const DeathRecord& record) {
    const uint64_t nodeKey = resolve(client, record.handle);
    if (nodeKey == 0) {
        // Already dead, or never alive: say so at once, as a late subscriber
        // must still learn of the death.
        sendReturn(id, kRetDeadBinder, &record.cookie, sizeof record.cookie);
        return;
    }
    auto& subs = mNodes.at(nodeKey).subscribers;
    const DeathSubscription subscription{id, record.cookie};
    // A repeated (client, cookie) pair is stored once; the same client with another cookie adds a
    // second subscription.
    if (std::find(subs.begin(), subs.end(), subscription) == subs.end()) subs.push_back(subscription);
    client.watchedNodes.insert(nodeKey);
}

void Driver::clearDeath(ClientId id, Client& client, const DeathRecord& record) {
    const uint64_t nodeKey = resolve(client, record.handle);
    // Leaves watchedNodes as it is; onDisconnect then finds nothing of this client left to remove.
    if (nodeKey == 0) return;
    auto& subs = mNodes.at(nodeKey).subscribers;
    subs.erase(std::remove(subs.begin(), subs.end(), DeathSubscription{id, record.cookie}), subs.end());
}

void Driver::becomeContextManager(ClientId id, Client& client, uint64_t localId) {
    // The reply echoes the command followed by a status, 0 on success.
    uint32_t reply[2] = {kCmdBecomeContextManager, 0};
    // Only the first claim succeeds while that node lives; a local id of 0 would be a null object
    // and is refused.
    if (mContextNode != 0 || localId == 0) {
        reply[1] = static_cast<uint32_t>(kPermissionDenied);
    } else {
        mContextNode = nodeForLocal(id, client, localId);
    }
    sendReturn(id, kRetCommandStatus, reply, sizeof reply);
}

void Driver::onDisconnect(ClientId id) {
    const auto found = mClients.find(id);
    if (found == mClients.end()) return;
    Client& client = found->second;
    // Callers blocked on this process learn at once that it is gone.
    for (const auto& transaction : client.incoming) {
        const auto caller = mClients.find(transaction->from);
        if (caller == mClients.end()) continue;
        auto& waiting = caller->second.outgoing;
        const auto at = std::find(waiting.begin(), waiting.end(), transaction);
        if (at == waiting.end()) continue;
        waiting.erase(at);
        // Each waiting caller gets a dead reply in place of the answer it will never receive.
        sendReturn(transaction->from, kRetDeadReply, nullptr, 0);
    }
    // Its objects die with it.
    for (const auto& [localId, nodeKey] : client.nodesByLocal) {
        const auto node = mNodes.find(nodeKey);
        if (node == mNodes.end()) continue;
        for (const DeathSubscription& s : node->second.subscribers) {
            // The dying client and clients already gone are not notified.
            if (s.client != id && mClients.count(s.client) != 0)
                sendReturn(s.client, kRetDeadBinder, &s.cookie, sizeof s.cookie);
        }
        // Clearing this lets another client register and makes new hellos report no context
        // manager.
        if (nodeKey == mContextNode) mContextNode = 0;
        // With the node erased, every handle others still hold to it resolves to 0.
        mNodes.erase(node);
    }
    // And so do the notifications it asked for on others' objects.
    for (const uint64_t nodeKey : client.watchedNodes) {
        const auto node = mNodes.find(nodeKey);
        if (node == mNodes.end()) continue;
        auto& subs = node->second.subscribers;
        subs.erase(std::remove_if(subs.begin(), subs.end(),
                                  [id](const DeathSubscription& s) { return s.client == id; }),
                   subs.end());
    }
    // Erased last because the loops above read this client's members.
    mClients.erase(found);
}

}  // namespace binq::driver
