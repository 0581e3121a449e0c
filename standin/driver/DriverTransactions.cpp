// The driver's routing of calls and replies, and the rewriting of the object
// records they carry into the receiver's terms.
#include <algorithm>
#include <memory>

#include "driver/Driver.h"
#include "wire/Framing.h"

namespace binq::driver {

using namespace protocol;

namespace {

// The node of each object record in a call's data, as its sender named them
// (0: null or none), for the observer; resolve maps the sender's handles.
template <typename Resolve>
std::vector<uint64_t> nodesIn(const wire::TransactionView& payload,
                              const std::unordered_map<uint64_t, uint64_t>& nodesByLocal, Resolve resolve) {
    std::vector<uint64_t> nodes;
    for (const uint32_t offset : payload.offsets()) {
        ObjectRecord object;
        uint64_t node = 0;
        if (!wire::objectAt(payload.data, offset, &object)) {
        } else if (object.type == kObjectBinder) {
            const auto found = nodesByLocal.find(object.value);
            if (found != nodesByLocal.end()) node = found->second;
        } else if (object.value <= UINT32_MAX) {
            node = resolve(static_cast<uint32_t>(object.value));
        }
        nodes.push_back(node);
    }
    return nodes;
}

}  // namespace

void Driver::handleTransaction(ClientId from, Client& sender, const wire::TransactionView& payload) {
    const bool oneway = (payload.record.flags & kFlagOneway) != 0;
    const Node* node = findNode(resolve(sender, payload.record.target));
    Client* receiver = node == nullptr ? nullptr : findClient(node->owner);
    const uint64_t seq = mNextSeq++;
    if (mObserver) {
        const uint64_t called = receiver != nullptr ? resolve(sender, payload.record.target) : 0;
        mObserver->onCall(seq, callSeen(sender.pid, sender.euid, receiver ? receiver->pid : 0, called, payload), payload);
    }
    if (receiver == nullptr) {
        // An unknown handle and a dead object look alike to the caller: the
        // object it named is not there.
        if (mObserver) mObserver->onEnded(seq, kDeadObject);
        if (!oneway) mSink.send(from, failureFrame(kDeadObject));
        return;
    }
    if (!oneway && sender.outgoing.size() >= mLimits.callsOut) {
        // Each call waiting for its answer is held here: a process with
        // this many out has stopped waiting for them, as an honest one
        // waits for each in turn. Its new call is refused, not held.
        if (mObserver) mObserver->onEnded(seq, kNoMemory);
        mSink.send(from, failureFrame(kNoMemory));
        return;
    }
    const ClientId to = node->owner;
    TransactionRecord record{};
    record.code = payload.record.code;
    // The driver acts on one-way alone; every flag is the service's to read.
    record.flags = payload.record.flags;
    record.node = node->localId;
    record.senderPid = sender.pid;
    record.senderEuid = sender.euid;
    Translated call;
    const status_t status = translate(from, sender, to, *receiver, payload, kRetTransaction, record, &call);
    if (status != kOk) {
        // Refused before it went anywhere: the call being made now is the
        // caller's innermost, so its answer may go at once.
        if (mObserver) mObserver->onEnded(seq, status);
        if (!oneway) mSink.send(from, failureFrame(status));
        return;
    }
    if (mObserver)
        mObserver->onDelivered(seq, nodesIn(payload, sender.nodesByLocal,
                                            [&](uint32_t handle) { return resolve(sender, handle); }));
    if (!oneway) {
        auto transaction = std::make_shared<Transaction>(Transaction{from, to, seq, call.buffer, false, {}, 0, 0});
        receiver->incoming.push_back(transaction);
        sender.outgoing.push_back(std::move(transaction));
    } else if (mObserver) {
        mObserver->onEnded(seq, kOk);
    }
    // Until the receiver reads it, the call is its sender's to pay for.
    mSink.sendCall(to, from, std::move(call.frame));
}

void Driver::handleReply(ClientId from, Client& replier, const wire::TransactionView& payload) {
    // A reply names its call by the buffer the call came in, as a pool of
    // threads answers calls in any order; one that names none answers the
    // innermost. A reply with no call to answer is a confused client:
    // dropping it keeps everyone else's stacks intact.
    const uint64_t buffer = payload.record.buffer;
    auto found = replier.incoming.end();
    if (buffer != 0) {
        found = std::find_if(replier.incoming.begin(), found, [buffer](const auto& t) { return t->buffer == buffer; });
    } else if (!replier.incoming.empty()) {
        --found;
    }
    if (found == replier.incoming.end()) return;
    std::shared_ptr<Transaction> transaction = std::move(*found);
    replier.incoming.erase(found);
    // Done serving it: answers the replier waits for may have their turn.
    settle(from, replier);
    Client* caller = findClient(transaction->from);
    if (caller == nullptr) return;  // the caller died meanwhile
    if (std::find(caller->outgoing.begin(), caller->outgoing.end(), transaction) == caller->outgoing.end()) return;
    Translated reply;
    const status_t status = translateReply(from, replier, transaction->from, *caller, payload, kRetReply, 0, &reply);
    if (mObserver) mObserver->onReply(transaction->seq, status, payload);
    if (status == kOk) transaction->answerBuffer = reply.buffer;
    answer(transaction->from, *caller, transaction, status == kOk ? std::move(reply.frame) : failureFrame(status));
}

status_t Driver::translateReply(ClientId from, const Client& replier, ClientId to, Client& caller,
                                const wire::TransactionView& payload, uint32_t returnCode, uint64_t node,
                                Translated* out, const PathTicket* ticket) {
    TransactionRecord record{};
    record.code = payload.record.code;
    record.status = payload.record.status;
    record.node = node;
    record.senderPid = replier.pid;
    record.senderEuid = replier.euid;
    const wire::TransactionView empty{payload.record, {}, {}};
    const wire::TransactionView& carried = record.status != kOk ? empty : payload;
    return translate(from, replier, to, caller, carried, returnCode, record, out, ticket);
}

status_t Driver::translate(ClientId from, const Client& sender, ClientId to, Client& receiver,
                           const wire::TransactionView& payload, uint32_t returnCode, TransactionRecord record,
                           Translated* translated, const PathTicket* ticket) {
    record.buffer = receiver.nextBuffer;
    wire::FrameBuilder frame;
    auto out = frame.writer();
    const std::vector<uint32_t> offsets = payload.offsets();
    if (ticket != nullptr) wire::putTransaction(out, returnCode, *ticket, record, payload.data, offsets);
    else wire::putTransaction(out, returnCode, record, payload.data, offsets);
    const size_t header = sizeof returnCode + (ticket != nullptr ? sizeof *ticket : 0) + sizeof record;
    const std::span<uint8_t> data = frame.body().subspan(header, payload.data.size());
    std::vector<uint32_t> taken;
    status_t status = kOk;
    size_t nextFree = 0;  // objects must be ascending and not overlap
    for (const uint32_t offset : offsets) {
        ObjectRecord object;
        if (offset % 4 != 0 || offset < nextFree || !wire::objectAt(data, offset, &object)) {
            status = kBadValue;
            break;
        }
        nextFree = offset + sizeof(ObjectRecord);
        status = translateObject(from, sender, to, receiver, &object, &taken);
        if (status != kOk) break;
        wire::setObjectAt(data, offset, object);
    }
    if (status != kOk) {
        for (const uint32_t handle : taken) releaseHandle(to, receiver, handle);
        return status;
    }
    ++receiver.nextBuffer;
    receiver.buffers.emplace(record.buffer, std::move(taken));
    translated->frame = frame.finish();
    translated->buffer = record.buffer;
    return kOk;
}

status_t Driver::translateObject(ClientId from, const Client& sender, ClientId to, Client& receiver,
                                 ObjectRecord* object, std::vector<uint32_t>* taken) {
    uint64_t nodeKey = 0;
    if (object->type == kObjectBinder) {
        if (object->value == 0) return kOk;  // null stays null
        Client* owner = findClient(from);
        if (owner == nullptr) return kDeadObject;
        nodeKey = nodeForLocal(from, *owner, object->value);
    } else if (object->type == kObjectHandle && object->value <= UINT32_MAX) {
        nodeKey = resolve(sender, static_cast<uint32_t>(object->value));
        if (nodeKey == 0) return kDeadObject;
    } else {
        return kBadValue;
    }
    const Node* node = findNode(nodeKey);
    if (node == nullptr) return kDeadObject;
    ObjectRecord out{};
    if (node->owner == to) {
        out.type = kObjectBinder;
        out.value = out.cookie = node->localId;
    } else {
        const bool isNew = !receiver.handles.handleFor(nodeKey);
        const std::optional<uint32_t> acquired = receiver.handles.acquireNode(nodeKey);
        // Numbers are never used twice, so a process that has been given
        // every one gets no more: what would hand it a new one fails, and
        // its paths end, as no new grant could reach them.
        if (!acquired) {
            closePaths(to, receiver);
            return kNoMemory;
        }
        const uint32_t handle = *acquired;
        taken->push_back(handle);
        // The receiver carries the grant to the owner with its first call
        // there, so the owner need not wake for it. Queued now, it reaches
        // the receiver before the frame that gives it the handle.
        // One that takes paths and has none there is given one first, so
        // that its first call to the owner goes there direct: the path's
        // opening grants include this handle.
        const auto path = receiver.pathsOut.find(node->owner);
        if (path != receiver.pathsOut.end()) {
            if (isNew) sendGrantToken(to, node->owner, path->second.grantKey, handle, node->localId);
        } else if (receiver.takesPaths) {
            if (Client* server = findClient(node->owner))
                (void)offerPath(to, receiver, node->owner, *server, handle, true);
        }
        out.type = kObjectHandle;
        out.value = handle;
        // Which process the handle reaches, so the receiver knows the path.
        out.cookie = node->owner;
    }
    *object = out;
    return kOk;
}

}  // namespace binq::driver
