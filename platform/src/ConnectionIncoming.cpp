// Calls that reach this process through the driver, and death notices:
// handed to the call that may be waiting for them, to the pool, or answered
// here.
#include "Connection.h"

namespace binq {

using namespace protocol;

void Connection::handleIncoming(const wire::TransactionView& incoming) {
    auto call = std::make_unique<IncomingCall>();
    call->record = incoming.record;
    adopt(receive(incoming), &call->data);
    {
        // A call that comes while one of ours is out may be part of that
        // call's chain: its holder answers it, whichever thread that is.
        MutexLock state(mStateLock);
        if (mCallDepth != 0) {
            Delivery delivery;
            delivery.kind = Delivery::Kind::kIncoming;
            delivery.call = std::move(call);
            mMailbox.push_back(std::move(delivery));
            mStateChanged.notifyAll();
            return;
        }
    }
    route(std::move(call));
}

void Connection::route(std::unique_ptr<IncomingCall> call) {
    // A two-way call goes to the pool, so one that hangs holds up no other;
    // one-way calls are answered here, in the order they came.
    const bool oneway = (call->record.flags & kFlagOneway) != 0;
    PathServer* pool = mPool;
    if (!oneway && pool != nullptr && pool->post(call)) return;
    answerIncoming(*call);
}

void Connection::answerIncoming(IncomingCall& call) {
    const TransactionRecord& r = call.record;
    Parcel reply;
    status_t status = kFailedTransaction;
    // Keep the object alive across the call even if it unpublishes.
    if (const sp<IBinder> target = findLocal(r.node); target != nullptr) {
        const CallerInfo caller{r.senderPid, r.senderEuid};
        status = target->localBinder()->dispatch(r.code, call.data, &reply, r.flags, caller);
    }
    // The call's buffer goes back in the same write as the reply, so the
    // driver is woken once per call rather than twice.
    call.data.reset();
    if ((r.flags & kFlagOneway) != 0) return;
    if (status != kOk) reply.reset();
    if (reply.dataSize() > kMaxDataSize || reply.objectOffsets().size() > kMaxObjects) {
        reply.reset();
        status = kTooLarge;
    }
    TransactionRecord record{};
    record.code = r.code;
    record.status = status;
    // Names the call it answers: with a pool, calls are not answered in the
    // order they came.
    record.buffer = r.buffer;
    MutexLock hold(mLock);
    if (queueTransaction(kCmdReply, record, reply) == kOk) (void)flushCommands();
}

void Connection::handleDeath(uint64_t cookie) {
    MutexLock hold(mLock);
    BinderProxy* proxy = mReferences.findProxy(static_cast<uint32_t>(cookie));
    // A proxy whose last reference has gone is on its way out: no one to tell.
    if (proxy == nullptr || proxy->mRecipient == nullptr || !proxy->tryIncStrong()) return;
    // Hold the proxy: the recipient may drop the last other reference. The
    // strong count taken above passes to keep.
    sp<IBinder> keep(proxy);
    proxy->decStrong();
    sp<BinderProxy::DeathRecipient> recipient = std::move(proxy->mRecipient);
    hold.unlock();
    recipient->binderDied(static_cast<uint32_t>(cookie));
}

}  // namespace binq
